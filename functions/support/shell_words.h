// Splitting a line into words as a POSIX shell does, without any
// expansion: blanks separate words; single quotes keep everything
// literally; double quotes keep everything except \" \\ \$ and \`, which
// lose their backslash; a backslash outside quotes keeps the next
// character.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "functions/support/error.h"

namespace brovik {

// Fails with "comillas sin cerrar" for an unterminated quote and with
// "barra invertida al final de la linea" for a backslash that ends the line.
Result<std::vector<std::string>> splitShellWords(std::string_view line);

}  // namespace brovik
