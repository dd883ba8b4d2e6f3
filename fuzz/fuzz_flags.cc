// Fuzzes the flag parser: the input is split at NUL bytes into arguments.

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "functions/support/flags.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::vector<std::string> args;
  std::string cur;
  for (size_t i = 0; i < size; i++) {
    if (data[i] == 0) {
      args.push_back(cur);
      cur.clear();
    } else {
      cur.push_back(static_cast<char>(data[i]));
    }
  }
  // Pushed even when empty, so there is one argument more than there are NUL bytes: empty input
  // gives a single empty argument.
  args.push_back(cur);
  brovik::FlagSet fs("fuzz");
  fs.String("host", "localhost", "host CDP");
  fs.Int("port", 9222, "puerto CDP");
  fs.Bool("wait-load", true, "esperar a que termine de cargar");
  fs.Bool("h2", false, "b");
  brovik::stringList extra;
  fs.Var(&extra, "extra-arg", "flag adicional pasado tal cual a chrome (repetible)");
  auto r = fs.Parse(args);
  // A failed parse may carry status 0 or 2; another value traps, which the fuzzer records as a
  // crash.
  if (!r && r.error().status != 0 && r.error().status != 2) __builtin_trap();
  (void)fs.Usage();
  return 0;
}
