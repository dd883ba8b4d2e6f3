// The client side of the WebSocket protocol, as much as CDP and the peers
// between brovik and the browser need.

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cstring>

#include <fmt/format.h>

#include "functions/transport/websocket.h"
#include "functions/transport/http_client.h"
#include "functions/support/crypto.h"
#include "functions/support/json_parse.h"
#include "functions/support/quote.h"

namespace brovik {
namespace {

// Opens a WebSocket over a connected stream, then reads whole messages and writes single masked
// frames. wsHandshake returns the BufferedReader it read the answer with, because frame bytes that
// arrived right behind the headers may already sit in its buffer. wsReadMessage alternates
// readFrameHead, which stops at the payload, with appendPayload, which consumes it; skipping
// either one loses the frame boundaries. For writing, wsWriteMessage draws a mask and wsFrame lays
// out the bytes.
std::string_view trimSpace(std::string_view s) {
  auto isSpace = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f'; };
  while (!s.empty() && isSpace(s.front())) s.remove_prefix(1);
  while (!s.empty() && isSpace(s.back())) s.remove_suffix(1);
  return s;
}

}  // namespace

// Hashes the key as its Base64 text, not as the bytes it decodes to, and encodes the raw digest.
std::string wsAcceptKey(std::string_view key) {
  std::string text(key);
  text += kWebSocketGUID;
  auto digest = sha1(text);
  return base64Encode(digest);
}

namespace {

// Only line is folded, so lowerPrefix must already be in lower case or nothing matches.
bool startsWithFold(std::string_view line, std::string_view lowerPrefix) {
  if (line.size() < lowerPrefix.size()) return false;
  for (size_t i = 0; i < lowerPrefix.size(); i++) {
    if (std::tolower(static_cast<unsigned char>(line[i])) != lowerPrefix[i]) return false;
  }
  return true;
}

// Reads the rest of an answer that is not a switch of protocols and tells
// whether its body is the refusal of a Host header that names a host.
// Only a short body with a Content-Length is read; anything unexpected
// just answers no.
bool readsAsHostRefusal(BufferedReader& reader) {
  static constexpr std::string_view kLength = "content-length:";
  size_t length = 0;
  bool haveLength = false;
  for (int lines = 0; lines < 100; lines++) {
    auto line = reader.readLine();
    if (!line) return false;
    std::string_view l = trimSpace(*line);
    if (l.empty()) break;
    if (startsWithFold(l, kLength)) {
      std::string_view v = trimSpace(l.substr(kLength.size()));
      auto [p, ec] = std::from_chars(v.data(), v.data() + v.size(), length);
      // The number must fill the whole value: "12x" stops short of the end and counts as no
      // length, as does an empty value.
      haveLength = ec == std::errc() && p == v.data() + v.size();
    }
  }
  // The limit is checked before the body is allocated, so the peer's number never sizes a large
  // buffer.
  if (!haveLength || length > 4096) return false;
  std::string body(length, '\0');
  if (!reader.readFull(body.data(), length)) return false;
  return body.find(kHostRefusal) != std::string::npos;
}

}  // namespace

Result<std::unique_ptr<BufferedReader>> wsHandshake(Stream& conn, const WsRequest& r, Deadline deadline,
                                                    bool* hostRefused) {
  // Set before anything can fail, so the caller finds a defined value on every error path.
  if (hostRefused) *hostRefused = false;
  uint8_t raw[16];
  if (auto st = randomBytes(raw); !st) return fail("ws handshake: generar clave: ", st.error());
  std::string key = base64Encode(raw);

  std::string auth;
  // The line brings its own CRLF. Without authorization it adds nothing, since a blank line here
  // would end the headers early.
  if (!r.authorization.empty()) auth = fmt::format("Authorization: {}\r\n", r.authorization);
  std::string req = fmt::format(
      "GET {} HTTP/1.1\r\nHost: {}\r\n{}Upgrade: websocket\r\nConnection: Upgrade\r\n"
      "Sec-WebSocket-Key: {}\r\nSec-WebSocket-Version: 13\r\n\r\n",
      r.target, r.host, auth, key);
  if (auto st = conn.writeAll(req); !st) return fail("ws handshake: enviar upgrade: ", st.error());

  auto reader = std::make_unique<BufferedReader>(conn);
  reader->setDeadline(deadline);
  auto status = reader->readLine();
  if (!status) return fail("ws handshake: leer status: ", status.error());
  if (status->find("101") == std::string::npos) {
    // The body has to be read before returning, while the reader still exists and its deadline
    // still holds.
    if (hostRefused) *hostRefused = readsAsHostRefusal(*reader);
    return fail(fmt::format("ws handshake: status inesperado: {}", trimSpace(*status)));
  }

  std::string accept;
  for (;;) {
    auto line = reader->readLine();
    if (!line) return fail("ws handshake: leer headers: ", line.error());
    std::string& l = *line;
    while (!l.empty() && (l.back() == '\r' || l.back() == '\n')) l.pop_back();
    if (l.empty()) break;
    static constexpr std::string_view kAccept = "sec-websocket-accept:";
    if (startsWithFold(l, kAccept)) accept = std::string(trimSpace(std::string_view(l).substr(kAccept.size())));
  }

  std::string want = wsAcceptKey(key);
  // A missing header leaves accept empty, which cannot equal the computed value, so it fails here
  // too. Base64 is case-sensitive, hence the exact comparison.
  if (accept != want) {
    return fail(fmt::format("ws handshake: accept key invalida: got {}, want {}", quote(accept), quote(want)));
  }
  // The deadline bounds the handshake only; later reads may wait for a message as long as it
  // takes.
  reader->setDeadline(std::nullopt);
  return reader;
}

namespace {

struct FrameHead {
  int opcode = 0;
  bool fin = false;
  bool masked = false;
  uint64_t len = 0;
  uint8_t mask[4] = {0, 0, 0, 0};
};

Result<FrameHead> readFrameHead(BufferedReader& reader) {
  unsigned char hdr[2];
  if (auto st = reader.readFull(reinterpret_cast<char*>(hdr), 2); !st) {
    return fail("ws read: header: ", st.error());
  }
  FrameHead h;
  h.opcode = hdr[0] & 0x0F;
  h.fin = (hdr[0] & 0x80) != 0;
  // Returns before the length and payload are read, so the reader is left inside the close frame.
  if (h.opcode == kWsClose) return fail("ws read: connection close frame");
  h.masked = (hdr[1] & 0x80) != 0;
  h.len = hdr[1] & 0x7F;
  // Lengths up to 125 stand in the seven bits themselves; 126 and 127 announce a big-endian length
  // in the next two or eight bytes. The bytes 0x01 0x2C after 126 give 300.
  if (h.len == 126) {
    unsigned char ext[2];
    if (auto st = reader.readFull(reinterpret_cast<char*>(ext), 2); !st) {
      return fail("ws read: extended len 16: ", st.error());
    }
    h.len = (uint64_t{ext[0]} << 8) | ext[1];
  } else if (h.len == 127) {
    unsigned char ext[8];
    if (auto st = reader.readFull(reinterpret_cast<char*>(ext), 8); !st) {
      return fail("ws read: extended len 64: ", st.error());
    }
    h.len = 0;
    for (unsigned char b : ext) h.len = (h.len << 8) | b;
  }
  if (h.masked) {
    if (auto st = reader.readFull(reinterpret_cast<char*>(h.mask), 4); !st) {
      return fail("ws read: mask: ", st.error());
    }
  }
  return h;
}

// Appends the frame's payload, unmasked, to out and keeps the JSON
// parser's padding (zero bytes) after it.
Status appendPayload(BufferedReader& reader, const FrameHead& h, std::string& out) {
  size_t at = out.size();
  size_t len = static_cast<size_t>(h.len);
  Status readStatus;
  // Read straight into the string without clearing it first.
  out.resize_and_overwrite(at + len + kJsonPadding, [&](char* p, size_t) {
    // The callback can only return a size, so the read's status is kept outside it and checked
    // afterwards.
    readStatus = reader.readFull(p + at, len);
    std::memset(p + at + len, 0, kJsonPadding);
    // The padding lies past the returned size, in spare capacity. After a failed read the size
    // goes back to at, which keeps the earlier fragments and exposes no unwritten bytes.
    return readStatus ? at + len : at;
  });
  if (!readStatus) return fail("ws read: payload: ", readStatus.error());
  if (h.masked) {
    // The mask starts over with each frame, so it is indexed by i and not by at + i.
    for (size_t i = 0; i < len; i++) out[at + i] = static_cast<char>(out[at + i] ^ h.mask[i % 4]);
  }
  return {};
}

}  // namespace

Result<std::string> wsReadMessage(BufferedReader& reader, const WsPongSender& pong) {
  std::string message;
  bool started = false;
  for (;;) {
    auto h = readFrameHead(reader);
    if (!h) return std::unexpected(h.error());
    if (h->opcode >= kWsClose) {
      // Control frames may come between the fragments of a message.
      if (h->len > 125 || !h->fin) return fail("ws read: frame de control invalido");
      std::string payload;
      // The payload is consumed even for a pong or without a sender, because the next header
      // begins after it. It goes to its own string to stay out of the message.
      if (auto st = appendPayload(reader, *h, payload); !st) return std::unexpected(st.error());
      if (h->opcode == kWsPing && pong) {
        if (auto st = pong(std::string_view(payload.data(), payload.size())); !st) {
          return fail("ws read: pong: ", st.error());
        }
      }
      continue;
    }
    if (started && h->opcode != kWsContinuation) {
      return fail("ws read: mensaje nuevo antes del final del fragmentado");
    }
    if (h->len > kMaxFramePayload) {
      return fail(fmt::format("ws read: payload: frame de {} bytes supera el limite de {} bytes", h->len,
                              kMaxFramePayload));
    }
    // Fragments of 300 MiB each pass the check above, but the second fails here. That earlier
    // check also keeps this sum from overflowing.
    if (message.size() + h->len > kMaxFramePayload) {
      return fail(fmt::format("ws read: payload: mensaje de {} bytes supera el limite de {} bytes",
                              message.size() + h->len, kMaxFramePayload));
    }
    if (auto st = appendPayload(reader, *h, message); !st) return std::unexpected(st.error());
    // A flag is needed because an empty first fragment leaves message empty although a message has
    // begun.
    started = true;
    if (h->fin) return message;
  }
}

std::string wsFrame(std::string_view data, const uint8_t mask[4], int opcode) {
  size_t n = data.size();
  std::string frame;
  // The largest header takes 14 bytes: 2 fixed, 8 of extended length and 4 of mask.
  frame.reserve(n + 14);
  frame.push_back(static_cast<char>(0x80 | opcode));
  if (n < 126) {
    frame.push_back(static_cast<char>(0x80 | n));
  } else if (n <= 0xFFFF) {
    // 0xFE is the mask bit 0x80 together with the length code 126; 0xFF below is the same with
    // 127.
    frame.push_back(static_cast<char>(0xFE));
    frame.push_back(static_cast<char>(n >> 8));
    frame.push_back(static_cast<char>(n & 0xFF));
  } else {
    frame.push_back(static_cast<char>(0xFF));
    for (int shift = 56; shift >= 0; shift -= 8) frame.push_back(static_cast<char>((uint64_t{n} >> shift) & 0xFF));
  }
  frame.append(reinterpret_cast<const char*>(mask), 4);
  size_t off = frame.size();
  frame.append(data);
  // Masks the copy inside the frame, from the first payload byte on, and leaves the header and the
  // caller's data as they are.
  for (size_t i = 0; i < n; i++) frame[off + i] = static_cast<char>(frame[off + i] ^ mask[i % 4]);
  return frame;
}

Status wsWriteMessage(Stream& conn, std::string_view data, int opcode) {
  uint8_t mask[4];
  if (auto st = randomBytes(mask); !st) return fail("ws write: generar mascara: ", st.error());
  std::string frame = wsFrame(data, mask, opcode);
  if (auto st = conn.writeAll(frame); !st) return fail("ws write: ", st.error());
  return {};
}

}  // namespace brovik
