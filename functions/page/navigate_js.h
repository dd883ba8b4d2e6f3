// What the navigate family runs in the page while it waits.
#pragma once

#include <string_view>

namespace brovik {

// The document's loading state: "loading", "interactive" or "complete".
inline constexpr std::string_view kReadyState = "document.readyState";

// function(selector): true when the selector matches an element, false
// when not; a selector the page refuses as invalid makes querySelector
// throw, and the function hands that error back as text after a "!".
inline constexpr std::string_view kElementPresent = R"JS(function(selector) {
  try {
    return document.querySelector(selector) !== null;
  } catch (e) {
    return "!" + e;
  }
})JS";

}  // namespace brovik
