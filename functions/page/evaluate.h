// Evaluating JavaScript in the page's own world: a caller's expression and
// the page's HTML; the text form of evaluation answers.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "functions/transport/cdp_conn.h"
#include "functions/support/error.h"
#include "functions/support/json_value.h"

namespace brovik {

// The text form of an evaluation's result. A text result is not copied:
// it stays in the decoded answer, which this value keeps.
class EvalText {
 public:
  EvalText() = default;
  static EvalText owned(std::string s);
  static EvalText inDoc(JsonDoc doc, std::string_view text);

  std::string_view str() const { return inDoc_ ? view_ : std::string_view(owned_); }
  bool operator==(std::string_view s) const { return str() == s; }
  // The decoded answer holding the text (empty for an owned text).
  JsonDoc& doc() { return doc_; }

 private:
  bool inDoc_ = false;
  std::string owned_;
  JsonDoc doc_;
  std::string_view view_;
};

// Runs `expression` with Runtime.evaluate (returnByValue, awaitPromise,
// userGesture) and returns its value in the default text form; numbers
// JSON cannot hold and BigInts give their JavaScript text (Infinity, NaN,
// -0, 42n), other valueless results their type ("undefined"). An exception
// gives an error naming what was thrown, without its stack. With a
// deadline, a page that does not answer in time gives an error. conn may
// be null.
// Where a caller's expression runs, when not in the main world of the
// page conn speaks for: a function that runs it elsewhere (a frame's main
// world) and answers as Runtime.evaluate does, with the value itself, or
// with a group a reference to it in that object group.
using EvalIn = std::function<Result<JsonDoc>(std::string_view expression, std::string_view group, Deadline deadline)>;

Result<EvalText> CdpEvaluate(CDPConn* conn, std::string_view expression, Deadline deadline = std::nullopt,
                             const EvalIn& in = {});

// Runs `expression` as CdpEvaluate does and returns its value as the
// page's JSON.stringify writes it (1000000, not 1e+06); none when that
// gives nothing (undefined, a function). Numbers JSON cannot hold and
// BigInts give their JavaScript text as a JSON string ("NaN", "42n").
// Errors are CdpEvaluate's, and the page's own when the value cannot be
// written (a cycle).
Result<std::optional<std::string>> CdpEvaluateJson(CDPConn* conn, std::string_view expression,
                                                   Deadline deadline = std::nullopt, const EvalIn& in = {});

// The browser's line for an exception's details ("Uncaught", "Uncaught
// (in promise)") followed by what was thrown: the first line of its
// description (the stack is left out), or for a primitive without one its
// value. Nothing is added when the line already ends with it.
std::string exceptionText(const JsonValue* details);

// The serialised HTML of the whole document; with `withDoctype` its
// doctype line first, when it has one.
Result<EvalText> CdpGetHTML(CDPConn* conn, bool withDoctype = false, const EvalIn& in = {});

// An evaluation's answer (Runtime.evaluate, Runtime.callFunctionOn): the
// remote object it returned, or the error CdpEvaluate gives for a failed
// command, a thrown exception or an answer without a result.
Result<const JsonValue*> evalResult(const Result<JsonDoc>& reply);

// The same answer in the text form CdpEvaluate returns.
Result<EvalText> evalAnswer(Result<JsonDoc> reply);

}  // namespace brovik
