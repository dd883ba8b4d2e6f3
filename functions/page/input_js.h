// What the input family runs in the page (in brovik's own world) to
// choose an option.
#pragma once

#include <string_view>

namespace brovik {

// function(value), `this` the element: makes the first option of that
// value the one selected option of the <select>, then fires input and
// change once each (bubbling). Returns what happened: "option-disabled",
// "none" (no such option), "same" (already the one selected option:
// nothing changes or fires) or "ok". That it is a select, shown and
// enabled is checked before (waitActionable).
inline constexpr std::string_view kSelectOption = R"JS(function(value) {
  var el = this;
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
