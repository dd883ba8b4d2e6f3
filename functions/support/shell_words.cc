/*
 * Splits a line in one pass over its bytes, collecting the current word until a blank or the end
 * of the line completes it. Quoted and bare pieces append to the same word, so x'y'"z" yields xyz.
 */
#include "functions/support/shell_words.h"

namespace brovik {

Result<std::vector<std::string>> splitShellWords(std::string_view line) {
  std::vector<std::string> words;
  std::string word;
  bool inWord = false;  // a word has started, even an empty one ('')
  size_t i = 0;
  while (i < line.size()) {
    char c = line[i];
    if (c == ' ' || c == '\t' || c == '\n' || c == '\r') {
      if (inWord) words.push_back(std::move(word));
      word.clear();
      inWord = false;
      i++;
      continue;
    }
    // Set before the quotes are looked at, so that '' still yields an empty word.
    inWord = true;
    if (c == '\\') {
      if (i + 1 >= line.size()) return fail("barra invertida al final de la linea");
      word += line[i + 1];
      i += 2;
    } else if (c == '\'') {
      size_t end = line.find('\'', i + 1);
      if (end == std::string_view::npos) return fail("comillas sin cerrar");
      word.append(line.substr(i + 1, end - i - 1));
      i = end + 1;
    } else if (c == '"') {
      i++;
      for (;;) {
        if (i >= line.size()) return fail("comillas sin cerrar");
        char d = line[i];
        if (d == '"') {
          i++;
          break;
        }
        // Other backslashes stay in the text: "\n" in double quotes keeps both characters. A
        // backslash that ends the line is added too, and the next round reports the open quote.
        if (d == '\\' && i + 1 < line.size()) {
          char e = line[i + 1];
          if (e == '"' || e == '\\' || e == '$' || e == '`') {
            word += e;
            i += 2;
            continue;
          }
        }
        word += d;
        i++;
      }
    } else {
      word += c;
      i++;
    }
  }
  // The last word has no blank after it to complete it.
  if (inWord) words.push_back(std::move(word));
  return words;
}

}  // namespace brovik
