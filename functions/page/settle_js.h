// What the settle family runs in the page (in brovik's own world) to
// tell when the page has settled after an action.
#pragma once

#include <string_view>

namespace brovik {

// function(), before an action: starts watching the document (every
// change of its tree, attributes and text, in open shadow roots too as
// far as the observer sees them), the navigations it starts
// (navigation's navigate event) and the animation frames asked for from
// the action's first event on (brovik's own checks before it ask for
// some), in this world's globals. A frame's callbacks are numbered by the
// document for every world at once: the number of one asked for and
// given back at once is where the count stood; at each of the action's
// events (seen first, capturing at the window) and at the wait, a count
// past the last one's plus one is a frame someone asked for.
inline constexpr std::string_view kSettleArm = R"JS(function() {
  var S = {changed: false, last: 0, navigating: false};
  // A watch an earlier action left (it failed, or its wait was given up).
  if (window.__brovikSettle) window.__brovikSettle.stop();
  S.observer = new MutationObserver(function() {
    S.changed = true;
    S.last = performance.now();
  });
  S.observer.observe(document, {subtree: true, childList: true, attributes: true, characterData: true});
  S.frames = function() {
    var id = requestAnimationFrame(function() {});
    cancelAnimationFrame(id);
    return id;
  };
  S.frameCount = null;
  S.asked = false;
  S.onEvent = function() { S.counted(); };
  S.counted = function() {
    var n = S.frames();
    if (S.frameCount !== null && n !== S.frameCount + 1) S.asked = true;
    S.frameCount = n;
  };
  // Every event an action's first step can fire first (a pointer coming
  // over its element, a key, text put in), and those after it.
  S.events = ['pointerover', 'mouseover', 'pointermove', 'mousemove', 'pointerdown', 'mousedown', 'focusin',
              'pointerup', 'mouseup', 'click', 'dblclick', 'keydown', 'keypress', 'keyup', 'beforeinput', 'input',
              'change'];
  S.events.forEach(function(type) { window.addEventListener(type, S.onEvent, true); });
  if (window.navigation) {
    S.onNavigate = function() { S.navigating = true; };
    navigation.addEventListener('navigate', S.onNavigate);
  }
  // Ends the watch: the observer and every listener it set.
  S.stop = function() {
    S.observer.disconnect();
    S.events.forEach(function(type) { window.removeEventListener(type, S.onEvent, true); });
    if (S.onNavigate) navigation.removeEventListener('navigate', S.onNavigate);
    if (window.__brovikSettle === S) window.__brovikSettle = null;
  };
  window.__brovikSettle = S;
  return true;
})JS";

// function(): ends the watch kSettleArm started, when one is there (an
// action that failed is not waited for).
inline constexpr std::string_view kSettleStop = R"JS(function() {
  if (window.__brovikSettle) window.__brovikSettle.stop();
})JS";

// function(quiet, cap, frame), after the action: a promise that resolves
// when the page has drawn a frame since the call (a hidden page, which
// draws none: after 16 ms) and, when the document changed since
// kSettleArm, no change has come for `quiet` ms since the last; while a
// navigation it saw started has not replaced the document, it waits for
// that (the call then fails as the document goes). Unless `frame`, a page
// where nothing changed, nothing navigated and no frame was asked for
// since the action's first event resolves without waiting for a frame.
// At the latest after `cap` ms. Resolves to why: "quiet", "cap", or
// "unarmed" in a document that was not watched (a navigation committed).
// The watch ends with it.
inline constexpr std::string_view kSettleWait = R"JS(function(quiet, cap, frame) {
  var S = window.__brovikSettle;
  if (!S) return 'unarmed';
  return new Promise(function(done) {
    var limit = setTimeout(function() { finish('cap'); }, cap);
    function finish(why) {
      clearTimeout(limit);
      S.stop();
      done(why);
    }
    function later() {
      if (document.hidden) setTimeout(check, 16);
      else requestAnimationFrame(check);
    }
    function check() {
      if (!S.navigating && (!S.changed || performance.now() - S.last >= quiet)) return finish('quiet');
      later();
    }
    // Nothing the page did after the action's first event is waiting for
    // a frame (an action whose events the page did not see: not known).
    function still() {
      if (S.frameCount === null) return false;
      S.counted();
      return !S.navigating && !S.changed && !S.asked;
    }
    // The call runs after the action's events were handled (and the
    // microtasks they left): what they left to a frame is known by now,
    // what they left to a task is not waited for (after input the browser
    // puts tasks off until it has drawn, and waiting one would cost the
    // frame this spares).
    if (frame || !still()) return later();
    finish('quiet');
  });
})JS";

}  // namespace brovik
