// Opens a session on a WebSocket address through the library and
// evaluates one expression in it: the transport tests use it to drive a
// page over ws:// and wss:// addresses.
//
//   ws_eval URL EXPRESSION
//
// Prints the value's JSON text and exits 0; on failure prints
// "ws_eval: <error>" and exits 1.

#include <cstdio>

#include "functions/browser/cdp_connect.h"
#include "functions/support/json_writer.h"

int main(int argc, char** argv) {
  using namespace brovik;
  if (argc != 3) {
    std::fputs("uso: ws_eval URL EXPRESION\n", stderr);
    return 2;
  }
  auto conn = CdpConnectWS(argv[1], 0, Clock::now() + kConnectTimeout);
  if (!conn) {
    std::fprintf(stderr, "ws_eval: %s\n", conn.error().message().c_str());
    return 1;
  }
  JsonValue params = JsonValue::object(
      {{"expression", JsonValue::string(argv[2])}, {"returnByValue", JsonValue::boolean(true)}});
  auto r = (*conn)->sendCDP("Runtime.evaluate", &params, Clock::now() + kConnectTimeout);
  if (!r) {
    std::fprintf(stderr, "ws_eval: %s\n", r.error().message().c_str());
    return 1;
  }
  const JsonValue* value = jsonObj(&r->root, "result");
  value = value ? value->find("value") : nullptr;
  JsonWriter w;
  if (value) (void)w.value(*value, true);
  std::printf("%s\n", w.take().c_str());
  return 0;
}
