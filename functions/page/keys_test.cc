// The key table and key combinations.

#include "functions/page/keys.h"

#include <gtest/gtest.h>

#include <string>

#include "functions/support/json_writer.h"

namespace brovik {
namespace {

// Flattens every KeyDef member into one string, so that a single comparison checks them all and a
// mismatch shows the whole key. The order is key, code, keyCode, text, location, with "|shift"
// added only when shifted is set: "A" gives "A|KeyA|65|A|0|shift".
std::string describe(const KeyDef& k) {
  return std::string(k.key) + "|" + std::string(k.code) + "|" + std::to_string(k.keyCode) + "|" +
         std::string(k.text) + "|" + std::to_string(k.location) + (k.shifted ? "|shift" : "");
}

// Samples both columns of the table, the two line breaks that become Enter, and characters outside
// the table. The tab character is one of the latter: keyForChar knows only characters, so it does
// not become the Tab key.
TEST(Keys, CharactersOfAUsKeyboard) {
  struct Case {
    // Owning strings: for characters off the keyboard the KeyDef views ch, which has to live until
    // describe has copied it.
    std::string ch, key;
  } cases[] = {
      {"a", "a|KeyA|65|a|0"},
      {"A", "A|KeyA|65|A|0|shift"},
      {"z", "z|KeyZ|90|z|0"},
      {"0", "0|Digit0|48|0|0"},
      {"9", "9|Digit9|57|9|0"},
      {")", ")|Digit0|48|)|0|shift"},
      {"@", "@|Digit2|50|@|0|shift"},
      {" ", " |Space|32| |0"},
      {"\n", "Enter|Enter|13|\r|0"},
      {"\r", "Enter|Enter|13|\r|0"},
      {"`", "`|Backquote|192|`|0"},
      {"~", "~|Backquote|192|~|0|shift"},
      {"-", "-|Minus|189|-|0"},
      {"+", "+|Equal|187|+|0|shift"},
      {"{", "{|BracketLeft|219|{|0|shift"},
      {"]", "]|BracketRight|221|]|0"},
      {"\\", "\\|Backslash|220|\\|0"},
      {"|", "||Backslash|220|||0|shift"},
      {":", ":|Semicolon|186|:|0|shift"},
      {"'", "'|Quote|222|'|0"},
      {"\"", "\"|Quote|222|\"|0|shift"},
      {"<", "<|Comma|188|<|0|shift"},
      {".", ".|Period|190|.|0"},
      {"?", "?|Slash|191|?|0|shift"},
      // Off the keyboard: the character is its own key, without a code.
      {"\xc3\xa9", "\xc3\xa9||0|\xc3\xa9|0"},
      {"\xf0\x9f\x98\x80", "\xf0\x9f\x98\x80||0|\xf0\x9f\x98\x80|0"},
      {"\t", "\t||0|\t|0"},
  };
  // The input is printed on failure, since all cases share this one assertion.
  for (const auto& c : cases) EXPECT_EQ(describe(keyForChar(c.ch)), c.key) << c.ch;
}

TEST(Keys, Names) {
  struct Case {
    std::string name, key;  // key "" for an unknown name
  } cases[] = {
      {"Enter", "Enter|Enter|13|\r|0"},
      {"enter", "Enter|Enter|13|\r|0"},
      {"Tab", "Tab|Tab|9||0"},
      {"Escape", "Escape|Escape|27||0"},
      {"Backspace", "Backspace|Backspace|8||0"},
      {"Delete", "Delete|Delete|46||0"},
      {"Space", " |Space|32| |0"},
      {"ArrowLeft", "ArrowLeft|ArrowLeft|37||0"},
      {"ARROWDOWN", "ArrowDown|ArrowDown|40||0"},
      {"Home", "Home|Home|36||0"},
      {"End", "End|End|35||0"},
      {"PageUp", "PageUp|PageUp|33||0"},
      {"PageDown", "PageDown|PageDown|34||0"},
      {"Insert", "Insert|Insert|45||0"},
      {"F1", "F1|F1|112||0"},
      {"f12", "F12|F12|123||0"},
      {"Control", "Control|ControlLeft|17||1"},
      {"Shift", "Shift|ShiftLeft|16||1"},
      {"Alt", "Alt|AltLeft|18||1"},
      {"Meta", "Meta|MetaLeft|91||1"},
      // Single characters keep their case.
      {"a", "a|KeyA|65|a|0"},
      {"A", "A|KeyA|65|A|0|shift"},
      {"\xc3\xb1", "\xc3\xb1||0|\xc3\xb1|0"},
      // By code: a character key is its unshifted character.
      {"KeyA", "a|KeyA|65|a|0"},
      {"Digit5", "5|Digit5|53|5|0"},
      {"digit0", "0|Digit0|48|0|0"},
      {"Backquote", "`|Backquote|192|`|0"},
      {"ShiftLeft", "Shift|ShiftLeft|16||1"},
      {"ControlRight", "Control|ControlRight|17||2"},
      {"MetaRight", "Meta|MetaRight|92||2"},
      {"NumpadSubtract", "-|NumpadSubtract|109|-|3"},
      {"Numpad0", "0|Numpad0|96|0|3"},
      {"NumpadEnter", "Enter|NumpadEnter|13|\r|3"},
      {"NumpadDecimal", ".|NumpadDecimal|110|.|3"},
      {"Key", ""},
      {"Digit10", ""},
      {"Numpad", ""},
      {"", ""},
      {"F13", ""},
      {"Ctrl", ""},
      {"ab", ""},
      {"Enter ", ""},
  };
  for (const auto& c : cases) {
    KeyDef k;
    bool found = keyNamed(c.name, k);
    EXPECT_EQ(found, !c.key.empty()) << c.name;
    if (found) {
      EXPECT_EQ(describe(k), c.key) << c.name;
    }
  }
}

TEST(Keys, Combinations) {
  struct Case {
    std::string combo;
    std::string want;  // modifiers' keys, bits and the key; or the error
  } cases[] = {
      {"Enter", "0 Enter"},
      {"Control+a", "Control 2 a"},
      {"control+shift+ArrowLeft", "Control Shift 10 ArrowLeft"},
      {"Alt+Meta+F4", "Alt Meta 5 F4"},
      {"Shift", "0 Shift"},
      {"Control+Shift", "Control 2 Shift"},
      {"+", "0 +"},
      {"Control++", "Control 2 +"},
      {"Shift+Control++", "Shift Control 10 +"},
      // Shift gives a character key its shifted character.
      {"Shift+a", "Shift 8 A"},
      {"Control+Shift+1", "Control Shift 10 !"},
      {"Shift+A", "Shift 8 A"},
      {"Shift+Tab", "Shift 8 Tab"},
      {"ShiftRight+Digit5", "Shift 8 %"},
      {"ControlLeft+AltRight+KeyZ", "Control Alt 3 z"},
      {"Shift+Numpad5", "Shift 8 5"},
      {"", "error: combinacion de teclas vacia"},
      {"Control+", "error: tecla \"\" desconocida"},
      {"Control+Nada", "error: tecla \"Nada\" desconocida"},
      {"a+b", "error: modificador \"a\" desconocido"},
      {"Tab+a", "error: modificador \"Tab\" desconocido"},
      {"+a", "error: modificador \"\" desconocido"},
      {"Control++a", "error: modificador \"\" desconocido"},
  };
  for (const auto& c : cases) {
    auto r = parseKeyCombo(c.combo);
    std::string got;
    if (!r) {
      got = "error: " + r.error().message();
    } else {
      for (const KeyDef& m : r->modifiers) got += std::string(m.key) + " ";
      got += std::to_string(r->bits) + " " + std::string(r->key.key);
    }
    EXPECT_EQ(got, c.want) << c.combo;
  }
}

TEST(Keys, EventParameters) {
  auto params = [](std::string_view name, bool down, int modifiers) {
    KeyDef k;
    EXPECT_TRUE(keyNamed(name, k)) << name;
    return toJson(keyEventParams(k, down, modifiers)).value_or("?");
  };
  struct Case {
    std::string name;
    bool down;
    int modifiers;
    std::string json;
  } cases[] = {
      {"a", true, 0, R"({"code":"KeyA","key":"a","text":"a","type":"keyDown","windowsVirtualKeyCode":65})"},
      {"a", false, 0, R"({"code":"KeyA","key":"a","type":"keyUp","windowsVirtualKeyCode":65})"},
      {"Enter", true, 0, R"({"code":"Enter","key":"Enter","text":"\r","type":"keyDown","windowsVirtualKeyCode":13})"},
      // A key that types nothing is pressed raw.
      {"Tab", true, 0, R"({"code":"Tab","key":"Tab","type":"rawKeyDown","windowsVirtualKeyCode":9})"},
      {"Control", true, kModControl,
       R"({"code":"ControlLeft","key":"Control","location":1,"modifiers":2,"type":"rawKeyDown","windowsVirtualKeyCode":17})"},
      // Shift still types; Control, Alt and Meta make a shortcut.
      {"A", true, kModShift,
       R"({"code":"KeyA","key":"A","modifiers":8,"text":"A","type":"keyDown","windowsVirtualKeyCode":65})"},
      {"a", true, kModControl | kModShift,
       R"({"code":"KeyA","key":"a","modifiers":10,"type":"rawKeyDown","windowsVirtualKeyCode":65})"},
      {"a", false, kModAlt, R"({"code":"KeyA","key":"a","modifiers":1,"type":"keyUp","windowsVirtualKeyCode":65})"},
      {"\xc3\xa9", true, 0, "{\"key\":\"\xc3\xa9\",\"text\":\"\xc3\xa9\",\"type\":\"keyDown\"}"},
      // A right-hand modifier has its location; a keypad key is told apart
      // by isKeypad.
      {"ShiftRight", false, 0, R"({"code":"ShiftRight","key":"Shift","location":2,"type":"keyUp","windowsVirtualKeyCode":16})"},
      {"NumpadSubtract", true, 0,
       R"({"code":"NumpadSubtract","isKeypad":true,"key":"-","text":"-","type":"keyDown","windowsVirtualKeyCode":109})"},
  };
  for (const auto& c : cases) EXPECT_EQ(params(c.name, c.down, c.modifiers), c.json) << c.name << " " << c.down;
}

}  // namespace
}  // namespace brovik
