/*
 * Types text into the page as key events, one character at a time. Each character is decoded from
 * the front of the text, mapped to a key and sent as a key down followed by a key up. The first
 * failed command ends the typing, and characters already sent stay typed.
 */
#include <chrono>
#include <string>
#include <thread>

#include <fmt/format.h>

#include "functions/browser/cdp_click.h"
#include "functions/browser/keys.h"
#include "functions/support/quote.h"
#include "functions/support/utf8.h"

namespace brovik {

Status CdpTypeText(CDPConn* conn, std::string_view text) {
  if (!conn) return fail("cdp type text: conexion nula");
  std::string ch;
  while (!text.empty()) {
    Rune r = decodeRune(text);
    text.remove_prefix(r.len);
    ch.clear();
    appendRune(ch, r.cp);
    // A line break written CR LF is one press of Enter.
    if (r.cp == '\r' && text.starts_with('\n')) {
      text.remove_prefix(1);
      ch += '\n';
    }
    // After CR LF, ch holds both characters for error messages, but the key lookup gets "\r"
    // alone: "a\r\nb" makes three presses.
    KeyDef key = keyForChar(r.cp == '\r' ? std::string_view("\r") : std::string_view(ch));
    JsonValue down = keyEventParams(key, true);
    if (auto res = conn->sendCDP("Input.dispatchKeyEvent", &down); !res) {
      return fail(fmt::format("cdp type text: keyDown {}: ", quote(ch)), res.error());
    }
    JsonValue up = keyEventParams(key, false);
    if (auto res = conn->sendCDP("Input.dispatchKeyEvent", &up); !res) {
      return fail(fmt::format("cdp type text: keyUp {}: ", quote(ch)), res.error());
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return {};
}

}  // namespace brovik
