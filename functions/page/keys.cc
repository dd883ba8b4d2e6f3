// The US keyboard table and key combinations for Input.dispatchKeyEvent.

#include "functions/page/keys.h"

#include <fmt/format.h>

#include "functions/support/quote.h"
#include "functions/support/utf8.h"

namespace brovik {
namespace {

// A key of the US layout that types a character: its character alone and
// with Shift.
struct PrintableKey {
  std::string_view code;
  // One code serves both characters: "a" and "A" are both 65, "1" and "!" both 49.
  int keyCode;
  std::string_view plain, shifted;
};

constexpr PrintableKey kPrintable[] = {
    {"KeyA", 65, "a", "A"},       {"KeyB", 66, "b", "B"},         {"KeyC", 67, "c", "C"},
    {"KeyD", 68, "d", "D"},       {"KeyE", 69, "e", "E"},         {"KeyF", 70, "f", "F"},
    {"KeyG", 71, "g", "G"},       {"KeyH", 72, "h", "H"},         {"KeyI", 73, "i", "I"},
    {"KeyJ", 74, "j", "J"},       {"KeyK", 75, "k", "K"},         {"KeyL", 76, "l", "L"},
    {"KeyM", 77, "m", "M"},       {"KeyN", 78, "n", "N"},         {"KeyO", 79, "o", "O"},
    {"KeyP", 80, "p", "P"},       {"KeyQ", 81, "q", "Q"},         {"KeyR", 82, "r", "R"},
    {"KeyS", 83, "s", "S"},       {"KeyT", 84, "t", "T"},         {"KeyU", 85, "u", "U"},
    {"KeyV", 86, "v", "V"},       {"KeyW", 87, "w", "W"},         {"KeyX", 88, "x", "X"},
    {"KeyY", 89, "y", "Y"},       {"KeyZ", 90, "z", "Z"},         {"Digit0", 48, "0", ")"},
    {"Digit1", 49, "1", "!"},     {"Digit2", 50, "2", "@"},       {"Digit3", 51, "3", "#"},
    {"Digit4", 52, "4", "$"},     {"Digit5", 53, "5", "%"},       {"Digit6", 54, "6", "^"},
    {"Digit7", 55, "7", "&"},     {"Digit8", 56, "8", "*"},       {"Digit9", 57, "9", "("},
    {"Space", 32, " ", " "},      {"Backquote", 192, "`", "~"},   {"Minus", 189, "-", "_"},
    {"Equal", 187, "=", "+"},     {"BracketLeft", 219, "[", "{"}, {"BracketRight", 221, "]", "}"},
    {"Backslash", 220, "\\", "|"}, {"Semicolon", 186, ";", ":"},  {"Quote", 222, "'", "\""},
    {"Comma", 188, ",", "<"},     {"Period", 190, ".", ">"},      {"Slash", 191, "/", "?"},
};

// Keys known by name. Space's name is not its key, which is " ".
struct NamedKey {
  // Compared without regard to case by keyNamed, which also accepts def.code; so "shift" and
  // "ShiftLeft" find the same entry.
  std::string_view name;
  KeyDef def;
};

// A key of the table, every member given.
constexpr KeyDef key(std::string_view name, std::string_view code, int keyCode, std::string_view text = "",
                     int location = 0) {
  // The last member says that the character needs Shift. It starts false here; only withShift and
  // keyForChar set it to true.
  return KeyDef{name, code, keyCode, text, location, false};
}

// Shared by kNamed and keyForChar, so the name "Enter" and a line break in typed text give the
// same key.
constexpr KeyDef kEnter = key("Enter", "Enter", 13, "\r");

// Only Enter and Space carry text here. The others leave it empty, which makes keyEventParams send
// their press as "rawKeyDown". The modifiers are the left-hand ones, location 1, so a plain
// "Control" means ControlLeft.
constexpr NamedKey kNamed[] = {
    {"Enter", kEnter},
    {"Tab", key("Tab", "Tab", 9)},
    {"Escape", key("Escape", "Escape", 27)},
    {"Backspace", key("Backspace", "Backspace", 8)},
    {"Delete", key("Delete", "Delete", 46)},
    {"Space", key(" ", "Space", 32, " ")},
    {"ArrowLeft", key("ArrowLeft", "ArrowLeft", 37)},
    {"ArrowUp", key("ArrowUp", "ArrowUp", 38)},
    {"ArrowRight", key("ArrowRight", "ArrowRight", 39)},
    {"ArrowDown", key("ArrowDown", "ArrowDown", 40)},
    {"PageUp", key("PageUp", "PageUp", 33)},
    {"PageDown", key("PageDown", "PageDown", 34)},
    {"End", key("End", "End", 35)},
    {"Home", key("Home", "Home", 36)},
    {"Insert", key("Insert", "Insert", 45)},
    {"F1", key("F1", "F1", 112)},
    {"F2", key("F2", "F2", 113)},
    {"F3", key("F3", "F3", 114)},
    {"F4", key("F4", "F4", 115)},
    {"F5", key("F5", "F5", 116)},
    {"F6", key("F6", "F6", 117)},
    {"F7", key("F7", "F7", 118)},
    {"F8", key("F8", "F8", 119)},
    {"F9", key("F9", "F9", 120)},
    {"F10", key("F10", "F10", 121)},
    {"F11", key("F11", "F11", 122)},
    {"F12", key("F12", "F12", 123)},
    {"Shift", key("Shift", "ShiftLeft", 16, "", 1)},
    {"Control", key("Control", "ControlLeft", 17, "", 1)},
    {"Alt", key("Alt", "AltLeft", 18, "", 1)},
    {"Meta", key("Meta", "MetaLeft", 91, "", 1)},
};

// Keys known only by their code (KeyboardEvent.code): the right-hand
// modifiers and the numeric keypad. The other keys' codes are found in
// the tables above.
constexpr KeyDef kByCode[] = {
    key("Shift", "ShiftRight", 16, "", 2),
    key("Control", "ControlRight", 17, "", 2),
    key("Alt", "AltRight", 18, "", 2),
    key("Meta", "MetaRight", 92, "", 2),
    key("0", "Numpad0", 96, "0", 3),
    key("1", "Numpad1", 97, "1", 3),
    key("2", "Numpad2", 98, "2", 3),
    key("3", "Numpad3", 99, "3", 3),
    key("4", "Numpad4", 100, "4", 3),
    key("5", "Numpad5", 101, "5", 3),
    key("6", "Numpad6", 102, "6", 3),
    key("7", "Numpad7", 103, "7", 3),
    key("8", "Numpad8", 104, "8", 3),
    key("9", "Numpad9", 105, "9", 3),
    key("*", "NumpadMultiply", 106, "*", 3),
    key("+", "NumpadAdd", 107, "+", 3),
    key("-", "NumpadSubtract", 109, "-", 3),
    key(".", "NumpadDecimal", 110, ".", 3),
    key("/", "NumpadDivide", 111, "/", 3),
    key("Enter", "NumpadEnter", 13, "\r", 3),
};

// Folds only the ASCII letters, without consulting the locale: 'K' is 75 - 65 + 97 = 107, 'k'.
// Bytes of other characters must match exactly.
bool equalFold(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); i++) {
    char x = a[i], y = b[i];
    if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
    if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
    if (x != y) return false;
  }
  return true;
}

}  // namespace

// Both key and code must match, since a keypad key shares its character with the main block: "1"
// with Digit1 becomes "!", but "1" with Numpad1 comes back unchanged. So does a key that is
// already shifted, or one with no entry in kPrintable.
KeyDef withShift(const KeyDef& k) {
  for (const PrintableKey& p : kPrintable) {
    if (k.key == p.plain && k.code == p.code) return {p.shifted, p.code, p.keyCode, p.shifted, 0, true};
  }
  return k;
}

KeyDef keyForChar(std::string_view ch) {
  if (ch == "\n" || ch == "\r") return kEnter;
  for (const PrintableKey& p : kPrintable) {
    // The plain character is tried first, so a space, which is the same in both columns, is
    // reported as needing no Shift.
    if (ch == p.plain) return {p.plain, p.code, p.keyCode, p.plain, 0, false};
    if (ch == p.shifted) return {p.shifted, p.code, p.keyCode, p.shifted, 0, true};
  }
  // A character the US layout lacks, such as "é", gets no code and key code 0, members that
  // keyEventParams then leaves out. Its text is still set, so it can be typed.
  return {ch, "", 0, ch, 0, false};
}

bool keyNamed(std::string_view name, KeyDef& out) {
  if (name.empty()) return false;
  // A single character, even one of several bytes, is looked up as typed and always succeeds. Case
  // counts here, "a" and "A" being different results, while the longer names below ignore it. The
  // empty name has to be turned away before this test.
  if (decodeRune(name).len == name.size()) {
    out = keyForChar(name);
    return true;
  }
  for (const NamedKey& n : kNamed) {
    if (equalFold(name, n.name) || equalFold(name, n.def.code)) {
      out = n.def;
      return true;
    }
  }
  for (const PrintableKey& p : kPrintable) {
    if (equalFold(name, p.code)) {
      // A key given by its code is the unshifted one: "KeyA" gives "a" and "Digit1" gives "1".
      out = {p.plain, p.code, p.keyCode, p.plain, 0, false};
      return true;
    }
  }
  for (const KeyDef& k : kByCode) {
    if (equalFold(name, k.code)) {
      out = k;
      return true;
    }
  }
  return false;
}

// Goes by key and not by code, so the left and right modifiers give the same bit. Zero means that
// the key is no modifier.
int modifierBit(const KeyDef& k) {
  if (k.key == "Shift") return kModShift;
  if (k.key == "Control") return kModControl;
  if (k.key == "Alt") return kModAlt;
  if (k.key == "Meta") return kModMeta;
  return 0;
}

Result<KeyCombo> parseKeyCombo(std::string_view text) {
  if (text.empty()) return fail("combinacion de teclas vacia");
  // The key is what follows the last "+" that joins two names; a "+" at
  // the very end (or alone) is the plus key itself.
  std::string_view mods, last;
  // Tested before the search for a separator, which would split a lone "+" into two empty names.
  if (text == "+") {
    last = text;
  } else if (text.ends_with("++")) {
    // In "Control++" the first "+" joins and the second is the key: mods is "Control" and last is
    // "+".
    mods = text.substr(0, text.size() - 2);
    last = "+";
  } else if (size_t plus = text.rfind('+'); plus != std::string_view::npos) {
    // "Control+Shift+a" splits into "Control+Shift" and "a". A text such as "Control+" leaves last
    // empty, which keyNamed refuses.
    mods = text.substr(0, plus);
    last = text.substr(plus + 1);
  } else {
    last = text;
  }
  KeyCombo combo;
  if (!keyNamed(last, combo.key)) return fail(fmt::format("tecla {} desconocida", quote(last)));
  // Compares sizes instead of asking whether mods is empty, so that "+a", which has a separator
  // but no modifier before it, enters the loop and fails on the empty name.
  if (text.size() != last.size()) {
    while (true) {
      size_t plus = mods.find('+');
      std::string_view name = mods.substr(0, plus);
      KeyDef m;
      // An unknown name and a known key that is no modifier, such as "Enter", both give 0 and the
      // same error. m is used further down only when keyNamed has filled it.
      int bit = keyNamed(name, m) ? modifierBit(m) : 0;
      if (bit == 0) return fail(fmt::format("modificador {} desconocido", quote(name)));
      // Keeps the modifiers in the order written. One given twice is listed twice but sets its bit
      // once.
      combo.modifiers.push_back(m);
      combo.bits |= bit;
      if (plus == std::string_view::npos) break;
      mods.remove_prefix(plus + 1);
    }
  }
  // Waits until all modifiers are read, as Shift may stand anywhere among them. "Shift+a" then
  // carries the key and text "A".
  if (combo.bits & kModShift) combo.key = withShift(combo.key);
  return combo;
}

JsonValue keyEventParams(const KeyDef& k, bool down, int modifiers) {
  // Control, Alt and Meta turn a key into a shortcut: it types nothing.
  bool types = down && !k.text.empty() && (modifiers & (kModControl | kModAlt | kModMeta)) == 0;
  JsonObject m;
  // Seven is the most that can be added, because isKeypad and location exclude each other.
  m.reserve(7);
  // A press that types is "keyDown" and carries text; one that doesn't is "rawKeyDown". With
  // Control held, "c" goes out as "rawKeyDown" without text, while Shift alone doesn't stop a key
  // from typing.
  m.push_back({"type", JsonValue::string(!down ? "keyUp" : types ? "keyDown" : "rawKeyDown")});
  if (modifiers != 0) m.push_back({"modifiers", JsonValue::number(modifiers)});
  m.push_back({"key", JsonValue::string(k.key)});
  if (!k.code.empty()) m.push_back({"code", JsonValue::string(k.code)});
  if (k.keyCode != 0) m.push_back({"windowsVirtualKeyCode", JsonValue::number(k.keyCode)});
  if (types) m.push_back({"text", JsonValue::string(k.text)});
  // The browser tells a keypad key by its own member, not by location.
  if (k.location == 3) {
    m.push_back({"isKeypad", JsonValue::boolean(true)});
  } else if (k.location != 0) {
    m.push_back({"location", JsonValue::number(k.location)});
  }
  return JsonValue::object(std::move(m));
}

}  // namespace brovik
