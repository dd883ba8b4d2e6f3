// Whole-file writes and directory creation, with errors that read like
// "open <path>: <reason>" and "mkdir <path>: <reason>".
#pragma once

#include <span>
#include <string>
#include <string_view>

#include "functions/support/error.h"

namespace brovik {

// Writes data to path in one piece, creating the file with permission
// bits perm (before the umask) or truncating it. Errors read
// "open <path>: <reason>", "write <path>: <reason>" or "close <path>: <reason>".
Status writeWholeFile(const std::string& path, std::span<const char> data, unsigned perm);

// Creates dir and every missing parent with permission bits perm. An
// existing directory is fine; errors read "mkdir <path>: <reason>".
Status mkdirAll(const std::string& dir, unsigned perm);

// The directory part of a path, cleaned: "a/b/c" for "a/b/c/shot.png",
// "." for a bare name, "/" for "/shot.png".
std::string pathDir(std::string_view path);

// Lexical cleaning of a slash-separated path: no repeated slashes, no "."
// elements, ".." resolved against the element before it where there is
// one, no trailing slash except for the root; "" becomes ".".
std::string cleanPath(std::string_view p);

}  // namespace brovik
