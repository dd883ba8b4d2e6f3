// The client side of the WebSocket protocol, as much as CDP needs.

#include <algorithm>
#include <cctype>
#include <cstring>

#include <fmt/format.h>

#include "functions/browser/cdp_conn.h"
#include "functions/support/crypto.h"
#include "functions/support/json_parse.h"
#include "functions/support/quote.h"

namespace brovik {
namespace {

// The result is a view into the argument and is valid only as long as that text is. The six blanks
// are listed by hand, so the locale has no influence.
std::string_view trimSpace(std::string_view s) {
  auto isSpace = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f'; };
  while (!s.empty() && isSpace(s.front())) s.remove_prefix(1);
  while (!s.empty() && isSpace(s.back())) s.remove_suffix(1);
  return s;
}

}  // namespace

// The key is hashed as the base64 text that was sent, not as the 16 bytes behind it. SHA-1 gives
// 20 bytes, so the result has 28 characters.
std::string wsAcceptKey(std::string_view key) {
  std::string text(key);
  text += kWebSocketGUID;
  auto digest = sha1(text);
  return base64Encode(digest);
}

// Works on a descriptor the caller keeps: no path here closes it, not even after an error. The
// returned reader has to be used for all later reads, because it may already have buffered frame
// bytes that arrived right behind the headers.
Result<std::unique_ptr<BufferedReader>> wsHandshake(int fd, std::string_view host, std::string_view path,
                                                    Deadline deadline) {
  uint8_t raw[16];
  if (auto st = randomBytes(raw); !st) return fail("ws handshake: generar clave: ", st.error());
  std::string key = base64Encode(raw);

  std::string req = fmt::format(
      "GET {} HTTP/1.1\r\nHost: {}\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
      "Sec-WebSocket-Key: {}\r\nSec-WebSocket-Version: 13\r\n\r\n",
      path, host, key);
  if (auto st = writeAll(fd, req); !st) return fail("ws handshake: enviar upgrade: ", st.error());

  auto reader = std::make_unique<BufferedReader>(fd);
  // One deadline covers the status line and the headers together, so a server that sends them
  // slowly does not gain time with each line.
  reader->setDeadline(deadline);
  auto status = reader->readLine();
  if (!status) return fail("ws handshake: leer status: ", status.error());
  if (status->find("101") == std::string::npos) {
    return fail(fmt::format("ws handshake: status inesperado: {}", trimSpace(*status)));
  }

  std::string accept;
  for (;;) {
    auto line = reader->readLine();
    if (!line) return fail("ws handshake: leer headers: ", line.error());
    // Line endings are removed first, so the blank line that closes the headers becomes empty and
    // ends the loop.
    std::string& l = *line;
    while (!l.empty() && (l.back() == '\r' || l.back() == '\n')) l.pop_back();
    if (l.empty()) break;
    static constexpr std::string_view kAccept = "sec-websocket-accept:";
    if (l.size() >= kAccept.size()) {
      bool match = true;
      for (size_t i = 0; i < kAccept.size() && match; i++) {
        // Header names are case-insensitive, so each byte is lowered before it is compared. The
        // cast matters because tolower is undefined for negative values.
        match = std::tolower(static_cast<unsigned char>(l[i])) == kAccept[i];
      }
      if (match) accept = std::string(trimSpace(std::string_view(l).substr(kAccept.size())));
    }
  }

  // A response without the header leaves accept empty, which cannot equal the 28 characters
  // wanted, so it fails here as well.
  std::string want = wsAcceptKey(key);
  if (accept != want) {
    return fail(fmt::format("ws handshake: accept key invalida: got {}, want {}", quote(accept), quote(want)));
  }
  // The deadline was for the handshake only; waiting a long time for a message is normal
  // afterwards.
  reader->setDeadline(std::nullopt);
  return reader;
}

// Reads one frame per call. After an error the reader may stand in the middle of a frame, so the
// connection cannot be read further.
Result<std::string> wsReadMessage(BufferedReader& reader) {
  unsigned char hdr[2];
  if (auto st = reader.readFull(reinterpret_cast<char*>(hdr), 2); !st) {
    return fail("ws read: header: ", st.error());
  }
  // Checked before the length is looked at, so a close frame's payload stays unread.
  if ((hdr[0] & 0x0F) == 8) return fail("ws read: connection close frame");
  bool masked = (hdr[1] & 0x80) != 0;
  // Values up to 125 are the length itself; 126 and 127 announce 2 or 8 further bytes, most
  // significant first. Extension bytes 01 and 2C give 256 + 44 = 300.
  uint64_t len = hdr[1] & 0x7F;
  if (len == 126) {
    unsigned char ext[2];
    if (auto st = reader.readFull(reinterpret_cast<char*>(ext), 2); !st) {
      return fail("ws read: extended len 16: ", st.error());
    }
    len = (uint64_t{ext[0]} << 8) | ext[1];
  } else if (len == 127) {
    unsigned char ext[8];
    if (auto st = reader.readFull(reinterpret_cast<char*>(ext), 8); !st) {
      return fail("ws read: extended len 64: ", st.error());
    }
    len = 0;
    for (unsigned char b : ext) len = (len << 8) | b;
  }
  uint8_t mask[4] = {0, 0, 0, 0};
  if (masked) {
    if (auto st = reader.readFull(reinterpret_cast<char*>(mask), 4); !st) {
      return fail("ws read: mask: ", st.error());
    }
  }
  // Has to come before the buffer is sized, because the length is the peer's claim and can be any
  // 64-bit number.
  if (len > kMaxFramePayload) {
    return fail(fmt::format("ws read: payload: frame de {} bytes supera el limite de {} bytes", len,
                            kMaxFramePayload));
  }

  std::string payload;
  Status readStatus;
  // Read straight into the string without clearing it first; the spare
  // bytes after the payload are the JSON parser's padding.
  payload.resize_and_overwrite(len + kJsonPadding, [&](char* p, size_t) {
    // The callback can only return a length, so the outcome leaves through readStatus. A failed
    // read returns 0, which keeps unwritten bytes out of the string.
    readStatus = reader.readFull(p, len);
    std::memset(p + len, 0, kJsonPadding);
    return readStatus ? len : 0;
  });
  if (!readStatus) return fail("ws read: payload: ", readStatus.error());
  if (masked) {
    for (uint64_t i = 0; i < len; i++) payload[i] = static_cast<char>(payload[i] ^ mask[i % 4]);
  }
  return payload;
}

std::string wsFrame(std::string_view data, const uint8_t mask[4]) {
  size_t n = data.size();
  std::string frame;
  // The largest header is 14 bytes: 2 fixed ones, 8 of length and 4 of mask.
  frame.reserve(n + 14);
  // 0x81 marks a final frame of type text, so a message goes out whole in one frame.
  frame.push_back(static_cast<char>(0x81));
  if (n < 126) {
    frame.push_back(static_cast<char>(0x80 | n));
  } else if (n <= 0xFFFF) {
    // 0xFE is the mask bit 0x80 plus 126, and 0xFF below is the same bit plus 127. A payload of
    // 300 bytes starts 81 FE 01 2C.
    frame.push_back(static_cast<char>(0xFE));
    frame.push_back(static_cast<char>(n >> 8));
    frame.push_back(static_cast<char>(n & 0xFF));
  } else {
    frame.push_back(static_cast<char>(0xFF));
    for (int shift = 56; shift >= 0; shift -= 8) frame.push_back(static_cast<char>((uint64_t{n} >> shift) & 0xFF));
  }
  frame.append(reinterpret_cast<const char*>(mask), 4);
  // The mask counts from the first payload byte, not from the start of the frame, so this position
  // is kept.
  size_t off = frame.size();
  frame.append(data);
  for (size_t i = 0; i < n; i++) frame[off + i] = static_cast<char>(frame[off + i] ^ mask[i % 4]);
  return frame;
}

// Draws a new mask for every message, as the protocol demands of clients.
Status wsWriteMessage(int fd, std::string_view data) {
  uint8_t mask[4];
  if (auto st = randomBytes(mask); !st) return fail("ws write: generar mascara: ", st.error());
  std::string frame = wsFrame(data, mask);
  if (auto st = writeAll(fd, frame); !st) return fail("ws write: ", st.error());
  return {};
}

}  // namespace brovik
