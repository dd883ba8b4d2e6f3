#include "functions/page/find_text.h"

#include <fmt/format.h>

#include "functions/page/evaluate.h"
#include "functions/support/json_writer.h"

namespace brovik {
namespace {

// The search, run in the page as one expression; the payload object goes
// between the two halves. Every rule here is part of what callers get:
// candidates in document order, only elements the user can see (rendered,
// with at least one client rectangle, not visibility:hidden, and never the
// text of scripts, styles, the title and the like), white space runs
// collapsed, innerText before textContent, and the first match none of
// whose element children matches.
constexpr std::string_view kScriptHead = "(function(){var P=";
constexpr std::string_view kScriptTail = R"JS(;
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
})())JS";

bool isSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r'; }

std::string_view trimSpace(std::string_view s) {
  while (!s.empty() && isSpace(s.front())) s.remove_prefix(1);
  while (!s.empty() && isSpace(s.back())) s.remove_suffix(1);
  return s;
}

}  // namespace

Result<std::string> CdpFindByText(CDPConn* conn, std::string_view text, FindByTextOpts opts) {
  if (!conn) return fail("cdp find by text: conexion nula");
  if (text.empty()) return fail("cdp find by text: texto vacio");
  // The texts reach the script as JSON string literals, so the page sees
  // them exactly as given.
  JsonWriter payload;
  payload.beginObject();
  payload.key("text");
  payload.string(text);
  payload.key("tag");
  payload.string(opts.Tag);
  payload.key("exact");
  payload.boolean(opts.Exact);
  payload.key("cs");
  payload.boolean(opts.CaseSensitive);
  payload.endObject();
  std::string script;
  script.reserve(kScriptHead.size() + payload.text().size() + kScriptTail.size());
  script += kScriptHead;
  script += payload.text();
  script += kScriptTail;
  auto found = CdpEvaluate(conn, script);
  if (!found) return fail("cdp find by text: ", found.error());
  std::string_view sel = trimSpace(found->str());
  if (sel.empty() || sel == "<nil>") return std::string();
  return std::string(sel);
}

}  // namespace brovik
