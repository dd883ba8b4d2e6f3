// What the find-by-text family runs in the page.
#pragma once

#include <string_view>

namespace brovik {

// function(P), P = {text, tag, exact, cs}: a CSS selector for the first
// element in document order whose visible text matches and none of whose
// element children matches; '' when none does. Every rule here is part of
// what callers get: candidates in document order (among those P.tag
// selects, or all), only elements the user can see (rendered, with at
// least one client rectangle, not visibility:hidden, and never the text of
// scripts, styles, the title and the like), white space runs collapsed,
// innerText before textContent, compared whole (P.exact) or as a part,
// lower-cased unless P.cs. The selector is the element's id when it has
// one, else its path of tags from the body with :nth-of-type where a tag
// repeats among siblings.
inline constexpr std::string_view kFindByText = R"JS(function(P) {
  var target = P.cs ? P.text : P.text.toLowerCase();
  var nodes = document.querySelectorAll(P.tag || '*');
  function norm(v) {
    var s = (v || '').replace(/\s+/g, ' ').trim();
    return P.cs ? s : s.toLowerCase();
  }
  var unseen = {SCRIPT: 1, STYLE: 1, TITLE: 1, TEMPLATE: 1, NOSCRIPT: 1};
  function shown(el) {
    if (unseen[el.tagName] || el.getClientRects().length === 0) return false;
    var v = getComputedStyle(el).visibility;
    return v !== 'hidden' && v !== 'collapse';
  }
  function matches(el) {
    var t = norm(el.innerText || el.textContent || '');
    if (!(P.exact ? t === target : t.indexOf(target) !== -1)) return false;
    return shown(el);
  }
  function leafmost(el) {
    var kids = el.children;
    for (var i = 0; i < kids.length; i++) {
      if (matches(kids[i])) return false;
    }
    return true;
  }
  function selectorOf(el) {
    if (el.id) return '#' + CSS.escape(el.id);
    var path = [];
    var cur = el;
    while (cur && cur.nodeType === 1 && cur.tagName !== 'HTML') {
      var step = cur.tagName.toLowerCase();
      var parent = cur.parentNode;
      if (parent && parent.children) {
        var same = [];
        for (var i = 0; i < parent.children.length; i++) {
          if (parent.children[i].tagName === cur.tagName) same.push(parent.children[i]);
        }
        if (same.length > 1) step += ':nth-of-type(' + (same.indexOf(cur) + 1) + ')';
      }
      path.unshift(step);
      if (cur === document.body) break;
      cur = cur.parentElement;
    }
    return path.join(' > ');
  }
  for (var i = 0; i < nodes.length; i++) {
    if (matches(nodes[i]) && leafmost(nodes[i])) return selectorOf(nodes[i]);
  }
  return '';
})JS";

}  // namespace brovik
