// A line diff: Myers' shortest edit script, written as unified hunks.

#include "functions/support/line_diff.h"

#include <algorithm>
#include <vector>

#include <fmt/format.h>

namespace brovik {
namespace {

std::vector<std::string_view> splitLines(std::string_view text) {
  std::vector<std::string_view> lines;
  while (!text.empty()) {
    size_t nl = text.find('\n');
    if (nl == std::string_view::npos) {
      lines.push_back(text);
      break;
    }
    lines.push_back(text.substr(0, nl));
    text.remove_prefix(nl + 1);
  }
  return lines;
}

// One step of the edit: a line of both (' '), of before only ('-') or of
// after only ('+').
struct Op {
  char kind;
  std::string_view line;
};

// How many differences the shortest search goes to before it gives up.
constexpr int kMaxEdits = 2000;

// The shortest edit script between a and b (Myers, the forward search
// with each round's furthest points kept for the way back); empty when
// it takes more than kMaxEdits.
bool shortestEdit(const std::vector<std::string_view>& a, const std::vector<std::string_view>& b,
                  std::vector<Op>& out) {
  const int n = static_cast<int>(a.size()), m = static_cast<int>(b.size());
  // rounds[d][k + d]: the furthest x on diagonal k after d edits.
  std::vector<std::vector<int>> rounds;
  std::vector<int> prev;
  for (int d = 0; d <= std::min(n + m, kMaxEdits); d++) {
    std::vector<int> v(2 * d + 1);
    for (int k = -d; k <= d; k += 2) {
      auto at = [&](int kk) { return prev[kk + d - 1]; };
      int x = d == 0 ? 0 : (k == -d || (k != d && at(k - 1) < at(k + 1))) ? at(k + 1) : at(k - 1) + 1;
      int y = x - k;
      while (x < n && y < m && a[x] == b[y]) x++, y++;
      v[k + d] = x;
      if (x >= n && y >= m) {
        rounds.push_back(std::move(v));
        // Back from (n, m) to the start, one round at a time.
        std::vector<Op> rev;
        int cx = n, cy = m;
        for (int e = d; e > 0; e--) {
          const std::vector<int>& p = rounds[e - 1];
          int ck = cx - cy;
          auto pat = [&](int kk) { return p[kk + e - 1]; };
          bool down = ck == -e || (ck != e && pat(ck - 1) < pat(ck + 1));
          int pk = down ? ck + 1 : ck - 1;
          int px = pat(pk), py = px - pk;
          int sx = down ? px : px + 1;
          while (cx > sx) rev.push_back({' ', a[--cx]}), cy--;
          if (down) {
            rev.push_back({'+', b[py]});
          } else {
            rev.push_back({'-', a[px]});
          }
          cx = px;
          cy = py;
        }
        while (cx > 0) rev.push_back({' ', a[--cx]});
        out.assign(rev.rbegin(), rev.rend());
        return true;
      }
    }
    rounds.push_back(v);
    prev = std::move(v);
  }
  return false;
}

}  // namespace

std::string unifiedDiff(std::string_view before, std::string_view after, std::string_view beforeName,
                        std::string_view afterName, int context) {
  std::vector<std::string_view> a = splitLines(before), b = splitLines(after);
  std::vector<Op> ops;
  if (!shortestEdit(a, b, ops)) {
    // Too far apart: the common ends kept, all between replaced.
    size_t pre = 0;
    while (pre < a.size() && pre < b.size() && a[pre] == b[pre]) pre++;
    size_t post = 0;
    while (post < a.size() - pre && post < b.size() - pre && a[a.size() - 1 - post] == b[b.size() - 1 - post]) post++;
    for (size_t i = 0; i < pre; i++) ops.push_back({' ', a[i]});
    for (size_t i = pre; i < a.size() - post; i++) ops.push_back({'-', a[i]});
    for (size_t i = pre; i < b.size() - post; i++) ops.push_back({'+', b[i]});
    for (size_t i = a.size() - post; i < a.size(); i++) ops.push_back({' ', a[i]});
  }
  std::string out;
  const size_t c = static_cast<size_t>(std::max(context, 0));
  size_t i = 0;
  // Line numbers (from 1) in before and after of ops[i].
  std::vector<size_t> la(ops.size() + 1), lb(ops.size() + 1);
  for (size_t k = 0, x = 1, y = 1; k <= ops.size(); k++) {
    la[k] = x;
    lb[k] = y;
    if (k < ops.size()) {
      if (ops[k].kind != '+') x++;
      if (ops[k].kind != '-') y++;
    }
  }
  while (i < ops.size()) {
    if (ops[i].kind == ' ') {
      i++;
      continue;
    }
    // A hunk: from `context` lines before this change to `context` lines
    // after the last change that lies within 2*context of the one before.
    size_t start = i >= c ? i - c : 0;
    while (start < i && ops[start].kind != ' ') start++;
    size_t end = i;
    for (size_t k = i; k < ops.size(); k++) {
      if (ops[k].kind != ' ') {
        end = k + 1;
      } else if (k - end >= 2 * c) {
        break;
      }
    }
    size_t stop = std::min(ops.size(), end + c);
    if (out.empty()) out = fmt::format("--- {}\n+++ {}\n", beforeName, afterName);
    size_t na = 0, nb = 0;
    for (size_t k = start; k < stop; k++) {
      if (ops[k].kind != '+') na++;
      if (ops[k].kind != '-') nb++;
    }
    // An empty side names the line before it, as diff does.
    size_t sa = na ? la[start] : la[start] - 1, sb = nb ? lb[start] : lb[start] - 1;
    out += fmt::format("@@ -{},{} +{},{} @@\n", sa, na, sb, nb);
    for (size_t k = start; k < stop; k++) {
      out += ops[k].kind;
      out += ops[k].line;
      out += '\n';
    }
    i = stop;
  }
  return out;
}

}  // namespace brovik
