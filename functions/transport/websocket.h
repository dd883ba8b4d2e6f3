// The WebSocket client (RFC 6455) that carries CDP: what CDP and the peers
// in between (proxies, grids) need: the opening handshake, messages read
// whole (fragments joined, pings answered, pongs skipped), each message
// written as one masked text frame. No compression, no subprotocol, no
// closing handshake.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "functions/transport/net.h"
#include "functions/support/error.h"

namespace brovik {

// The accept GUID of the WebSocket protocol.
inline constexpr std::string_view kWebSocketGUID = "258EAFA5-E914-47DA-95CA-C5AB0DC85B11";

// The largest frame payload accepted (512 MiB): a full-page PNG of a very
// long page, Base64-encoded inside its JSON answer, stays well below it.
inline constexpr uint64_t kMaxFramePayload = 512ull << 20;

// Frame opcodes.
inline constexpr int kWsContinuation = 0;
inline constexpr int kWsText = 1;
inline constexpr int kWsClose = 8;
inline constexpr int kWsPing = 9;
inline constexpr int kWsPong = 10;

// What the opening handshake sends besides its fixed headers.
struct WsRequest {
  // The Host header: host and port as the address writes them.
  std::string_view host;
  // The request target: path and query as written.
  std::string_view target;
  // The value of an Authorization header; none when empty.
  std::string_view authorization;
};

// Performs the opening handshake over the connected stream. Returns the
// reader through which every later read must go. When `hostRefused` is
// given and the answer is not a switch of protocols, its body is looked
// at too: *hostRefused tells whether the server refused the Host header
// as a name (kHostRefusal).
Result<std::unique_ptr<BufferedReader>> wsHandshake(Stream& conn, const WsRequest& req,
                                                    Deadline deadline = std::nullopt, bool* hostRefused = nullptr);

// The Sec-WebSocket-Accept value expected for a key.
std::string wsAcceptKey(std::string_view key);

// Sends a pong carrying the payload of the ping being answered.
using WsPongSender = std::function<Status(std::string_view payload)>;

// Reads one message and returns its payload, unmasked. The frames of a
// fragmented message are joined (kMaxFramePayload bounds the whole); a
// ping read meanwhile is answered through `pong` (not at all without it),
// a pong is skipped. A close frame ends with an error. The string has
// spare capacity for the JSON parser's padding.
Result<std::string> wsReadMessage(BufferedReader& reader, const WsPongSender& pong = nullptr);

// Builds one final masked frame carrying data.
std::string wsFrame(std::string_view data, const uint8_t mask[4], int opcode = kWsText);

// Writes data as one masked frame with a fresh mask, in one write.
Status wsWriteMessage(Stream& conn, std::string_view data, int opcode = kWsText);

}  // namespace brovik
