// Recording the page's log from the Runtime and Log domains' events, and
// writing it as text or JSON.

#include "functions/page/console.h"

#include <cmath>

#include <fmt/format.h>

#include "functions/page/console_js.h"
#include "functions/page/evaluate.h"
#include "functions/support/decimal.h"
#include "functions/support/escape.h"
#include "functions/support/json_writer.h"
#include "functions/support/text_form.h"

namespace brovik {

// The event handlers and the ConsoleLog share this through a shared_ptr, so a handler still
// running keeps it alive after the log is gone. Take mu before touching entries, dropped or
// byLevel; startedAt is set before the first handler is registered and only read afterwards.
struct ConsoleLog::State {
  std::mutex mu;
  std::vector<ConsoleEntry> entries;
  size_t dropped = 0;
  // Entries stamped before this (page clock, ms) were logged before the
  // start and are handed over again by the browser when a domain is
  // turned on.
  double startedAt = 0;

  // Every entry recorded, kept or not, by level rank (verbose to error).
  size_t byLevel[4] = {};

  // The order of the checks matters: a replayed entry leaves no trace at all, while one over the
  // limit still counts in byLevel and dropped. The entries kept are the first kMaxEntries, and
  // nothing is removed or moved, so a position taken from count() stays valid for since().
  void add(ConsoleEntry e) {
    std::lock_guard lk(mu);
    if (e.timestamp < startedAt) return;
    // An unknown level ranks -1, which must not reach the array; such an entry is stored but not
    // counted by level.
    if (int rank = consoleLevelRank(e.level); rank >= 0) byLevel[rank]++;
    if (entries.size() >= kMaxEntries) {
      dropped++;
      return;
    }
    entries.push_back(std::move(e));
  }
};

namespace {

// The browser's violation reports, with the thresholds (ms) its own
// developer tools ask for; -1 reports every case.
constexpr std::pair<std::string_view, double> kViolations[] = {
    {"longTask", 200},  {"longLayout", 30}, {"blockedEvent", 100},       {"blockedParser", -1},
    {"handler", 150},   {"recurringHandler", 50}, {"discouragedAPIUse", -1},
};

// The 9e15 limit lies just under 2^53, so each whole number accepted is exact and the conversion
// cannot overflow. NaN, infinities and larger values give 0.
int64_t wholeNumber(double d) {
  if (!std::isfinite(d) || std::fabs(d) > 9e15) return 0;
  return static_cast<int64_t>(d);
}

// One argument (a RemoteObject) as text.
std::string argText(const JsonValue& arg);

// An object's preview: {a: 1, b: "x"} or [1, 2], "…" when cut short.
std::string previewText(const JsonValue& preview) {
  const bool array = jsonStr(&preview, "subtype") == "array";
  std::string out = array ? "[" : "{";
  bool first = true;
  if (const JsonValue* props = preview.find("properties"); props && props->isArray()) {
    for (const JsonValue& p : props->asArray()) {
      if (!first) out += ", ";
      first = false;
      if (!array) {
        out += jsonStr(&p, "name");
        out += ": ";
      }
      // Only strings are quoted and escaped, so the text "1" and the number 1 remain distinct
      // inside a preview.
      std::string_view value = jsonStr(&p, "value");
      if (jsonStr(&p, "type") == "string") {
        appendJsonString(out, value);
      } else {
        out += value;
      }
    }
  }
  // When no property was printed the ellipsis stands alone, as in {…}; otherwise it follows a
  // comma, as in {a: 1, …}.
  if (const JsonValue* more = preview.find("overflow"); more && more->asBool()) out += first ? "…" : ", …";
  out += array ? "]" : "}";
  return out;
}

// The first form that fits wins. Null must be tested before the object case because CDP gives it
// the type "object" with the subtype "null". Values JSON cannot hold, such as NaN or Infinity,
// arrive in unserializableValue.
std::string argText(const JsonValue& arg) {
  std::string_view type = jsonStr(&arg, "type");
  if (type == "string") return std::string(jsonStr(&arg, "value"));
  if (type == "undefined") return "undefined";
  if (jsonStr(&arg, "subtype") == "null") return "null";
  if (std::string_view u = jsonStr(&arg, "unserializableValue"); !u.empty()) return std::string(u);
  if (type == "object") {
    const JsonValue* preview = jsonObj(&arg, "preview");
    std::string_view sub = jsonStr(&arg, "subtype");
    // Only plain objects and arrays use the preview. Other subtypes, such as dates or errors, fall
    // through to the browser's description.
    if (preview && (sub.empty() || sub == "array")) return previewText(*preview);
  }
  if (std::string_view d = jsonStr(&arg, "description"); !d.empty()) return std::string(d);
  if (const JsonValue* v = arg.find("value")) return textForm(*v);
  return std::string(type);
}

// A number argument for %d and %i (whole) or %f.
std::string numberText(const JsonValue& arg, bool whole) {
  const JsonValue* v = arg.find("value");
  // Nothing is converted to a number here: the string "42" under %d prints NaN, whereas Infinity
  // prints as its unserializable text.
  if (!v || !v->isNumber()) {
    std::string_view u = jsonStr(&arg, "unserializableValue");
    return u.empty() ? "NaN" : std::string(u);
  }
  double n = v->asNumber();
  if (whole) n = std::trunc(n);
  // Truncating -0.5 for %d gives negative zero, which is printed as plain 0.
  return formatNumber(n) == "-0" ? "0" : textForm(JsonValue::number(n));
}

// "at f (url:line:col)" for the top frame of a stack trace.
std::string frameText(const JsonValue* trace) {
  const JsonValue* frames = trace ? trace->find("callFrames") : nullptr;
  if (!frames || !frames->isArray() || frames->asArray().empty()) return {};
  const JsonValue& f = frames->asArray().front();
  std::string where = fmt::format("{}:{}:{}", jsonStr(&f, "url"), wholeNumber(jsonNum(&f, "lineNumber")) + 1,
                                  wholeNumber(jsonNum(&f, "columnNumber")) + 1);
  std::string_view fn = jsonStr(&f, "functionName");
  return fn.empty() ? "at " + where : fmt::format("at {} ({})", fn, where);
}

// Where the top frame of a stack trace is.
void topFrame(const JsonValue* trace, ConsoleEntry& e) {
  const JsonValue* frames = trace ? trace->find("callFrames") : nullptr;
  if (!frames || !frames->isArray() || frames->asArray().empty()) return;
  const JsonValue& f = frames->asArray().front();
  e.url = jsonStr(&f, "url");
  e.line = wholeNumber(jsonNum(&f, "lineNumber")) + 1;
}

std::string_view levelOfCall(std::string_view type) {
  if (type == "error" || type == "assert") return "error";
  if (type == "warning") return "warning";
  if (type == "debug") return "verbose";
  return "info";
}

void onConsoleCall(ConsoleLog::State& s, const JsonValue* p) {
  std::string_view type = jsonStr(p, "type");
  // The end of a group has nothing to print, so it makes no entry.
  if (type == "endGroup") return;
  ConsoleEntry e;
  e.level = levelOfCall(type);
  e.source = "console";
  if (const JsonValue* args = p ? p->find("args") : nullptr; args && args->isArray()) {
    e.text = consoleCallText(args->asArray());
  }
  if (type == "assert" && e.text.empty()) e.text = "Assertion failed";
  topFrame(jsonObj(p, "stackTrace"), e);
  e.timestamp = jsonNum(p, "timestamp");
  s.add(std::move(e));
}

void onException(ConsoleLog::State& s, const JsonValue* p) {
  const JsonValue* d = jsonObj(p, "exceptionDetails");
  ConsoleEntry e;
  e.level = "error";
  e.source = "exception";
  e.text = exceptionText(d);
  const JsonValue* trace = jsonObj(d, "stackTrace");
  e.stack = frameText(trace);
  e.url = jsonStr(d, "url");
  // The address and line are taken from the same place: both from the exception details, or both
  // from the top frame when the details name no address.
  if (e.url.empty()) {
    topFrame(trace, e);
  } else {
    e.line = wholeNumber(jsonNum(d, "lineNumber")) + 1;
  }
  e.timestamp = jsonNum(p, "timestamp");
  s.add(std::move(e));
}

void onLogEntry(ConsoleLog::State& s, const JsonValue* p) {
  const JsonValue* entry = jsonObj(p, "entry");
  ConsoleEntry e;
  e.level = jsonStr(entry, "level");
  e.source = jsonStr(entry, "source");
  e.text = jsonStr(entry, "text");
  e.url = jsonStr(entry, "url");
  if (const JsonValue* line = entry ? entry->find("lineNumber") : nullptr; line && line->isNumber()) {
    e.line = wholeNumber(line->asNumber()) + 1;
  } else if (e.url.empty()) {
    topFrame(jsonObj(entry, "stackTrace"), e);
  }
  e.timestamp = jsonNum(entry, "timestamp");
  s.add(std::move(e));
}

}  // namespace

// These ranks are also the indexes of State::byLevel, so a new level needs a larger array and a
// wider loop in atLeast().
int consoleLevelRank(std::string_view level) {
  if (level == "verbose") return 0;
  if (level == "info") return 1;
  if (level == "warning") return 2;
  if (level == "error") return 3;
  return -1;
}

// A leading string is the format; arguments it does not use follow, separated by spaces. For "%s:
// %d%%" with "cart", 2.7 and "x", %s takes "cart", %d takes 2.7 and prints 2, %% prints one sign,
// and the leftover gives "cart: 2% x".
std::string consoleCallText(std::span<const JsonValue> args) {
  std::string out;
  size_t next = 0;
  if (!args.empty() && jsonStr(&args[0], "type") == "string") {
    std::string_view format = jsonStr(&args[0], "value");
    next = 1;
    for (size_t i = 0; i < format.size(); i++) {
      char c = format[i];
      if (c != '%' || i + 1 == format.size()) {
        out += c;
        continue;
      }
      char d = format[i + 1];
      if (d == '%') {
        out += '%';
        i++;
        continue;
      }
      // An unknown letter, or a specifier with no argument left, prints just the percent sign; the
      // next round copies the letter as ordinary text, so "%s" alone stays "%s".
      if (std::string_view("sdifoOc").find(d) == std::string_view::npos || next >= args.size()) {
        out += c;
        continue;
      }
      // The argument is consumed before the letter is examined, so %c uses up its style and later
      // specifiers stay aligned.
      const JsonValue& a = args[next++];
      i++;
      if (d == 's' || d == 'o' || d == 'O') {
        out += argText(a);
      } else if (d == 'd' || d == 'i' || d == 'f') {
        out += numberText(a, d != 'f');
      }
      // %c styles the text: nothing to print.
    }
  }
  for (; next < args.size(); next++) {
    // The test on next keeps the separator after an empty first argument: "" and "a" give " a".
    if (!out.empty() || next > 0) out += ' ';
    out += argText(args[next]);
  }
  return out;
}

// The steps are ordered: read the page clock, register the handlers, then enable the domains, so
// that events sent on enabling already find a handler and a start time to be compared with.
Result<std::unique_ptr<ConsoleLog>> ConsoleLog::start(CDPConn* c) {
  if (!c) return fail("conexion nula");
  std::unique_ptr<ConsoleLog> log(new ConsoleLog());
  log->state_ = std::make_shared<State>();
  // The browser hands the messages it keeps over again when the domains
  // are turned on; the page's clock now tells them apart.
  auto now = CdpEvaluate(c, kPageNow);
  if (!now) return fail("leer el reloj de la pagina: ", now.error());
  auto t = parseDecimal(now->str());
  // An unreadable clock value becomes 0, which lets replayed messages with positive timestamps
  // through instead of failing the start.
  log->state_->startedAt = t.value_or(0);
  auto state = log->state_;
  auto on = [&](const char* method, void (*h)(State&, const JsonValue*)) {
    log->cancel_.push_back(c->OnEvent(method, [state, h](std::string_view, const JsonValue* p) { h(*state, p); }));
  };
  on("Runtime.consoleAPICalled", onConsoleCall);
  on("Runtime.exceptionThrown", onException);
  on("Log.entryAdded", onLogEntry);
  for (const char* method : {"Runtime.enable", "Log.enable"}) {
    // Returning here destroys log, and its destructor takes the registered handlers out again.
    if (auto r = c->sendCDP(method); !r) return std::unexpected(r.error());
  }
  JsonArray config;
  for (const auto& [name, threshold] : kViolations) {
    config.push_back(JsonValue::object({{"name", JsonValue::string(name)}, {"threshold", JsonValue::number(threshold)}}));
  }
  JsonValue params = JsonValue::object({{"config", JsonValue::array(std::move(config))}});
  // The browser delivers violations as Log.entryAdded events, so onLogEntry records them without a
  // handler of their own.
  if (auto r = c->sendCDP("Log.startViolationsReport", &params); !r) return std::unexpected(r.error());
  return log;
}

ConsoleLog::~ConsoleLog() {
  for (auto it = cancel_.rbegin(); it != cancel_.rend(); ++it) (*it)();
}

size_t ConsoleLog::count() const {
  std::lock_guard lk(state_->mu);
  return state_->entries.size();
}

// Returns a copy made under the lock, so the caller can use it while the reader keeps adding. A
// position at or past the end gives an empty list.
std::vector<ConsoleEntry> ConsoleLog::since(size_t from) const {
  std::lock_guard lk(state_->mu);
  if (from >= state_->entries.size()) return {};
  return std::vector<ConsoleEntry>(state_->entries.begin() + static_cast<std::ptrdiff_t>(from), state_->entries.end());
}

// Counts dropped entries too, so the result can exceed count(). "warning" adds ranks 2 and 3; an
// unknown level starts from 0 and adds all four.
size_t ConsoleLog::atLeast(std::string_view level) const {
  const int rank = consoleLevelRank(level);
  std::lock_guard lk(state_->mu);
  size_t n = 0;
  for (int r = rank < 0 ? 0 : rank; r < 4; r++) n += state_->byLevel[r];
  return n;
}

size_t ConsoleLog::dropped() const {
  std::lock_guard lk(state_->mu);
  return state_->dropped;
}

std::string consoleText(std::span<const ConsoleEntry> entries) {
  std::string out;
  for (const ConsoleEntry& e : entries) {
    std::string where = e.url;
    if (!where.empty() && e.line > 0) where += fmt::format(":{}", e.line);
    // The stack is joined on before oneLine runs, so message and stack pass through it as one
    // field.
    std::string text = e.stack.empty() ? e.text : e.text + "\n" + e.stack;
    out += e.level;
    out += '\t';
    out += e.source;
    out += '\t';
    out += where;
    out += '\t';
    out += oneLine(text);
    out += '\n';
  }
  return out;
}

std::string consoleJson(std::span<const ConsoleEntry> entries) {
  JsonWriter w(2);
  w.beginArray();
  for (const ConsoleEntry& e : entries) {
    w.beginObject();
    w.key("level");
    w.string(e.level);
    w.key("source");
    w.string(e.source);
    w.key("text");
    w.string(e.text);
    w.key("url");
    w.string(e.url);
    w.key("line");
    w.integer(e.line);
    // The stack key appears only when there is a stack; the other keys are written for each entry.
    if (!e.stack.empty()) {
      w.key("stack");
      w.string(e.stack);
    }
    w.key("timestamp");
    (void)w.number(e.timestamp);
    w.endObject();
  }
  w.endArray();
  std::string text = w.take();
  text += '\n';
  return text;
}

}  // namespace brovik
