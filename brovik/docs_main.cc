// brovik_docs: writes the manual page and the completion scripts into a
// directory at build time, from the same code as "brovik completion".
//
//   brovik_docs <directory> <date YYYY-MM-DD>
//
// Files: brovik.1, brovik.bash, _brovik (zsh), brovik.fish.

#include <cstdio>
#include <string>

#include "brovik/describe.h"
#include "functions/support/file.h"

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: brovik_docs <directory> <date>\n");
    return 2;
  }
  std::string dir = argv[1];
  const std::pair<std::string, std::string> files[] = {
      {"brovik.1", brovik::manPage(argv[2])},
      {"brovik.bash", brovik::completionScript("bash")},
      {"_brovik", brovik::completionScript("zsh")},
      {"brovik.fish", brovik::completionScript("fish")},
  };
  if (auto st = brovik::mkdirAll(dir, 0755); !st) {
    std::fprintf(stderr, "brovik_docs: %s\n", st.error().message().c_str());
    return 1;
  }
  for (const auto& [name, text] : files) {
    if (auto st = brovik::writeWholeFile(dir + "/" + name, text, 0644); !st) {
      std::fprintf(stderr, "brovik_docs: %s\n", st.error().message().c_str());
      return 1;
    }
  }
  return 0;
}
