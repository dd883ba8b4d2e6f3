// What the navigate family runs in the page (in brovik's own world) while
// it waits; wait-element looks for its element as actions do
// (kQuerySelector).
#pragma once

#include <string_view>

namespace brovik {

// function(): the document's loading state, "loading", "interactive" or
// "complete".
inline constexpr std::string_view kReadyState = "function() { return document.readyState; }";

}  // namespace brovik
