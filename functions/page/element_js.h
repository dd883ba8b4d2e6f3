// What the element family runs in the page (in brovik's own world) to
// find an element and to check it before an action.
#pragma once

#include <string_view>

namespace brovik {

// function(selector, probe): the first element the CSS selector matches
// in the document; when none does, the first match inside the open shadow
// roots, taken in shadow-including tree order (a shadow root right after
// its host, before the host's children; a root's own match before those
// of the roots nested in it). Returns the element or null; with probe,
// true or false instead, and a selector the page refuses comes back as
// "!" followed by the error's text rather than thrown.
inline constexpr std::string_view kQuerySelector = R"JS(function(selector, probe) {
  function find() {
    var el = document.querySelector(selector);
    if (el) return el;
    var roots = [];
    (function collect(root) {
      var walker = document.createTreeWalker(root, NodeFilter.SHOW_ELEMENT);
      for (var n = walker.nextNode(); n; n = walker.nextNode()) {
        if (n.shadowRoot) {
          roots.push(n.shadowRoot);
          collect(n.shadowRoot);
        }
      }
    })(document);
    for (var i = 0; i < roots.length; i++) {
      el = roots[i].querySelector(selector);
      if (el) return el;
    }
    return null;
  }
  if (!probe) return find();
  try {
    return find() !== null;
  } catch (e) {
    return '!' + e;
  }
})JS";

// function(), `this` a node: what it is to the world the call runs in.
// 'ok' for an element of its document (attached to it, not a node of an
// earlier document or left outside the tree) that a script of the page
// can reach; 'gone' for a node no longer there; for other nodes, what
// they are: 'document', 'text', 'comment', 'shadow' (a shadow root),
// 'fragment', 'other'; 'closed <tag>' for an element inside a closed or
// a control's own shadow root, <tag> its outermost host's.
inline constexpr std::string_view kInDocument = R"JS(function() {
  if (this === document) return 'document';
  if (!this.isConnected || this.ownerDocument !== document) return 'gone';
  if (this.nodeType !== 1) {
    if (this instanceof ShadowRoot) return 'shadow';
    return {3: 'text', 4: 'text', 8: 'comment', 11: 'fragment'}[this.nodeType] || 'other';
  }
  let host = null;
  for (let root = this.getRootNode(); root instanceof ShadowRoot; root = root.host.getRootNode()) {
    if (root.host.shadowRoot !== root) host = root.host;
  }
  return host ? 'closed ' + host.localName : 'ok';
})JS";

// function(): a promise that resolves once the page is shown (a tab
// just brought to the front learns it a moment later), or after half a
// second.
inline constexpr std::string_view kWhenShown = R"JS(function() {
  return new Promise(function(done) {
    if (!document.hidden) return done(true);
    var pause = setTimeout(function() { done(false); }, 500);
    document.addEventListener('visibilitychange', function() { clearTimeout(pause); done(!document.hidden); }, {once: true});
  });
})JS";

// function(C), `this` the element, C = {tag, scroll, stable, since,
// enabled, hit, shown, pos, front}: checks that the element can take an
// action now, and where. In order: still in the document; with C.tag, an element of that
// tag; shown (a box with an area, not display:none nor
// visibility:hidden or collapse, opacity not counting; an element with
// display:contents has no box of its own and is measured through its
// children's, its text's boxes included); with C.pos [x, y], that point
// inside its padding box (else 'outside' with w, h: that box's size);
// with C.scroll, scrolled to the middle of the view at once (the element,
// its text's box when it has no box of its own, or C.pos's point);
// with C.front, the page in front (else 'background', before any
// stability check); with C.stable, no animation or transition that can
// move or resize it running or about to run on it or on an ancestor
// (those of colours, shadows, opacity and other paint alone do not
// count), and its boxes measured and kept for a later call with C.since;
// with C.since (and C.stable), the same checks again, the boxes compared
// with those kept: the same, measured after an animation frame came since
// they were (one is waited for when none has; none in a second on a
// visible page counts as moving);
// with C.enabled, not a disabled control nor inside one (a disabled
// fieldset disables the controls in it); with C.hit, for a pointer: some
// part of it visible, that is inside every ancestor box that clips it and
// inside the viewport (with C.pos, that point: else 'hidden-point'), and
// the DOM's own hit test at the middle of that part (at C.pos's point)
// through open shadow roots finding the element or something inside it;
// when something else is found there after C.scroll, the other places a
// scroll can put it (at the top of the view, at the bottom, the nearest
// edge) are tried before it counts as covered. Without C.shown, an
// element without a box passes the checks after C.tag and C.enabled, and
// its place is all zero.
//
// Returns {s: 'ok', x, y, l, t, w, h, sx, sy, iw, ih}: the point (C.pos's;
// else with C.hit the middle of the first visible part of its boxes, else
// the middle of its first box), its bounding box in viewport coordinates,
// the page's scroll offsets and the viewport's size; or {s: why} for the
// first check that failed: 'detached', 'tag' with tag: its own,
// 'outside', 'hidden', 'hidden-point', 'moving', 'disabled', 'nopointer'
// (the element itself takes no pointer events: pointer-events none;
// disabled: whether the page marks it disabled) or 'covered' with by: a
// short description of what is on top ("<tag id=.. class=..>", the first
// class only).
inline constexpr std::string_view kActionable = R"JS(async function(C) {
  var el = this;
  if (!el.isConnected) return {s: 'detached'};
  if (C.tag && el.tagName.toLowerCase() !== C.tag) return {s: 'tag', tag: el.tagName.toLowerCase()};

  // The parent in the rendered (flat) tree: a slotted node's slot, a
  // shadow root's host.
  function parentOf(n) {
    return n.assignedSlot || n.parentElement || (n.parentNode && n.parentNode.host) || null;
  }
  function childrenOf(n) {
    if (n.shadowRoot) return n.shadowRoot.childNodes;
    if (n instanceof HTMLSlotElement) {
      var assigned = n.assignedNodes();
      return assigned.length ? assigned : n.childNodes;
    }
    return n.childNodes;
  }
  // The element's boxes with an area, in viewport coordinates.
  function boxes(e) {
    var out = [];
    if (getComputedStyle(e).display === 'contents') {
      var kids = childrenOf(e);
      for (var i = 0; i < kids.length; i++) {
        var k = kids[i];
        if (k.nodeType === 1) {
          out = out.concat(boxes(k));
        } else if (k.nodeType === 3) {
          var range = document.createRange();
          range.selectNodeContents(k);
          var rs = range.getClientRects();
          for (var j = 0; j < rs.length; j++) if (rs[j].width > 0 && rs[j].height > 0) out.push(rs[j]);
        }
      }
      return out;
    }
    if (!e.checkVisibility({visibilityProperty: true})) return out;
    var rects = e.getClientRects();
    for (var n = 0; n < rects.length; n++) if (rects[n].width > 0 && rects[n].height > 0) out.push(rects[n]);
    return out;
  }
  // The first element of its own that has a box, for scrolling.
  function boxed(e) {
    if (getComputedStyle(e).display !== 'contents') return e;
    var kids = childrenOf(e);
    for (var i = 0; i < kids.length; i++) {
      if (kids[i].nodeType === 1 && boxes(kids[i]).length) return boxed(kids[i]);
    }
    return null;
  }
  function same(a, b) {
    if (a.length !== b.length) return false;
    for (var i = 0; i < a.length; i++) {
      if (a[i].left !== b[i].left || a[i].top !== b[i].top || a[i].width !== b[i].width || a[i].height !== b[i].height) {
        return false;
      }
    }
    return true;
  }
  // A watch for the next animation frame, set when the boxes are
  // measured: frame callbacks run in the order they were asked for, so
  // by the time this one runs, a page script that moves the element at
  // every frame (asking for its next frame at each) has moved it. The
  // animation time proves less: a script may see it at the coming frame's
  // value before that frame's callbacks ran, and only they move such an
  // element.
  function watchFrame() {
    var mark = {came: false};
    mark.seen = new Promise(function(done) {
      requestAnimationFrame(function() { mark.came = true; done(); });
    });
    return mark;
  }
  // Waits for the frame a watch looks for, unless it came already.
  // Resolves true when it came; a hidden page draws no frames and is
  // measured again after a short pause instead (true); a visible one is
  // given a second, since a busy machine can draw far fewer than sixty
  // frames a second, and false when it drew none: boxes measured twice
  // between frames always look the same, so they tell nothing then.
  function frameCame(mark) {
    if (mark.came) return Promise.resolve(true);
    return new Promise(function(done) {
      var pause = setTimeout(function() { done(mark.came || document.hidden); }, document.hidden ? 100 : 1000);
      mark.seen.then(function() { clearTimeout(pause); done(true); });
    });
  }
  // Whether an animation can move or resize what it animates: running
  // (or about to, in its delay or not yet started) and animating some
  // property besides paint alone; one of unknown properties counts.
  var PAINT = /^(color|opacity|visibility|cursor|background(-color|-image|-position)?|box-shadow|text-shadow|outline(-[a-z]+)?|border(-[a-z]+)?-color|caret-color|accent-color|fill|stroke|filter|backdrop-filter|text-decoration-color)$/;
  function moves(a) {
    if (a.playState !== 'running' || !a.effect) return false;
    if (typeof a.transitionProperty === 'string') return !PAINT.test(a.transitionProperty);
    if (typeof a.effect.getKeyframes !== 'function') return true;
    var frames = a.effect.getKeyframes();
    for (var i = 0; i < frames.length; i++) {
      for (var k in frames[i]) {
        if (k === 'offset' || k === 'computedOffset' || k === 'easing' || k === 'composite') continue;
        if (!PAINT.test(k.replace(/[A-Z]/g, function(c) { return '-' + c.toLowerCase(); }))) return true;
      }
    }
    return false;
  }
  // Whether such an animation runs on the element or an ancestor.
  function animated() {
    for (var n = el; n; n = parentOf(n)) {
      var list = n.getAnimations();
      for (var i = 0; i < list.length; i++) if (moves(list[i])) return true;
    }
    return false;
  }
  // The part of a box that is visible: inside the viewport and inside
  // every ancestor that clips the element's overflow (those an absolutely
  // positioned element escapes, and all of them for a fixed one, left
  // out), as {L, T, R, B}, or null.
  function visibleBox(r) {
    var L = r.left, T = r.top, R = r.right, B = r.bottom;
    var pos = getComputedStyle(el).position;
    for (var a = parentOf(el); a && a !== document.body && a !== document.documentElement; a = parentOf(a)) {
      if (pos === 'fixed') break;
      var s = getComputedStyle(a);
      if (pos === 'absolute' && s.position === 'static' && s.transform === 'none') continue;
      var clipX = s.overflowX !== 'visible', clipY = s.overflowY !== 'visible';
      if ((clipX || clipY) && s.display !== 'contents') {
        var b = a.getBoundingClientRect();
        var x0 = b.left + a.clientLeft, y0 = b.top + a.clientTop;
        if (clipX) { L = Math.max(L, x0); R = Math.min(R, x0 + a.clientWidth); }
        if (clipY) { T = Math.max(T, y0); B = Math.min(B, y0 + a.clientHeight); }
      }
      pos = s.position === 'absolute' || s.position === 'fixed' ? s.position : 'static';
    }
    var vv = window.visualViewport;
    var vw = vv ? vv.width : document.documentElement.clientWidth;
    var vh = vv ? vv.height : document.documentElement.clientHeight;
    L = Math.max(L, 0); T = Math.max(T, 0); R = Math.min(R, vw); B = Math.min(B, vh);
    return R > L && B > T ? {L: L, T: T, R: R, B: B} : null;
  }
  function visiblePart(r) {
    var v = visibleBox(r);
    return v ? {x: (v.L + v.R) / 2, y: (v.T + v.B) / 2} : null;
  }
  // How far to scroll a box of `size` so that [lo, hi] (relative to it)
  // stands as scrollIntoView's `block` puts it.
  function delta(lo, hi, size, block) {
    if (block === 'start' || (block === 'nearest' && (lo < 0 || hi - lo > size))) return lo;
    if (block === 'end') return hi - size;
    if (block === 'nearest') return hi > size ? hi - size : 0;
    return (lo + hi) / 2 - size / 2;
  }
  // Scrolls what rect() measures (a text's box, a point) as block says,
  // in every scrolling box around the element and in the window, as
  // scrollIntoView does for an element's own box.
  function scrollRect(rect, block) {
    for (var a = parentOf(el); a && a !== document.body && a !== document.documentElement; a = parentOf(a)) {
      var st = getComputedStyle(a);
      var sy = a.scrollHeight > a.clientHeight && st.overflowY !== 'visible';
      var sx = a.scrollWidth > a.clientWidth && st.overflowX !== 'visible';
      if (!sx && !sy) continue;
      var b = a.getBoundingClientRect(), r = rect();
      var top = b.top + a.clientTop, left = b.left + a.clientLeft;
      if (sy) a.scrollTop += delta(r.top - top, r.bottom - top, a.clientHeight, block);
      if (sx) a.scrollLeft += delta(r.left - left, r.right - left, a.clientWidth, 'nearest');
    }
    var w = rect();
    window.scrollBy({left: delta(w.left, w.right, innerWidth, 'nearest'), top: delta(w.top, w.bottom, innerHeight, block),
                     behavior: 'instant'});
  }
  function describe(n) {
    var d = '<' + n.tagName.toLowerCase();
    if (n.id) d += ' id="' + n.id.slice(0, 40) + '"';
    var cls = (n.getAttribute('class') || '').trim().split(/\s+/)[0];
    if (cls) d += ' class="' + cls.slice(0, 40) + '"';
    return d + '>';
  }

  // A disabled control, or inside one.
  function disabled() {
    var control = el.closest('button, input, select, textarea, option, optgroup');
    return !!control && control.matches(':disabled');
  }
  // Whether the page marks it disabled some other way: aria-disabled, a
  // disabled attribute, a class "disabled" or "...-disabled" on it or
  // around it.
  function markedDisabled() {
    return disabled() || !!el.closest('[aria-disabled="true"], [disabled], .disabled, [class*="-disabled"]');
  }
  // The point of C.pos, from the top left corner of the element's padding
  // box (inside its border; an element with display:contents has no
  // border, its boxes' bounds stand for it), and that box's size.
  function pointOf(rs) {
    var L = Infinity, T = Infinity, R = -Infinity, B = -Infinity;
    for (var k = 0; k < rs.length; k++) {
      L = Math.min(L, rs[k].left); T = Math.min(T, rs[k].top);
      R = Math.max(R, rs[k].right); B = Math.max(B, rs[k].bottom);
    }
    var bl = 0, bt = 0, br = 0, bb = 0;
    if (getComputedStyle(el).display !== 'contents') {
      var r = el.getBoundingClientRect(), cs = getComputedStyle(el);
      L = r.left; T = r.top; R = r.right; B = r.bottom;
      bl = parseFloat(cs.borderLeftWidth) || 0; bt = parseFloat(cs.borderTopWidth) || 0;
      br = parseFloat(cs.borderRightWidth) || 0; bb = parseFloat(cs.borderBottomWidth) || 0;
    }
    return {x: L + bl + C.pos[0], y: T + bt + C.pos[1], w: R - L - bl - br, h: B - T - bt - bb};
  }
  // Scrolls the element (or C.pos's point in it) as block says.
  function scrollTo(block) {
    if (C.pos) {
      return scrollRect(function() {
        var p = pointOf(boxes(el));
        return {left: p.x - 0.5, right: p.x + 0.5, top: p.y - 0.5, bottom: p.y + 0.5};
      }, block);
    }
    var s = boxed(el);
    if (s) return s.scrollIntoView({block: block, behavior: 'instant'});
    scrollRect(function() { return boxes(el)[0] || el.getBoundingClientRect(); }, block);
  }
  // Where a pointer reaches the element: {at} at the middle of the first
  // visible part of its boxes, or at C.pos's point when that is visible;
  // else {s: why}: 'hidden', 'covered' (by), 'nopointer' (the element
  // takes no pointer events; disabled: the page marks it so).
  function reach(rs) {
    var at = null;
    if (C.pos) {
      var p = pointOf(rs);
      var v = visibleBox({left: p.x - 0.5, top: p.y - 0.5, right: p.x + 0.5, bottom: p.y + 0.5});
      if (!v) return {s: 'hidden-point'};
      at = {x: p.x, y: p.y};
    } else {
      for (var i = 0; i < rs.length && !at; i++) at = visiblePart(rs[i]);
    }
    if (!at) return {s: 'hidden'};
    var hit = null, root = document;
    for (;;) {
      var h = root.elementFromPoint(at.x, at.y);
      if (!h || h === hit) break;
      hit = h;
      if (!h.shadowRoot) break;
      root = h.shadowRoot;
    }
    if (!hit) return {s: 'hidden'};
    var inside = false;
    for (var n = hit; n && !inside; n = parentOf(n)) inside = n === el;
    if (inside) return {at: at};
    if (getComputedStyle(el).pointerEvents === 'none') return {s: 'nopointer', disabled: markedDisabled()};
    return {s: 'covered', by: describe(hit)};
  }

  var rects = boxes(el);
  if (!rects.length && !C.shown) {
    if (C.enabled && disabled()) return {s: 'disabled'};
    return {s: 'ok', x: 0, y: 0, l: 0, t: 0, w: 0, h: 0, sx: scrollX, sy: scrollY, iw: innerWidth, ih: innerHeight};
  }
  if (!rects.length) return {s: 'hidden'};
  if (C.pos) {
    var p0 = pointOf(rects);
    if (C.pos[0] < 0 || C.pos[1] < 0 || C.pos[0] > p0.w || C.pos[1] > p0.h) return {s: 'outside', w: p0.w, h: p0.h};
  }
  if (C.scroll) {
    scrollTo('center');
    rects = boxes(el);
  }
  // A tab in the background draws no frames and the browser holds mouse
  // events for one: the caller brings it to the front first.
  if (C.front && document.hidden) return {s: 'background'};
  if (C.stable) {
    if (animated()) return {s: 'moving'};
    // Kept in brovik's world, for the call that compares: the boxes and
    // the watch for the frame after they were measured.
    var kept = globalThis.brovikMeasured || (globalThis.brovikMeasured = new WeakMap());
    var before = C.since ? kept.get(el) : null;
    if (C.since && !before) return {s: 'moving'};
    if (before) {
      kept.delete(el);
      // No frame in between: nothing says it is still (the caller asks again).
      if (!(await frameCame(before.f))) return {s: 'moving'};
      rects = boxes(el);
      if (!same(before.r, rects) || animated()) return {s: 'moving'};
    } else {
      kept.set(el, {f: watchFrame(), r: rects});
    }
  }
  if (!rects.length) return {s: 'hidden'};
  if (C.enabled && disabled()) return {s: 'disabled'};
  var at = C.pos ? pointOf(rects) : {x: (rects[0].left + rects[0].right) / 2, y: (rects[0].top + rects[0].bottom) / 2};
  if (C.hit) {
    var got = reach(rects);
    // Covered in the middle of the view (a sticky or fixed header, a
    // banner at the foot): the other places a scroll can put it, before
    // telling what covers it.
    var blocks = ['start', 'end', 'nearest'];
    for (var b = 0; got.s === 'covered' && C.scroll && b < blocks.length; b++) {
      scrollTo(blocks[b]);
      var moved = boxes(el);
      var other = moved.length ? reach(moved) : {s: 'hidden'};
      if (other.at) {
        got = other;
        rects = moved;
        // The look that compares finds it where this scroll put it.
        if (C.stable) kept.set(el, {f: watchFrame(), r: moved});
      }
    }
    if (!got.at) return got;
    at = got.at;
  }
  var L = Infinity, T = Infinity, R = -Infinity, B = -Infinity;
  for (var k = 0; k < rects.length; k++) {
    L = Math.min(L, rects[k].left); T = Math.min(T, rects[k].top);
    R = Math.max(R, rects[k].right); B = Math.max(B, rects[k].bottom);
  }
  return {s: 'ok', x: at.x, y: at.y, l: L, t: T, w: R - L, h: B - T, sx: scrollX, sy: scrollY, iw: innerWidth,
          ih: innerHeight};
})JS";

// function(kind, text, index, exact): the elements of the document and
// its open shadow roots, in document order, that `kind` matches to
// `text`: label (a form control one of whose labels, aria-label or
// aria-labelledby texts holds it), placeholder, alt, title (their
// attribute holds it), testid (data-testid is it). "Holds": after
// collapsing white space, a substring in any case; with exact, the whole
// text, case and all. index < 0: how many; else the index-th or null.
inline constexpr std::string_view kFindBy = R"JS(function(kind, text, index, exact) {
  function norm(s) {
    s = String(s).replace(/\s+/g, ' ').trim();
    return exact ? s : s.toLowerCase();
  }
  var want = norm(text);
  function holds(s) { return s != null && (exact ? norm(s) === want : norm(s).indexOf(want) >= 0); }
  function labelled(el) {
    if (holds(el.getAttribute('aria-label'))) return true;
    var ids = el.getAttribute('aria-labelledby');
    if (ids) {
      var root = el.getRootNode();
      var parts = ids.split(/\s+/);
      for (var i = 0; i < parts.length; i++) {
        var l = root.getElementById ? root.getElementById(parts[i]) : null;
        if (l && holds(l.textContent)) return true;
      }
    }
    var labels = el.labels;
    if (labels) {
      for (var j = 0; j < labels.length; j++) {
        if (holds(labels[j].textContent)) return true;
      }
    }
    return false;
  }
  function matches(el) {
    switch (kind) {
      case 'label':
        return /^(INPUT|TEXTAREA|SELECT|BUTTON|METER|OUTPUT|PROGRESS)$/.test(el.tagName) &&
               !(el.tagName === 'INPUT' && el.type === 'hidden') && labelled(el);
      case 'placeholder': return holds(el.getAttribute('placeholder'));
      case 'alt': return holds(el.getAttribute('alt'));
      case 'title': return holds(el.getAttribute('title'));
      case 'testid': return el.getAttribute('data-testid') === text;
    }
    return false;
  }
  var found = [];
  (function walk(root) {
    var walker = document.createTreeWalker(root, NodeFilter.SHOW_ELEMENT);
    for (var n = walker.nextNode(); n; n = walker.nextNode()) {
      if (matches(n)) found.push(n);
      if (n.shadowRoot) walk(n.shadowRoot);
    }
  })(document);
  if (index < 0) return found.length;
  return index < found.length ? found[index] : null;
})JS";

// function(): the element's local name.
inline constexpr std::string_view kLocalName = R"JS(function() { return this.localName; })JS";

// function(P): where a point of the frame this <iframe> element shows
// stands in this document's viewport. P: {x, y, l, t} (the point and the
// element's box's top left corner, in the frame's viewport), scroll
// (bring the point into this document's view first) and hit (the point
// must be visible here and reach this element, not what covers it).
// Answers {s: 'ok', x, y, l, t, sx, sy, iw, ih} (the same in this
// viewport, and its scroll offsets and size), or {s: why}: 'detached',
// 'hidden', 'covered' (by).
inline constexpr std::string_view kFramePoint = R"JS(function(P) {
  var el = this;
  if (!el.isConnected) return {s: 'detached'};
  function parentOf(n) {
    return n.assignedSlot || n.parentElement || (n.parentNode && n.parentNode.host) || null;
  }
  // The frame's viewport: the element's content box.
  function origin() {
    var r = el.getBoundingClientRect(), cs = getComputedStyle(el);
    var pl = parseFloat(cs.paddingLeft) || 0, pt = parseFloat(cs.paddingTop) || 0;
    var pr = parseFloat(cs.paddingRight) || 0, pb = parseFloat(cs.paddingBottom) || 0;
    return {x: r.left + el.clientLeft + pl, y: r.top + el.clientTop + pt,
            w: el.clientWidth - pl - pr, h: el.clientHeight - pt - pb};
  }
  // The part of it that is visible: inside the viewport and inside every
  // ancestor that clips its overflow.
  function visible(o) {
    var L = o.x, T = o.y, R = o.x + o.w, B = o.y + o.h;
    for (var a = parentOf(el); a && a !== document.body && a !== document.documentElement; a = parentOf(a)) {
      var s = getComputedStyle(a);
      var clipX = s.overflowX !== 'visible', clipY = s.overflowY !== 'visible';
      if ((clipX || clipY) && s.display !== 'contents') {
        var b = a.getBoundingClientRect();
        var x0 = b.left + a.clientLeft, y0 = b.top + a.clientTop;
        if (clipX) { L = Math.max(L, x0); R = Math.min(R, x0 + a.clientWidth); }
        if (clipY) { T = Math.max(T, y0); B = Math.min(B, y0 + a.clientHeight); }
      }
    }
    var vv = window.visualViewport;
    var vw = vv ? vv.width : document.documentElement.clientWidth;
    var vh = vv ? vv.height : document.documentElement.clientHeight;
    return {L: Math.max(L, 0), T: Math.max(T, 0), R: Math.min(R, vw), B: Math.min(B, vh)};
  }
  function inside(v, x, y) { return x >= v.L && x < v.R && y >= v.T && y < v.B; }
  function delta(lo, hi, size) {
    if (lo >= 0 && hi <= size) return 0;
    return (lo + hi) / 2 - size / 2;
  }
  // The point brought to the middle of every scrolling box around the
  // element and of the window, where it is out of their view.
  function scrollPoint() {
    function at() { var o = origin(); return {x: o.x + P.x, y: o.y + P.y}; }
    for (var a = parentOf(el); a && a !== document.body && a !== document.documentElement; a = parentOf(a)) {
      var st = getComputedStyle(a);
      var sy = a.scrollHeight > a.clientHeight && st.overflowY !== 'visible';
      var sx = a.scrollWidth > a.clientWidth && st.overflowX !== 'visible';
      if (!sx && !sy) continue;
      var b = a.getBoundingClientRect(), p = at();
      var top = b.top + a.clientTop, left = b.left + a.clientLeft;
      if (sy) a.scrollTop += delta(p.y - top, p.y - top, a.clientHeight);
      if (sx) a.scrollLeft += delta(p.x - left, p.x - left, a.clientWidth);
    }
    var w = at();
    window.scrollBy({left: delta(w.x, w.x, innerWidth), top: delta(w.y, w.y, innerHeight), behavior: 'instant'});
  }
  function describe(n) {
    var d = '<' + n.tagName.toLowerCase();
    if (n.id) d += ' id="' + n.id.slice(0, 40) + '"';
    var cls = (n.getAttribute('class') || '').trim().split(/\s+/)[0];
    if (cls) d += ' class="' + cls.slice(0, 40) + '"';
    return d + '>';
  }
  var o = origin();
  if (P.scroll && !inside(visible(o), o.x + P.x, o.y + P.y)) {
    scrollPoint();
    o = origin();
  }
  var x = o.x + P.x, y = o.y + P.y;
  var out = {s: 'ok', x: x, y: y, l: o.x + P.l, t: o.y + P.t, sx: scrollX, sy: scrollY, iw: innerWidth, ih: innerHeight};
  if (!P.hit) return out;
  if (!inside(visible(o), x, y)) return {s: 'hidden'};
  var hit = document.elementFromPoint(x, y);
  while (hit && hit.shadowRoot) {
    var deeper = hit.shadowRoot.elementFromPoint(x, y);
    if (!deeper || deeper === hit) break;
    hit = deeper;
  }
  if (hit !== el) return {s: 'covered', by: hit ? describe(hit) : '<nada>'};
  return out;
})JS";

}  // namespace brovik
