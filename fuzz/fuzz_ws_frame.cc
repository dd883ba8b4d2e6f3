// Fuzzes the WebSocket frame reader with arbitrary bytes from the peer.

#include <sys/socket.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>

#include "functions/transport/cdp_conn.h"
#include "fuzz/feed.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  brovik::fuzz::Fed fed(data, size);
  if (!fed.ok()) return 0;
  brovik::Stream stream{brovik::Socket(::dup(fed.fd()))};
  brovik::BufferedReader reader(stream);
  // Read messages until the bytes run out, as the session's reader does.
  for (int i = 0; i < 64; i++) {
    auto msg = brovik::wsReadMessage(reader);
    if (!msg) break;
  }
  return 0;
}
