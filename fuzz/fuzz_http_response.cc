// Fuzzes the HTTP response reader with arbitrary bytes from the server.

#include <cstddef>
#include <cstdint>

#include "functions/transport/http_client.h"
#include "fuzz/feed.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  brovik::fuzz::Fed fed(data, size);
  if (!fed.ok()) return 0;
  brovik::Stream stream{brovik::Socket(::dup(fed.fd()))};
  brovik::BufferedReader reader(stream);
  auto reply = brovik::readHttpResponse(reader);
  if (reply && reply->body.size() > size) __builtin_trap();  // a body never grows beyond what was sent
  return 0;
}
