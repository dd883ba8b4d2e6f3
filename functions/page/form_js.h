// What the form family runs in the page (in brovik's own world) to fill
// a field, and to read whether a box is checked.
#pragma once

#include <string_view>

namespace brovik {

// function(), `this` the element: whether it takes typed text (an
// <input> of a text-like type, a <textarea>, a contenteditable element;
// neither readonly), and if so focuses it and selects all it holds, so
// that what is typed next replaces it. Returns "ok" or "not-editable".
inline constexpr std::string_view kFillStart = R"JS(function() {
  var el = this;
  var tag = el.tagName.toLowerCase();
  var textTypes = ['', 'text', 'search', 'url', 'tel', 'email', 'password', 'number'];
  if (tag === 'input') {
    if (textTypes.indexOf((el.getAttribute('type') || '').toLowerCase()) < 0 || el.readOnly) return 'not-editable';
  } else if (tag === 'textarea') {
    if (el.readOnly) return 'not-editable';
  } else if (!el.isContentEditable) {
    return 'not-editable';
  }
  el.focus();
  if (tag === 'input' || tag === 'textarea') {
    el.select();
  } else {
    var range = document.createRange();
    range.selectNodeContents(el);
    var sel = window.getSelection();
    sel.removeAllRanges();
    sel.addRange(range);
  }
  return 'ok';
})JS";

// function(text), `this` the element filled: whether it holds `text`
// now (the focus stays in it, as a user's typing leaves it: change fires
// when the focus leaves later): an input's value (an input drops line
// breaks), a textarea's value, a contenteditable element's rendered text
// (runs of white space as one blank, ends trimmed). Returns {ok, value}.
inline constexpr std::string_view kFillEnd = R"JS(function(text) {
  var el = this;
  var tag = el.tagName.toLowerCase();
  var value, want = text;
  if (tag === 'input') {
    value = el.value;
    want = text.replace(/[\r\n]/g, '');
  } else if (tag === 'textarea') {
    value = el.value;
    want = text.replace(/\r\n?/g, '\n');
  } else {
    var norm = function(s) { return s.replace(/\s+/g, ' ').trim(); };
    value = norm(el.innerText);
    want = norm(text);
  }
  return {ok: value === want, value: value};
})JS";

// function(settle), `this` the element: whether it is checked, for a
// checkbox or radio <input> (its checked state) or an element with role
// checkbox, radio, switch or menuitemcheckbox (aria-checked "true"; "mixed"
// counts as not checked). With settle, read after the page's next frame
// (a framework that updates the page later has done so by then). Returns
// {s: "on" | "off" | "none" (neither kind), radio: whether it is a radio}.
inline constexpr std::string_view kCheckedState = R"JS(async function(settle) {
  var el = this;
  if (settle) {
    await new Promise(function(done) {
      var pause = setTimeout(done, 100);
      requestAnimationFrame(function() { clearTimeout(pause); setTimeout(done, 0); });
    });
  }
  var tag = el.tagName.toLowerCase();
  var type = (el.getAttribute('type') || '').toLowerCase();
  if (tag === 'input' && (type === 'checkbox' || type === 'radio')) {
    return {s: el.checked ? 'on' : 'off', radio: type === 'radio'};
  }
  var role = (el.getAttribute('role') || '').trim().toLowerCase();
  if (['checkbox', 'radio', 'switch', 'menuitemcheckbox'].indexOf(role) >= 0) {
    return {s: el.getAttribute('aria-checked') === 'true' ? 'on' : 'off', radio: role === 'radio'};
  }
  return {s: 'none', radio: false};
})JS";

// function(), `this` an element: where it stands in its document, as
// the index of each element on the way down among its parent's element
// children, -1 for the step into a shadow root (for kAtPlace).
inline constexpr std::string_view kPlaceOf = R"JS(function() {
  var steps = [];
  for (var n = this; n.parentNode;) {
    var p = n.parentNode;
    if (p instanceof ShadowRoot) {
      steps.unshift(-1);
      n = p.host;
      continue;
    }
    steps.unshift(Array.prototype.indexOf.call(p.children, n));
    n = p;
  }
  return steps;
})JS";

// function(steps): the element that stands at the place kPlaceOf gave
// (after a redraw, the one that took the old one's place), or null.
inline constexpr std::string_view kAtPlace = R"JS(function(steps) {
  var n = document;
  for (var i = 0; i < steps.length && n; i++) n = steps[i] < 0 ? n.shadowRoot : n.children[steps[i]];
  return n && n !== document ? n : null;
})JS";

// function(count), `this` the element: whether it is an
// <input type=file> that takes `count` files. Returns "ok", "not-file" or
// "single" (several files for an input without multiple).
inline constexpr std::string_view kFileInput = R"JS(function(count) {
  var el = this;
  if (el.tagName.toLowerCase() !== 'input' || el.type !== 'file') return 'not-file';
  if (count > 1 && !el.multiple) return 'single';
  return 'ok';
})JS";

// function(), `this` a file input: the name and size of each file it
// holds, as [name, size] pairs (the size as the browser reads the file).
inline constexpr std::string_view kFileNames = R"JS(function() {
  return Array.prototype.map.call(this.files, function(f) { return [f.name, f.size]; });
})JS";

}  // namespace brovik
