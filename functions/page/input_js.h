// What the input family runs in the page to find where the pointer goes
// and to choose an option.
#pragma once

#include <string_view>

namespace brovik {

// function(selector): scrolls the first element the selector matches to
// the middle of the view, at once even where the page scrolls smoothly;
// throws when nothing matches. Returns nothing.
inline constexpr std::string_view kScrollIntoView = R"JS(function(selector) {
  document.querySelector(selector).scrollIntoView({block: 'center', behavior: 'instant'});
})JS";

// function(selector): the centre of the element's first client rectangle
// that has a width and a height, as a JSON text {"x":..,"y":..}, so that
// an inline element wrapped over two lines is hit on its own first line;
// null when nothing matches, false when nothing of it is rendered.
inline constexpr std::string_view kPointerTarget = R"JS(function(selector) {
  var el = document.querySelector(selector);
  if (!el) return null;
  var rs = el.getClientRects();
  for (var i = 0; i < rs.length; i++) {
    var r = rs[i];
    if (r.width > 0 && r.height > 0) return JSON.stringify({x: r.left + r.width / 2, y: r.top + r.height / 2});
  }
  return false;
})JS";

// function(selector, value): makes the first option of that value the one
// selected option of the <select>, then fires input and change once each
// (bubbling). Returns what happened: null (no element), "tag:<name>" (not
// a select), "disabled", "option-disabled", "none" (no such option),
// "same" (already the one selected option: nothing changes or fires) or
// "ok".
inline constexpr std::string_view kSelectOption = R"JS(function(selector, value) {
  var el = document.querySelector(selector);
  if (!el) return null;
  if (!(el instanceof HTMLSelectElement)) return 'tag:' + el.tagName.toLowerCase();
  if (el.matches(':disabled')) return 'disabled';
  var os = el.options;
  for (var i = 0; i < os.length; i++) {
    var o = os[i];
    if (o.value !== value) continue;
    if (o.matches(':disabled')) return 'option-disabled';
    if (el.selectedIndex === i && el.selectedOptions.length === 1) return 'same';
    el.selectedIndex = i;
    el.dispatchEvent(new Event('input', {bubbles: true, composed: true}));
    el.dispatchEvent(new Event('change', {bubbles: true}));
    return 'ok';
  }
  return 'none';
})JS";

}  // namespace brovik
