// What the waits run in the page (in brovik's own world); wait-text looks
// for its text as find-by-text does (kFindByText).
#pragma once

#include <string_view>

namespace brovik {

// function(): the address of the top document (location.href), which
// follows same-document navigations.
inline constexpr std::string_view kTopURL = "function() { return location.href; }";

// function(), `this` an object: its truthiness as the page's JavaScript
// decides it (document.all is an object, and falsy).
inline constexpr std::string_view kTruthy = "function() { return !!this; }";

}  // namespace brovik
