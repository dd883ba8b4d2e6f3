// What the find-by-text family runs in the page (in brovik's own world).
#pragma once

#include <string_view>

namespace brovik {

// Stands in kFindByText for the source of kQuerySelector (element_js.h),
// put there before it runs (findByTextScript), so that the selector it
// prints is checked by the very search that later reads it.
inline constexpr std::string_view kQuerySelectorMark = "QUERY_SELECTOR";

// function(P), P = {text, tag, exact, cs, element}: the first element, in
// shadow-including tree order (the document's elements in order, the
// elements of an open shadow root right after its host), whose visible
// text matches and none of whose element children (its shadow root's
// included) matches; with P.element the element itself or null, else a
// CSS selector for it or ''. Every rule here is part of what callers get:
// candidates among those P.tag selects (or all); only elements the user
// can see (rendered, with at least one client rectangle, or its text or
// children for display:contents, not
// visibility:hidden, and never the text of scripts, styles, the title and
// the like); an element's text is its rendered text (innerText: what
// hidden descendants hold is not in it; an element whose rendered text is
// empty matches nothing), the value of an <input> button (submit, button,
// reset); white space runs collapsed to one blank and trimmed in the
// text and in P.text alike; compared whole (P.exact) or as a part,
// lower-cased unless P.cs.
//
// The selector: in the document, the element's id when that id names it
// (no earlier element carries the same id), else its path of tags from the body with :nth-of-type where a tag repeats
// among siblings. Inside a shadow root, which a selector cannot cross,
// one that matches nothing in the document and is read inside the shadow
// roots (see kQuerySelector): the id, else the path from the shadow root
// (":host > ..."), naming the host (":host(#id) > ..." or its tag and
// place) when a shadow root met earlier has the same path.
inline constexpr std::string_view kFindByText = R"JS(function(P) {
  var query = QUERY_SELECTOR;
  function norm(v) {
    var s = (v || '').replace(/\s+/g, ' ').trim();
    return P.cs ? s : s.toLowerCase();
  }
  var target = norm(P.text);
  if (!target) return P.element ? null : '';
  var inDocument = new Set(document.querySelectorAll(P.tag || '*'));
  var unseen = {SCRIPT: 1, STYLE: 1, TITLE: 1, TEMPLATE: 1, NOSCRIPT: 1};
  // An element with display:contents has no box of its own: its text's
  // boxes, or its children's, show it.
  function boxed(el) {
    if (el.getClientRects().length) return true;
    if (getComputedStyle(el).display !== 'contents') return false;
    for (var k = el.firstChild; k; k = k.nextSibling) {
      if (k.nodeType === 1 && boxed(k)) return true;
      if (k.nodeType === 3) {
        var range = document.createRange();
        range.selectNodeContents(k);
        if (range.getClientRects().length) return true;
      }
    }
    return false;
  }
  function shown(el) {
    if (unseen[el.tagName] || !boxed(el)) return false;
    var v = getComputedStyle(el).visibility;
    return v !== 'hidden' && v !== 'collapse';
  }
  function textOf(el) {
    if (el instanceof HTMLInputElement && /^(submit|button|reset)$/.test(el.type)) return el.value;
    return typeof el.innerText === 'string' ? el.innerText : el.textContent;
  }
  function matches(el) {
    var t = norm(textOf(el));
    if (!t || !(P.exact ? t === target : t.indexOf(target) !== -1)) return false;
    return shown(el);
  }
  function leafmost(el) {
    var groups = [el.children, el.shadowRoot ? el.shadowRoot.children : []];
    for (var g = 0; g < groups.length; g++) {
      for (var i = 0; i < groups[g].length; i++) {
        if (matches(groups[g][i])) return false;
      }
    }
    return true;
  }
  function step(el) {
    var s = el.tagName.toLowerCase();
    var parent = el.parentNode;
    if (parent && parent.children) {
      var same = [];
      for (var i = 0; i < parent.children.length; i++) {
        if (parent.children[i].tagName === el.tagName) same.push(parent.children[i]);
      }
      if (same.length > 1) s += ':nth-of-type(' + (same.indexOf(el) + 1) + ')';
    }
    return s;
  }
  function selectorOf(el) {
    var root = el.getRootNode();
    if (root === document) {
      if (el.id && document.querySelector('#' + CSS.escape(el.id)) === el) return '#' + CSS.escape(el.id);
      var path = [];
      for (var cur = el; cur && cur.nodeType === 1 && cur.tagName !== 'HTML'; cur = cur.parentElement) {
        path.unshift(step(cur));
        if (cur === document.body) break;
      }
      return path.join(' > ');
    }
    var inner = [];
    for (var c = el; c; c = c.parentElement) inner.unshift(step(c));
    var host = root.host;
    var tries = [':host > ' + inner.join(' > '),
                 ':host(' + (host.id ? '#' + CSS.escape(host.id) : step(host)) + ') > ' + inner.join(' > ')];
    if (el.id) tries.unshift('#' + CSS.escape(el.id));
    for (var t = 0; t < tries.length; t++) {
      if (query(tries[t], false) === el) return tries[t];
    }
    return tries[tries.length - 1];
  }
  var found = null;
  (function walk(root) {
    var walker = document.createTreeWalker(root, NodeFilter.SHOW_ELEMENT);
    for (var n = walker.nextNode(); n && !found; n = walker.nextNode()) {
      var candidate = root === document ? inDocument.has(n) : !P.tag || n.matches(P.tag);
      if (candidate && matches(n) && leafmost(n)) found = n;
      else if (n.shadowRoot) walk(n.shadowRoot);
    }
  })(document);
  if (P.element) return found;
  return found ? selectorOf(found) : '';
})JS";

}  // namespace brovik
