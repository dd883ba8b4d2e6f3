// The keys of a US keyboard, as Input.dispatchKeyEvent describes them, so
// that the page sees real keys: KeyboardEvent.key, .code and .keyCode as a
// user's keyboard would give them. Typing a text and pressing named keys
// both take their keys from here.
#pragma once

#include <string_view>
#include <vector>

#include "functions/support/error.h"
#include "functions/support/json_value.h"

namespace brovik {

// One key. The texts are views into the key table, or into the text a
// lookup was given.
struct KeyDef {
  std::string_view key;   // KeyboardEvent.key: the character, or the key's name ("Enter")
  std::string_view code;  // KeyboardEvent.code, the physical key ("KeyA"); "" when unknown
  int keyCode = 0;        // windowsVirtualKeyCode (KeyboardEvent.keyCode); 0 when unknown
  std::string_view text;  // what pressing the key types; "" for keys that type nothing
  int location = 0;       // KeyboardEvent.location: 1 left-hand modifier, 2 right-hand, 3 keypad
  bool shifted = false;   // the character needs Shift on a US layout ("A", "!")
};

// Modifier bits as Input.dispatchKeyEvent and dispatchMouseEvent take them.
inline constexpr int kModAlt = 1;
inline constexpr int kModControl = 2;
inline constexpr int kModMeta = 4;
inline constexpr int kModShift = 8;

// The key that types ch, the UTF-8 text of one character. A newline or a
// carriage return is the Enter key (text "\r"); a character that is not on
// a US keyboard is a key of its own, with key and text the character and
// no code.
KeyDef keyForChar(std::string_view ch);

// The key a name stands for: Enter, Tab, Escape, Backspace, Delete, Space,
// ArrowUp, ArrowDown, ArrowLeft, ArrowRight, Home, End, PageUp, PageDown,
// Insert, F1..F12, Control, Shift, Alt, Meta; or a key's code as
// KeyboardEvent.code names it: KeyA..KeyZ, Digit0..Digit9, Minus, Slash
// and the other character keys (the key without Shift), ShiftLeft,
// ControlRight and the other modifiers of either hand, Numpad0..Numpad9,
// NumpadAdd, NumpadSubtract, NumpadMultiply, NumpadDivide, NumpadDecimal,
// NumpadEnter (names and codes in any letter case); or a single character
// as keyForChar gives it (case counts there: "a" is not "A"). False when
// the name is none of these.
bool keyNamed(std::string_view name, KeyDef& out);

// The key a character key gives while Shift is held: its shifted
// character ("a" gives "A", "1" gives "!"); any other key stays as it is.
KeyDef withShift(const KeyDef& k);

// The modifier bit a key sets while held (kModControl for Control...), 0
// for keys that are not modifiers.
int modifierBit(const KeyDef& k);

// A combination such as "Control+Shift+ArrowLeft": modifiers joined with
// "+" before one key ("Control++" presses the plus key). Under Shift a
// character key is its shifted character, as a keyboard gives it: "Shift+a"
// presses "A".
struct KeyCombo {
  std::vector<KeyDef> modifiers;  // in the order given, to press before the key
  int bits = 0;                   // the modifiers' bits together
  KeyDef key;
};
Result<KeyCombo> parseKeyCombo(std::string_view text);

// The parameters of one Input.dispatchKeyEvent for k with the modifier
// bits held: the press ("keyDown" with the key's text; "rawKeyDown" for a
// key that types nothing or while Control, Alt or Meta is held) or the
// release ("keyUp"). code, windowsVirtualKeyCode, location and modifiers
// are left out when unknown or zero; a keypad key has isKeypad instead of
// its location.
JsonValue keyEventParams(const KeyDef& k, bool down, int modifiers = 0);

}  // namespace brovik
