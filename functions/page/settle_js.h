// What the settle family runs in the page (in brovik's own world) to
// tell when the page has settled after an action.
#pragma once

#include <string_view>

namespace brovik {

// function(), before an action: starts watching the document (every
// change of its tree, attributes and text, in open shadow roots too as
// far as the observer sees them) and the navigations it starts
// (navigation's navigate event), and when the action's events reach the
// page, in this world's globals.
inline constexpr std::string_view kSettleArm = R"JS(function() {
  var S = {changed: false, last: 0, navigating: false, acted: 0};
  if (window.__brovikSettle) window.__brovikSettle.observer.disconnect();
  S.observer = new MutationObserver(function() {
    S.changed = true;
    S.last = performance.now();
  });
  S.observer.observe(document, {subtree: true, childList: true, attributes: true, characterData: true});
  // When the action's last event reached the page.
  S.events = ['mousemove', 'mouseup', 'click', 'dblclick', 'keydown', 'keyup', 'input', 'change'];
  S.onEvent = function() { S.acted = performance.now(); };
  S.events.forEach(function(type) { window.addEventListener(type, S.onEvent, true); });
  if (window.navigation) {
    S.onNavigate = function() { S.navigating = true; };
    navigation.addEventListener('navigate', S.onNavigate);
  }
  window.__brovikSettle = S;
  return true;
})JS";

// function(quiet, cap), after the action: a promise that resolves when
// the page has drawn a frame since the action's last event (a hidden
// page, which draws none: after 16 ms) and, when the document changed
// since kSettleArm, no change has come for `quiet` ms since the last; while a navigation it saw started
// has not replaced the document, it waits for that (the call then fails
// as the document goes). At the latest after `cap` ms. Resolves to why:
// "quiet", "cap", or "unarmed" in a document that was not watched (a
// navigation committed).
inline constexpr std::string_view kSettleWait = R"JS(function(quiet, cap) {
  var S = window.__brovikSettle;
  if (!S) return 'unarmed';
  return new Promise(function(done) {
    var limit = setTimeout(function() { finish('cap'); }, cap);
    function finish(why) {
      clearTimeout(limit);
      S.observer.disconnect();
      S.events.forEach(function(type) { window.removeEventListener(type, S.onEvent, true); });
      if (S.onNavigate) navigation.removeEventListener('navigate', S.onNavigate);
      window.__brovikSettle = null;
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
    // Nothing changed, and the page has begun a frame since the action's
    // last event (what the action asked for at the next frame has run):
    // settled without waiting for another.
    var frame = document.timeline.currentTime;
    if (!S.navigating && !S.changed && S.acted && frame !== null && frame > S.acted) return finish('quiet');
    later();
  });
})JS";

}  // namespace brovik
