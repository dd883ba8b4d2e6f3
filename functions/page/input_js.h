// What the input family runs in the page (in brovik's own world) to
// choose options, to scroll and to focus an element.
#pragma once

#include <string_view>

namespace brovik {

// function(q), `this` the element, q = {options: [{by: "value" |
// "label" | "index", key, index}]}: makes exactly the options named the
// selected ones of the <select> (for each value or label the first option
// that has it; a label is the option's label, white space trimmed and
// collapsed), then fires input and change once each (bubbling). Returns
// {s} for what happened: "ok"; "same" (those already were the selected
// options: nothing changes or fires); "option-disabled" with at (the
// place in q.options of the one that named it); "none" with at (no such
// option) and all: the values (labels for by "label") of every option;
// "range" with at and count (no option at that index); "single" (more
// than one option named in a select without multiple). That it is a
// select, shown and enabled is checked before (waitActionable).
inline constexpr std::string_view kSelectOption = R"JS(function(q) {
  var el = this;
  var os = Array.prototype.slice.call(el.options);
  function label(o) { return o.label.replace(/\s+/g, ' ').trim(); }
  var chosen = [], named = [];
  for (var k = 0; k < q.options.length; k++) {
    var want = q.options[k], found = null;
    if (want.by === 'index') {
      if (want.index >= os.length) return {s: 'range', at: k, count: os.length};
      found = os[want.index];
    } else {
      var key = want.by === 'label' ? want.key.replace(/\s+/g, ' ').trim() : want.key;
      for (var i = 0; i < os.length && !found; i++) {
        if ((want.by === 'label' ? label(os[i]) : os[i].value) === key) found = os[i];
      }
      if (!found) return {s: 'none', at: k, all: os.map(want.by === 'label' ? label : function(o) { return o.value; })};
    }
    if (chosen.indexOf(found) < 0) {
      chosen.push(found);
      named.push(k);
    }
  }
  for (var d = 0; d < chosen.length; d++) {
    if (chosen[d].matches(':disabled')) return {s: 'option-disabled', at: named[d]};
  }
  if (chosen.length > 1 && !el.multiple) return {s: 'single'};
  var same = os.every(function(o) { return o.selected === (chosen.indexOf(o) >= 0); });
  if (same) return {s: 'same'};
  if (el.multiple) {
    os.forEach(function(o) { o.selected = chosen.indexOf(o) >= 0; });
  } else {
    el.selectedIndex = os.indexOf(chosen[0]);
  }
  el.dispatchEvent(new Event('input', {bubbles: true, composed: true}));
  el.dispatchEvent(new Event('change', {bubbles: true}));
  return {s: 'ok'};
})JS";

// function(q), `this` an element or nothing (the window), q = {by: [dx,
// dy] or null, to: "top", "bottom" or ""}: scrolls the element's own box
// (or the document's) by that much or to that end, at once whatever the
// page's scroll-behavior. Returns null; or, when the position stayed
// where it was although the box had room to move that way, [x, y,
// farthest x, farthest y].
inline constexpr std::string_view kScroll = R"JS(function(q) {
  var el = this && this.nodeType === 1 ? this : null;
  var box = el || document.scrollingElement || document.documentElement;
  var pos = function() { return el ? [box.scrollLeft, box.scrollTop] : [window.scrollX, window.scrollY]; };
  var before = pos();
  var maxX = Math.max(0, box.scrollWidth - box.clientWidth), maxY = Math.max(0, box.scrollHeight - box.clientHeight);
  var want;
  if (q.by) {
    box.scrollBy({left: q.by[0], top: q.by[1], behavior: 'instant'});
    want = [before[0] + q.by[0], before[1] + q.by[1]];
  } else if (q.to === 'top') {
    box.scrollTo({top: 0, behavior: 'instant'});
    want = [before[0], 0];
  } else if (q.to === 'bottom') {
    box.scrollTo({top: box.scrollHeight, behavior: 'instant'});
    want = [before[0], maxY];
  } else {
    return null;
  }
  // Room to move: an element scrolls only as a scroll container; a
  // right-to-left box counts its horizontal position from 0 down.
  var style = getComputedStyle(box);
  var scrolls = function(o) { return !el || o === 'auto' || o === 'scroll' || o === 'hidden'; };
  var rtl = style.direction === 'rtl';
  var reach = [scrolls(style.overflowX) ? Math.min(rtl ? 0 : maxX, Math.max(rtl ? -maxX : 0, want[0])) : before[0],
               scrolls(style.overflowY) ? Math.min(maxY, Math.max(0, want[1])) : before[1]];
  var after = pos();
  var could = Math.abs(reach[0] - before[0]) >= 1 || Math.abs(reach[1] - before[1]) >= 1;
  if (could && after[0] === before[0] && after[1] === before[1]) return [after[0], after[1], rtl ? -maxX : maxX, maxY];
  return null;
})JS";

// function(), `this` the element: focuses it and returns whether the
// focus is now on it or inside it (through open shadow roots).
inline constexpr std::string_view kFocus = R"JS(function() {
  this.focus();
  var a = document.activeElement;
  while (a && a !== this && a.shadowRoot && a.shadowRoot.activeElement) a = a.shadowRoot.activeElement;
  for (var n = a; n; n = n.parentNode || n.host) if (n === this) return true;
  return false;
})JS";

// function(), `this` an element or nothing: takes the focus from the
// element that has it, the innermost through open shadow roots, when
// there is one and (with `this`) it is `this` or inside it. Returns {s:
// "ok"} (also when there was nothing to do) or {s: "kept", by: "<tag
// id=..>"} when the focus is still there afterwards.
inline constexpr std::string_view kBlur = R"JS(function() {
  function active() {
    var a = document.activeElement;
    while (a && a.shadowRoot && a.shadowRoot.activeElement) a = a.shadowRoot.activeElement;
    return a && a !== document.body && a !== document.documentElement ? a : null;
  }
  var a = active();
  var within = this && this.nodeType === 1 ? this : null;
  if (!a) return {s: 'ok'};
  if (within) {
    var inside = false;
    for (var n = a; n && !inside; n = n.parentNode || n.host) inside = n === within;
    if (!inside) return {s: 'ok'};
  }
  a.blur();
  if (active() !== a) return {s: 'ok'};
  return {s: 'kept', by: '<' + a.tagName.toLowerCase() + (a.id ? ' id="' + a.id.slice(0, 40) + '"' : '') + '>'};
})JS";

// function(type): starts listening for the next event of this type the
// document sees (any target, before the page's own listeners), kept in
// brovik's world for kEventSeen.
inline constexpr std::string_view kWatchEvent = R"JS(function(type) {
  globalThis.brovikSeen = globalThis.brovikSeen || {};
  globalThis.brovikSeen[type] = new Promise(function(seen) {
    document.addEventListener(type, function() { seen(true); }, {capture: true, once: true, passive: true});
  });
})JS";

// function(type, ms): whether the event kWatchEvent waits for arrived
// within ms milliseconds.
inline constexpr std::string_view kEventSeen = R"JS(function(type, ms) {
  var late = new Promise(function(done) { setTimeout(done, ms, false); });
  return Promise.race([(globalThis.brovikSeen || {})[type] || late, late]);
})JS";

}  // namespace brovik
