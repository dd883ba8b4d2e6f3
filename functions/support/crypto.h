// SHA-1, Base64 (standard alphabet with padding) and random bytes.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "functions/support/error.h"

namespace brovik {

std::array<uint8_t, 20> sha1(std::string_view data);

std::string base64Encode(std::span<const uint8_t> data);

// Decodes the Base64 text held in `data` in place (RFC 4648 section 4,
// padding required, no white space) and shrinks it to the decoded bytes.
// On failure `data` is left in an unspecified state and the error reads
// "illegal base64 data at input byte N".
Status base64DecodeInPlace(std::string& data);
// The same over any writable bytes; returns the decoded length, the
// decoded bytes standing at the start of `data`.
Result<size_t> base64DecodeInPlace(std::span<char> data);

// Fills `out` from the operating system's secure random source (getrandom).
Status randomBytes(std::span<uint8_t> out);

}  // namespace brovik
