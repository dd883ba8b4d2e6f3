// What the state family reads and writes in the page.
#pragma once

#include <string_view>

namespace brovik {

// function(): JSON text of the page's origin and address and the items of
// its localStorage and sessionStorage as [name, value] pairs in the
// storage's order: {"origin", "url", "local", "session"}. A storage the
// page may not use (an opaque origin) reads as empty.
inline constexpr std::string_view kReadState = R"JS(function() {
  const items = (name) => {
    try {
      const area = window[name];
      const out = [];
      for (let i = 0; i < area.length; i++) {
        const key = area.key(i);
        out.push([key, area.getItem(key)]);
      }
      return out;
    } catch (e) {
      return [];
    }
  };
  return JSON.stringify({
    origin: location.origin,
    url: location.href,
    local: items("localStorage"),
    session: items("sessionStorage"),
  });
})JS";

// function(origin, local, session): when the page is at `origin`, sets
// each [name, value] pair of `local` in its localStorage and of `session`
// in its sessionStorage and returns "ok"; otherwise changes nothing and
// returns "!" and the page's own origin. All or nothing: when a write
// fails (the storage is full), every item written before it gets its old
// value back (or goes, when it was new), and the answer is "x" and the
// error's name and message.
inline constexpr std::string_view kWriteStorage = R"JS(function(origin, local, session) {
  if (location.origin !== origin) return "!" + location.origin;
  const undo = [];
  try {
    for (const [area, items] of [[localStorage, local], [sessionStorage, session]]) {
      for (const [key, value] of items) {
        undo.push([area, key, area.getItem(key)]);
        area.setItem(key, value);
      }
    }
  } catch (e) {
    for (let i = undo.length - 1; i >= 0; i--) {
      const [area, key, old] = undo[i];
      try {
        if (old === null) area.removeItem(key);
        else area.setItem(key, old);
      } catch (e2) {}
    }
    return "x" + (e && e.name ? e.name + ": " + e.message : String(e));
  }
  return "ok";
})JS";

// The page's origin ("null" for an opaque one).
inline constexpr std::string_view kPageOrigin = "location.origin";

}  // namespace brovik
