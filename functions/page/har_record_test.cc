// HAR recording from scripted Network events, and the document's text.

#include "functions/page/har_record.h"

#include <gtest/gtest.h>
#include <poll.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <future>
#include <limits>
#include <thread>
#include <algorithm>
#include <atomic>
#include <map>
#include <mutex>

#include <fmt/format.h>

#include "functions/transport/test_peer.h"
#include "functions/support/json_parse.h"
#include "functions/support/json_writer.h"

namespace brovik {
namespace {

using testing::readClientFrame;
using testing::sendAll;
using testing::serverFrame;
using testing::TestPeer;

// Gives null when no session came up, so callers test the pointer before they use it:
// Browser::record turns null into a failed recording, and the tests with a peer of their own
// assert on it.
std::unique_ptr<CDPConn> connectTo(const TestPeer& peer) { return testing::connectSession(peer); }

// Builds one event frame as the browser would send it: a method and params but no id, which is
// what sets it apart from an answer. params is pasted in unquoted, so it must itself be valid
// JSON; the text null is allowed and stands for an event without members.
std::string ev(std::string_view method, std::string_view params) {
  return serverFrame("{\"method\":\"" + std::string(method) + "\",\"params\":" + std::string(params) + "}");
}

// What the fake browsers read from a client frame. A frame that does not parse leaves the id at -1
// and the method empty, so it matches none of the method names that a peer loop compares with.
struct Command {
  int64_t id = -1;
  std::string method;
};

// The id has to go back unchanged in the answer, since the client pairs answers with its waiting
// commands by it. The number is read from JSON and cast to an integer, which is exact for the
// small ids of a test.
Command commandOf(const std::string& frame) {
  auto doc = parseJson(std::string_view(frame));
  if (!doc) return {};
  return {static_cast<int64_t>(jsonNum(&doc->root, "id")), std::string(jsonStr(&doc->root, "method"))};
}

// rest is pasted in right behind the id, so it must begin with a comma. The default makes an empty
// success; a text such as ,"error":{...} makes a refusal with the same function.
std::string answer(int64_t id, std::string_view rest = ",\"result\":{}") {
  return serverFrame("{\"id\":" + std::to_string(id) + std::string(rest) + "}");
}

// A fake browser: it sends `events` (whole frames) just before its answer
// to "Network.enable", so that they are all handled before the recording
// goes on, and answers every other command with an empty result.
struct Browser {
  // Frames simply strung together, in the order the recording is to see them. They go out once per
  // "Network.enable" received, so a test that enabled the domain twice would get them twice.
  std::string events;
  // Swapped for an error member when a test wants the browser to refuse the domain; the events are
  // still sent ahead of it.
  std::string enableRest = ",\"result\":{}";
  // The rest of the answer to "Network.getResponseBody" by request id; an
  // error for the others.
  std::map<std::string, std::string> bodies;
  // Filled by the peer's thread while the recording runs, so tests look at it after record() has
  // returned. A body request is stored with its request id behind a space, as in
  // "Network.getResponseBody text".
  std::vector<std::string> commands;  // methods received, in order
  bool leaveNetworkOn = false;
  // What is done on the connection instead of one CdpHarRecord call.
  std::function<HarRecording(CDPConn*)> use;

  // Starts a peer, connects to it and makes one recording over that connection. One millisecond of
  // settling is enough because the scripted events precede the answer to "Network.enable"; a 0
  // here would mean the default of 1500 milliseconds. When `use` is set it replaces the whole
  // call, and action, settleMs, keep and leaveNetworkOn have no effect unless the test's function
  // applies them itself.
  HarRecording record(HarAction action = {}, int64_t settleMs = 1, HarBodies keep = {}) {
    TestPeer peer([this](int fd) {
      testing::acceptWebSocket(fd);
      for (;;) {
        std::string f = readClientFrame(fd);
        // An empty frame means there is nothing more to read, as after the client has closed;
        // returning ends the peer's side of the session.
        if (f.empty()) return;
        Command c = commandOf(f);
        // Noted before the answer goes out, so a command the client has an answer for is already
        // in the list.
        commands.push_back(c.method);
        if (c.method == "Network.enable") {
          // Events and answer leave in one write with the events in front. The client reads the
          // stream in order, so by the time it sees the answer it has been given every event; the
          // other way round, a one-millisecond settle time could end first.
          sendAll(fd, events + answer(c.id, enableRest));
        } else if (c.method == "Network.getResponseBody") {
          // The body request is parsed a second time because Command keeps just the id and the
          // method. The request id is added to the noted command so that a test can tell which
          // bodies were asked for, and then picks the scripted body.
          auto doc = parseJson(std::string_view(f));
          std::string id(jsonStr(jsonObj(&doc->root, "params"), "requestId"));
          commands.back() += " " + id;
          auto it = bodies.find(id);
          sendAll(fd, answer(c.id, it != bodies.end() ? it->second
                                                      : R"(,"error":{"code":-32000,"message":"No resource with given identifier found"})"));
        } else {
          sendAll(fd, answer(c.id));
        }
      }
    });
    auto conn = connectTo(peer);
    // Without a connection there is no recording to make; the failed status makes the calling
    // test's expectations report it instead of the null pointer being used.
    if (!conn) return {"", fail("no connection")};
    HarRecording r = use ? use(conn.get()) : CdpHarRecord(conn.get(), std::move(action), settleMs, keep, leaveNetworkOn);
    // Closing the connection first makes the peer's read come back empty, so its loop ends before
    // the peer itself goes out of scope.
    conn.reset();
    return r;
  }
};

// Runs fn, ending the program when it has not returned within a minute: a
// session stuck for good cannot be unwound by a failed expectation.
template <class F>
auto within(const char* what, F fn) {
  // The launch policy is spelled out because a deferred task would not start by itself: wait_for
  // would report it as deferred at once, and that would be taken here for a stuck session.
  auto done = std::async(std::launch::async, std::move(fn));
  if (done.wait_for(std::chrono::seconds(60)) != std::future_status::ready) {
    std::fprintf(stderr, "%s did not return: the session is stuck\n", what);
    // Returning or throwing would not help: the destructor of a future made by std::async waits
    // for its task, so the program would hang there for as long as the task does. Aborting ends
    // the run with the name of the stuck step printed.
    std::abort();
  }
  // Hands on the task's result, or rethrows what it threw. It also works for a function without a
  // result, such as the one that closes the connection.
  return done.get();
}

// The reference points into doc, so doc must outlive it. A document without log or entries gives a
// shared empty list, and a test then fails on its size check instead of following a null pointer.
const JsonArray& entriesOf(const JsonDoc& doc) {
  static const JsonArray none;
  const JsonValue* log = jsonObj(&doc.root, "log");
  const JsonValue* e = log ? log->find("entries") : nullptr;
  return e && e->isArray() ? e->asArray() : none;
}

// Compared byte for byte, so the two-space indentation, the order of the members and the lack of a
// final line break are all part of what is tested. An empty list is written as [] on one line.
const std::string kEmptyDocument = R"({
  "log": {
    "version": "1.2",
    "creator": {
      "name": "routelark/cdp_har_record",
      "version": "0.1.0"
    },
    "pages": [],
    "entries": []
  }
})";

// Tests the writer alone, with no browser. The entry is filled by hand with values that do not
// agree with each other, to show that the writer copies them and derives nothing.
TEST(HarDocument, EmptyAndFullEntryTexts) {
  HarLog empty;
  EXPECT_EQ(marshalHarLog(empty).value(), kEmptyDocument);

  // Every key of an entry, each optional one present.
  HarLog log;
  HarEntry e;
  e.StartedDateTime = "2023-11-14T22:13:20Z";
  e.Time = 7;
  // The members are given by position: method, address, version, headers, query, cookies, the two
  // sizes, then the post data. The post data has two empty strings and is still written, because
  // it is present; the cookie's empty path, domain and expiry and its false flags are left out of
  // the text.
  e.Request = {"GET", "u", "HTTP/1.1", {{"a", "b"}}, {{"q", "1"}}, {{"r", "s", {}, {}, {}, false, false}}, -1, -1, HarPostData{"", ""}};
  e.Response.Content = {5, "m", "Ym9keQ==", "base64"};
  // Two cookies for the two extremes: the first has just a name and a value and is written with
  // those two members, the second sets each optional member and gets them all.
  e.Response.Cookies = {{"c", "d", {}, {}, {}, false, false}, {"e", "f", "/", ".h.test", "2015-10-21T07:28:00Z", true, true}};
  // These add up to 6 while Time above is 7; both come out as given, so agreement between them is
  // the recorder's task and not the writer's.
  e.Timings = {1, 2, 3};
  e.ServerIPAddress = "10.0.0.1";
  e.XRequestID = "9";
  e.XError = "x";
  log.Log.Entries.push_back(e);
  EXPECT_EQ(marshalHarLog(log).value(), R"({
  "log": {
    "version": "1.2",
    "creator": {
      "name": "routelark/cdp_har_record",
      "version": "0.1.0"
    },
    "pages": [],
    "entries": [
      {
        "startedDateTime": "2023-11-14T22:13:20Z",
        "time": 7,
        "request": {
          "method": "GET",
          "url": "u",
          "httpVersion": "HTTP/1.1",
          "headers": [
            {
              "name": "a",
              "value": "b"
            }
          ],
          "queryString": [
            {
              "name": "q",
              "value": "1"
            }
          ],
          "cookies": [
            {
              "name": "r",
              "value": "s"
            }
          ],
          "headersSize": -1,
          "bodySize": -1,
          "postData": {
            "mimeType": "",
            "text": ""
          }
        },
        "response": {
          "status": 0,
          "statusText": "",
          "httpVersion": "",
          "headers": [],
          "cookies": [
            {
              "name": "c",
              "value": "d"
            },
            {
              "name": "e",
              "value": "f",
              "path": "/",
              "domain": ".h.test",
              "expires": "2015-10-21T07:28:00Z",
              "httpOnly": true,
              "secure": true
            }
          ],
          "content": {
            "size": 5,
            "mimeType": "m",
            "text": "Ym9keQ==",
            "encoding": "base64"
          },
          "redirectURL": "",
          "headersSize": -1,
          "bodySize": -1
        },
        "cache": {},
        "timings": {
          "send": 1,
          "wait": 2,
          "receive": 3
        },
        "serverIPAddress": "10.0.0.1",
        "_requestId": "9",
        "_error": "x"
      }
    ]
  }
})");

  // JSON has no way to write infinity. Pages takes raw JSON values, so such a number can get in,
  // and the writer then returns an error in place of the whole text instead of a document with a
  // gap.
  HarLog bad;
  bad.Log.Pages.push_back(JsonValue::number(std::numeric_limits<double>::infinity()));
  auto r = marshalHarLog(bad);
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().message(), "json: unsupported value: +Inf");
}

// The smallest run: no action, no events, default bodies. It fixes two things other tests rely on,
// the exact empty document and the pair of commands that surrounds a recording.
TEST(HarRecord, NoEventsGiveTheEmptyDocument) {
  Browser b;
  HarRecording r = b.record();
  EXPECT_TRUE(r.status.has_value()) << r.status.error().message();
  EXPECT_EQ(r.text, kEmptyDocument);
  EXPECT_EQ(b.commands, (std::vector<std::string>{"Network.enable", "Network.disable"}));
}

// One request followed through all its events, compared as a whole text so that a member added,
// lost or moved shows up. The scripted values have deliberate oddities: fractions where integers
// are expected, and header values that are numbers, null or an object.
TEST(HarRecord, OneCompleteExchangeExactly) {
  Browser b;
  b.events =
      ev("Network.requestWillBeSent",
         R"({"requestId":"1000.1","loaderId":"L","request":{"url":"http://127.0.0.1:8080/api?a=1&b=<2>","method":"POST",)"
         R"("headers":{"Content-Type":"application/json","X-Num":5,"X-Null":null,"Accept":"*/*"},)"
         R"("postData":"{\"k\":\"v\"}","hasPostData":true},"timestamp":1.1,"wallTime":1700000000.5,"type":"Fetch"})") +
      ev("Network.responseReceived",
         R"({"requestId":"1000.1","timestamp":1.15,"response":{"url":"http://127.0.0.1:8080/api","status":201.7,)"
         R"("statusText":"Created","headers":{"Content-Type":"application/json","X-Obj":{}},"mimeType":"application/json",)"
         R"("remoteIPAddress":"[::1]","remotePort":8080,"protocol":"h2","encodedDataLength":123.9}})") +
      ev("Network.dataReceived", R"({"requestId":"1000.1","timestamp":1.16,"dataLength":70,"encodedDataLength":0})") +
      ev("Network.dataReceived", R"({"requestId":"1000.1","timestamp":1.17,"dataLength":30,"encodedDataLength":0})") +
      ev("Network.loadingFinished", R"({"requestId":"1000.1","timestamp":1.2,"encodedDataLength":200})");
  HarRecording r = b.record();
  EXPECT_TRUE(r.status.has_value());
  EXPECT_FALSE(r.browserLost);
  EXPECT_EQ(r.text, R"({
  "log": {
    "version": "1.2",
    "creator": {
      "name": "routelark/cdp_har_record",
      "version": "0.1.0"
    },
    "pages": [],
    "entries": [
      {
        "startedDateTime": "2023-11-14T22:13:20.5Z",
        "time": 99,
        "request": {
          "method": "POST",
          "url": "http://127.0.0.1:8080/api?a=1\u0026b=\u003c2\u003e",
          "httpVersion": "HTTP/1.1",
          "headers": [
            {
              "name": "Content-Type",
              "value": "application/json"
            },
            {
              "name": "Accept",
              "value": "*/*"
            }
          ],
          "queryString": [
            {
              "name": "a",
              "value": "1"
            },
            {
              "name": "b",
              "value": "\u003c2\u003e"
            }
          ],
          "cookies": [],
          "headersSize": -1,
          "bodySize": -1,
          "postData": {
            "mimeType": "application/json",
            "text": "{\"k\":\"v\"}"
          }
        },
        "response": {
          "status": 201,
          "statusText": "Created",
          "httpVersion": "h2",
          "headers": [
            {
              "name": "Content-Type",
              "value": "application/json"
            }
          ],
          "cookies": [],
          "content": {
            "size": 100,
            "mimeType": "application/json"
          },
          "redirectURL": "",
          "headersSize": -1,
          "bodySize": -1
        },
        "cache": {},
        "timings": {
          "send": 0,
          "wait": 99,
          "receive": 0
        },
        "serverIPAddress": "::1",
        "_requestId": "1000.1"
      }
    ]
  }
})");
}

// The load fails with no response event at all. The response is still written, with status 0,
// empty strings and sizes of -1, so that readers find the same members in each entry.
TEST(HarRecord, FailureBeforeAnyResponse) {
  Browser b;
  b.events = ev("Network.requestWillBeSent",
                R"({"requestId":"7","request":{"url":"http://127.0.0.1:1/x","method":"GET","headers":{}},)"
                R"("timestamp":10,"wallTime":1700000000})") +
             ev("Network.loadingFailed",
                R"({"requestId":"7","timestamp":10.25,"errorText":"net::ERR_CONNECTION_REFUSED","canceled":false})");
  HarRecording r = b.record();
  // The failure's timestamp ends the request: 10.25 - 10 gives 250 milliseconds, all of it counted
  // as waiting. Without a response no address is known, so "serverIPAddress" is absent instead of
  // empty.
  EXPECT_EQ(r.text, R"({
  "log": {
    "version": "1.2",
    "creator": {
      "name": "routelark/cdp_har_record",
      "version": "0.1.0"
    },
    "pages": [],
    "entries": [
      {
        "startedDateTime": "2023-11-14T22:13:20Z",
        "time": 250,
        "request": {
          "method": "GET",
          "url": "http://127.0.0.1:1/x",
          "httpVersion": "HTTP/1.1",
          "headers": [],
          "queryString": [],
          "cookies": [],
          "headersSize": -1,
          "bodySize": -1
        },
        "response": {
          "status": 0,
          "statusText": "",
          "httpVersion": "",
          "headers": [],
          "cookies": [],
          "content": {
            "size": 0,
            "mimeType": ""
          },
          "redirectURL": "",
          "headersSize": -1,
          "bodySize": -1
        },
        "cache": {},
        "timings": {
          "send": 0,
          "wait": 250,
          "receive": 0
        },
        "_requestId": "7",
        "_error": "net::ERR_CONNECTION_REFUSED"
      }
    ]
  }
})");
}

// Single members of single entries, read back from the text.
TEST(HarRecord, MembersFromEvents) {
  // rest holds further members and so begins with a comma, or is empty for a request with nothing
  // but its id. That makes it easy to test what happens when a timestamp or the request object is
  // missing.
  auto request = [](std::string_view id, std::string_view rest) {
    return ev("Network.requestWillBeSent", "{\"requestId\":\"" + std::string(id) + "\"" + std::string(rest) + "}");
  };
  // Takes the whole response object as JSON text. The event carries no timestamp, so a case that
  // uses it gets its times from the other events.
  auto response = [](std::string_view id, std::string_view resp) {
    return ev("Network.responseReceived",
              "{\"requestId\":\"" + std::string(id) + "\",\"response\":" + std::string(resp) + "}");
  };
  // One row is a script of events for exactly one entry and one value to look up in it. Some of
  // the sums behind the rows: data of 1000 and 24.9 bytes gives a content size of 1024; a header
  // text of 19 bytes in a load of 900 leaves a body of 881; an end at 1.5 for a start at 2 gives
  // -500, not 0. Without the header text or a finished load, the body size stays at -1.
  struct Case {
    std::string name;
    std::string events;
    std::string path;  // members down from the entry, '/'-separated
    std::string want;  // the value as JSON text, "-" for a missing key, or "~" and a part of the text
  } cases[] = {
      {"time truncates", request("1", R"(,"timestamp":1.1)") + ev("Network.loadingFinished", R"({"requestId":"1","timestamp":1.2})"),
       "time", "99"},
      {"wait is the time", request("1", R"(,"timestamp":1.1)") + ev("Network.loadingFinished", R"({"requestId":"1","timestamp":1.2})"),
       "timings/wait", "99"},
      {"no end event", request("1", R"(,"timestamp":1.1)"), "time", "0"},
      {"end without timestamp", request("1", R"(,"timestamp":1.1)") + ev("Network.loadingFinished", R"({"requestId":"1"})"),
       "time", "0"},
      {"request without timestamp", request("1", "") + ev("Network.loadingFinished", R"({"requestId":"1","timestamp":5})"),
       "time", "0"},
      {"end before start is not clamped",
       request("1", R"(,"timestamp":2)") + ev("Network.loadingFinished", R"({"requestId":"1","timestamp":1.5})"), "time",
       "-500"},
      {"absurd timestamps saturate",
       request("1", R"(,"timestamp":1)") + ev("Network.loadingFinished", R"({"requestId":"1","timestamp":1e300})"), "",
       "~\"time\": 9223372036854775807,"},
      {"absurd wall time saturates", request("1", R"(,"wallTime":1e300)"), "", "~\"2262-04-11T23:47:16.854775807Z\""},
      {"half a second", request("1", R"(,"wallTime":1700000000.5)"), "startedDateTime", "\"2023-11-14T22:13:20.5Z\""},
      {"microseconds", request("1", R"(,"wallTime":1700000000.123456)"), "startedDateTime",
       "\"2023-11-14T22:13:20.123456Z\""},
      {"whole second", request("1", R"(,"wallTime":1700000000)"), "startedDateTime", "\"2023-11-14T22:13:20Z\""},
      {"lower-case content-type", request("1", R"(,"request":{"method":"POST","headers":{"content-type":"text/plain"},"postData":"a=1"})"),
       "request/postData", R"({"mimeType":"","text":"a=1"})"},
      {"post data without headers", request("1", R"(,"request":{"method":"POST","postData":"x"})"), "request/postData",
       R"({"mimeType":"","text":"x"})"},
      {"empty post data", request("1", R"(,"request":{"method":"POST","postData":""})"), "request/postData", "-"},
      {"post data not a text", request("1", R"(,"request":{"method":"POST","postData":{"a":1}})"), "request/postData", "-"},
      {"request httpVersion", request("1", R"(,"request":{"method":"GET"})"), "request/httpVersion", "\"HTTP/1.1\""},
      {"h2", request("1", "") + response("1", R"({"protocol":"h2"})"), "response/httpVersion", "\"h2\""},
      {"no protocol", request("1", "") + response("1", R"({"status":200})"), "response/httpVersion", "\"HTTP/1.1\""},
      {"no response", request("1", ""), "response/httpVersion", "\"\""},
      {"headers of other kinds left out",
       request("1", R"(,"request":{"headers":{"A":"1","B":2,"C":true,"D":[],"E":"","F":null}})"), "request/headers",
       R"([{"name":"A","value":"1"},{"name":"E","value":""}])"},
      {"headers not an object", request("1", R"(,"request":{"headers":"A: 1"})"), "request/headers", "[]"},
      {"request not an object", request("1", R"(,"request":"GET /","timestamp":3)"), "request/method", "\"\""},
      {"ipv4 address as is", request("1", "") + response("1", R"({"remoteIPAddress":"127.0.0.1"})"), "serverIPAddress",
       "\"127.0.0.1\""},
      {"ipv6 address without brackets", request("1", "") + response("1", R"({"remoteIPAddress":"[2001:db8::1]"})"),
       "serverIPAddress", "\"2001:db8::1\""},
      {"no address", request("1", "") + response("1", R"({"status":200})"), "serverIPAddress", "-"},
      {"response before request", response("1", R"({"status":204,"statusText":"No Content"})") + request("1", ""),
       "response/status", "204"},
      // A failure the browser gives no text for is still one.
      {"failure text missing", request("1", "") + ev("Network.loadingFailed", R"({"requestId":"1","timestamp":1})"), "_error",
       "\"failed\""},
      {"blocked by the session",
       request("1", "") +
           ev("Network.loadingFailed", R"({"requestId":"1","timestamp":1,"errorText":"","blockedReason":"inspector"})"),
       "_error", "\"blocked:inspector\""},
      {"cancelled", request("1", "") + ev("Network.loadingFailed", R"({"requestId":"1","timestamp":1,"canceled":true})"),
       "_error", "\"canceled\""},
      {"content size is the data received",
       request("1", "") + response("1", R"({"encodedDataLength":1048576.9})") +
           ev("Network.dataReceived", R"({"requestId":"1","dataLength":1000,"encodedDataLength":300})") +
           ev("Network.dataReceived", R"({"requestId":"1","dataLength":24.9})"),
       "response/content/size", "1024"},
      {"no data received", request("1", "") + response("1", R"({"encodedDataLength":500})"), "response/content/size", "0"},
      {"body size without the header text", request("1", "") + response("1", R"({"encodedDataLength":500})") +
           ev("Network.loadingFinished", R"({"requestId":"1","timestamp":1,"encodedDataLength":900})"),
       "response/bodySize", "-1"},
      {"body size from the header text",
       request("1", "") + ev("Network.responseReceivedExtraInfo", R"({"requestId":"1","headers":{},"headersText":"HTTP/1.1 200 OK\r\n\r\n"})") +
           response("1", R"({"encodedDataLength":19})") +
           ev("Network.loadingFinished", R"({"requestId":"1","timestamp":1,"encodedDataLength":900})"),
       "response/bodySize", "881"},
      {"headers size from the header text",
       request("1", "") + ev("Network.responseReceivedExtraInfo", R"({"requestId":"1","headers":{},"headersText":"HTTP/1.1 200 OK\r\n\r\n"})") +
           response("1", "{}"),
       "response/headersSize", "19"},
      {"body size while still loading",
       request("1", "") + ev("Network.responseReceivedExtraInfo", R"({"requestId":"1","headers":{},"headersText":"HTTP/1.1 200 OK\r\n\r\n"})") +
           response("1", R"({"encodedDataLength":19})"),
       "response/bodySize", "-1"},
      {"body size of a failed load",
       request("1", "") + ev("Network.responseReceivedExtraInfo", R"({"requestId":"1","headers":{},"headersText":"HTTP/1.1 200 OK\r\n\r\n"})") +
           response("1", "{}") + ev("Network.loadingFailed", R"({"requestId":"1","timestamp":1,"errorText":"net::ERR_FAILED"})"),
       "response/bodySize", "-1"},
      {"query decoded in order", request("1", R"(,"request":{"url":"http://h/p?b=two%20words&c=x%26y&d=&b=2#f"})"),
       "request/queryString",
       R"([{"name":"b","value":"two words"},{"name":"c","value":"x\u0026y"},{"name":"d","value":""},{"name":"b","value":"2"}])"},
      {"no query", request("1", R"(,"request":{"url":"http://h/p"})"), "request/queryString", "[]"},
      {"repeated headers split", request("1", "") + response("1", R"({"headers":{"X-A":"1\n2","X-B":"3"}})"),
       "response/headers", R"([{"name":"X-A","value":"1"},{"name":"X-A","value":"2"},{"name":"X-B","value":"3"}])"},
      {"content text never written", request("1", "") + response("1", R"({"mimeType":"text/html"})"),
       "response/content/text", "-"},
  };
  for (const auto& c : cases) {
    // A new browser and session for each row, because nearly all rows use request id "1" and would
    // otherwise write into each other's records.
    Browser b;
    b.events = c.events;
    HarRecording r = b.record();
    auto doc = parseJson(std::string_view(r.text));
    ASSERT_TRUE(doc.has_value()) << c.name;
    const JsonArray& list = entriesOf(*doc);
    ASSERT_EQ(list.size(), 1u) << c.name;
    // Looks in the raw text instead of the parsed value. A double cannot hold 9223372036854775807
    // exactly, so a number that has been through a parser is no proof that the time was limited to
    // the largest 64-bit value.
    if (c.want.starts_with('~')) {
      EXPECT_NE(r.text.find(c.want.substr(1)), std::string::npos) << c.name << "\n" << r.text;
      continue;
    }
    const JsonValue* v = &list[0];
    std::string_view path = c.path;
    // Goes down one member per round: for "timings/wait" it finds "timings", then "wait". At the
    // last name slash is npos, so substr takes the rest and the path becomes empty. A missing
    // member makes v null and ends the walk.
    while (v && !path.empty()) {
      size_t slash = path.find('/');
      v = v->find(path.substr(0, slash));
      path = slash == std::string_view::npos ? std::string_view() : path.substr(slash + 1);
    }
    // A null also comes out when a member further up the path is missing, so such a row does not
    // prove that the parent exists.
    if (c.want == "-") {
      EXPECT_EQ(v, nullptr) << c.name;
    } else {
      ASSERT_NE(v, nullptr) << c.name;
      // toJson writes a parsed object compactly and with its names in alphabetical order, unlike
      // the document's own text. The wanted values in these tests are therefore sorted, for
      // example "mimeType" before "text".
      EXPECT_EQ(toJson(*v).value(), c.want) << c.name;
    }
  }
}

// A response revalidated from the cache reaches the page as the cached 200;
// the wire carried a 304 with its own headers and no body. The entry is
// the wire's, with the cached body's size as the content's.
TEST(HarRecord, RevalidatedResponseIsTheWire304) {
  // Used for its length alone, which is 27 + 12 + 19 + 2 = 60 bytes: status line, two headers and
  // the blank line, line ends included. The same text is written out in escaped form in the first
  // case, and the two must be kept alike.
  const std::string text = "HTTP/1.1 304 Not Modified\r\nETag: \"v1\"\r\nContent-Length: 0\r\n\r\n";
  // The two cases differ in whether the browser passes on the header text. Without it the status
  // 304 is still known from the event's statusCode, but the status text is empty and the headers
  // size is -1.
  struct Case {
    std::string name;
    std::string extra;  // the extra-information event's members after the headers
    std::string want;   // the entry's response
  } cases[] = {
      {"http/1.1", R"(,"statusCode":304,"headersText":"HTTP/1.1 304 Not Modified\r\nETag: \"v1\"\r\nContent-Length: 0\r\n\r\n")",
       R"({"bodySize":0,"content":{"mimeType":"text/html","size":1016},"cookies":[],)"
       R"("headers":[{"name":"ETag","value":"\"v1\""},{"name":"Content-Length","value":"0"}],"headersSize":)" +
           std::to_string(text.size()) + R"(,"httpVersion":"HTTP/1.1","redirectURL":"","status":304,)"
           R"("statusText":"Not Modified"})"},
      {"no header text (h2)", R"(,"statusCode":304)",
       R"({"bodySize":0,"content":{"mimeType":"text/html","size":1016},"cookies":[],)"
       R"("headers":[{"name":"ETag","value":"\"v1\""},{"name":"Content-Length","value":"0"}],"headersSize":-1,)"
       R"("httpVersion":"HTTP/1.1","redirectURL":"","status":304,"statusText":""})"},
  };
  for (const auto& c : cases) {
    Browser b;
    // The two response events disagree on purpose: the main one says 200 with a Content-Length of
    // 1016, the extra one 304 with 0. The entry takes status and headers from the extra event, and
    // the type and the 1016 bytes of data from the others. The body size is 0 even though the load
    // reports 72 bytes and 72 - 60 would be 12.
    b.events = ev("Network.requestWillBeSent", R"({"requestId":"1","request":{"method":"GET","url":"http://h/"}})") +
               ev("Network.responseReceivedExtraInfo",
                  R"({"requestId":"1","headers":{"ETag":"\"v1\"","Content-Length":"0"})" + c.extra + "}") +
               ev("Network.responseReceived",
                  R"({"requestId":"1","response":{"status":200,"statusText":"OK","mimeType":"text/html",)"
                  R"("headers":{"ETag":"\"v1\"","Content-Length":"1016"},"encodedDataLength":72}})") +
               ev("Network.dataReceived", R"({"requestId":"1","dataLength":1016,"encodedDataLength":0})") +
               ev("Network.loadingFinished", R"({"requestId":"1","timestamp":1,"encodedDataLength":72})");
    HarRecording r = b.record();
    auto doc = parseJson(std::string_view(r.text));
    ASSERT_TRUE(doc.has_value()) << c.name;
    const JsonArray& list = entriesOf(*doc);
    ASSERT_EQ(list.size(), 1u) << c.name;
    const JsonValue* res = list[0].find("response");
    ASSERT_NE(res, nullptr) << c.name;
    // The complete response is compared, so a header or status text left over from the cached 200
    // would be noticed too.
    EXPECT_EQ(toJson(*res).value(), c.want) << c.name;
  }
}

// Mixes events that must leave no entry with four proper requests. An id has to be a non-empty
// string: the number 5 and the empty string are both refused, although each comes with a request
// object.
TEST(HarRecord, WhichRecordsBecomeEntries) {
  Browser b;
  b.events =
      // Only a response: no entry; the end events find its record but
      // still make no entry of it.
      ev("Network.responseReceived", R"({"requestId":"orphan","response":{"status":200}})") +
      ev("Network.loadingFinished", R"({"requestId":"orphan","timestamp":3})") +
      // End events for unknown ids and events without ids are dropped.
      ev("Network.loadingFinished", R"({"requestId":"ghost","timestamp":3})") +
      ev("Network.loadingFailed", R"({"requestId":"ghost2","timestamp":3,"errorText":"x"})") +
      ev("Network.requestWillBeSent", R"({"requestId":"","request":{"url":"http://empty/"}})") +
      ev("Network.requestWillBeSent", R"({"requestId":5,"request":{"url":"http://number/"}})") +
      ev("Network.responseReceived", R"({"response":{"status":200}})") + ev("Network.requestWillBeSent", "null") +
      ev("Network.loadingFinished", R"({"requestId":"","timestamp":3})") +
      // Ordered by the start of the request, then by id.
      ev("Network.requestWillBeSent", R"({"requestId":"B","timestamp":2,"request":{"url":"http://b/"}})") +
      ev("Network.requestWillBeSent", R"({"requestId":"C","timestamp":1,"request":{"url":"http://c/"}})") +
      ev("Network.requestWillBeSent", R"({"requestId":"A","timestamp":1,"request":{"url":"http://a/"}})") +
      ev("Network.requestWillBeSent", R"({"requestId":"D","request":{"url":"http://d/"}})");
  HarRecording r = b.record();
  auto doc = parseJson(std::string_view(r.text));
  ASSERT_TRUE(doc.has_value());
  std::vector<std::string> got;
  for (const JsonValue& e : entriesOf(*doc)) got.push_back(std::string(jsonStr(&e, "_requestId")));
  // D has no timestamp and sorts ahead of the others. A and C start together at 1 and are put in
  // order by their ids, although C was sent first; B starts at 2 and comes last.
  EXPECT_EQ(got, (std::vector<std::string>{"D", "A", "C", "B"}));
}

// A recorder kept for a whole session: each recording from it lists
// everything since its start and leaves the records (and the Network
// domain) for the next; past its limit requests are counted, not kept. A
// request a route matches is the route's answer, marked with "_routed".
TEST(HarRecord, SessionRecorderKeepsItsRecordsUpToItsLimit) {
  Browser b;
  // A complete exchange of three events that ends one second after it starts. The doubled braces
  // are format's way of writing a single one.
  auto req = [](std::string_view id, std::string_view url, double ts) {
    return ev("Network.requestWillBeSent", fmt::format(R"({{"requestId":"{}","timestamp":{},"request":{{"url":"{}"}}}})", id, ts, url)) +
           ev("Network.responseReceived", fmt::format(R"({{"requestId":"{}","timestamp":{},"response":{{"status":200,"mimeType":"text/html","headers":{{"Server":"x"}}}}}})", id, ts)) +
           ev("Network.loadingFinished", fmt::format(R"({{"requestId":"{}","timestamp":{},"encodedDataLength":100}})", id, ts + 1));
  };
  // Three requests against a limit of two, so the third goes over it. The last event is extra
  // information for an id that has no request; it must not make an entry, nor be counted as
  // dropped.
  b.events = req("1", "http://a/", 1) + req("2", "http://a/api/x", 2) + req("3", "http://a/late", 3) +
             ev("Network.responseReceivedExtraInfo", R"({"requestId":"4","headers":{"a":"b"}})");
  Route route{"*/api/*", 201, "application/x-mock", "/tmp/mock.json", std::make_shared<const std::string>("abcde")};
  std::vector<std::string> texts;
  size_t dropped = 0;
  // The recorder has to live across two recordings on the same connection, which a single
  // CdpHarRecord call cannot show. Capturing by reference is fine because record() runs the
  // function before it returns.
  b.use = [&](CDPConn* c) {
    auto rec = HarRecorder::start(c, HarBodies{}.max, 2);
    if (!rec) return HarRecording{"", std::unexpected(rec.error())};
    HarRecording last;
    for (int i = 0; i < 2; i++) {
      // The last argument makes the recording read the recorder's table instead of starting one of
      // its own. The flag before the routes is false, so it is the recorder that keeps the domain
      // on here.
      last = CdpHarRecord(c, {}, 1, {}, false, std::span(&route, 1), rec->get());
      texts.push_back(last.text);
    }
    // Must be read inside this function, since the recorder is destroyed when it returns.
    dropped = (*rec)->dropped();
    return last;
  };
  HarRecording r = b.record();
  ASSERT_TRUE(r.status) << r.status.error().message();
  ASSERT_EQ(texts.size(), 2u);
  // Equal texts show that making a document changes nothing in the records, neither using them up
  // nor applying the route a second time.
  EXPECT_EQ(texts[0], texts[1]);
  EXPECT_EQ(dropped, 1u);
  // Only the recorder's own enable: no recording turned the domain off.
  EXPECT_EQ(std::count(b.commands.begin(), b.commands.end(), "Network.disable"), 0);
  auto doc = parseJson(std::string_view(texts[1]));
  ASSERT_TRUE(doc.has_value());
  const JsonArray& entries = entriesOf(*doc);
  ASSERT_EQ(entries.size(), 2u);
  EXPECT_EQ(entries[0].find("_routed"), nullptr);
  const JsonValue* res = jsonObj(&entries[1], "response");
  EXPECT_EQ(jsonNum(res, "status"), 201);
  // The route's single header takes the place of the browser's "Server", and the sizes are the
  // file's 5 bytes instead of the 100 the load reported.
  EXPECT_EQ(toJson(*res->find("headers")).value(), R"([{"name":"Content-Type","value":"application/x-mock"}])");
  EXPECT_EQ(jsonNum(res, "bodySize"), 5);
  EXPECT_EQ(jsonNum(jsonObj(res, "content"), "size"), 5);
  EXPECT_EQ(jsonStr(jsonObj(&entries[1], "_routed"), "route"), "*/api/*");
  EXPECT_EQ(jsonStr(jsonObj(&entries[1], "_routed"), "file"), "/tmp/mock.json");
}

// A chain /a -301-> /b -302-> /c under one request id, its main events
// and its extra-information events in the order given.
struct ChainEvents {
  // Kept apart so that a test can interleave them as it likes. main[0] to main[2] are the three
  // requests, main[3] to main[5] the final response, data and end. extra holds a sent and a
  // received event for each hop, so indexes 0 and 1 belong to /a, 2 and 3 to /b, 4 and 5 to /c.
  std::vector<std::string> main, extra;
  ChainEvents() {
    // ts serves as the timestamp and is added to the wall time too, so the request at 1 starts at
    // 22:13:21. rest is where a redirected request carries the "redirectResponse", which is the
    // answer to the hop before it and not to itself.
    auto req = [](std::string_view url, std::string_view method, std::string_view post, std::string_view rest,
                  double ts) {
      return ev("Network.requestWillBeSent",
                R"({"requestId":"R","request":{"url":")" + std::string(url) + R"(","method":")" +
                    std::string(method) + R"(","headers":{"Content-Type":"text/plain"})" +
                    (post.empty() ? "" : R"(,"postData":")" + std::string(post) + "\"") + R"(},"timestamp":)" +
                    std::to_string(ts) + ",\"wallTime\":" + std::to_string(1700000000 + ts) + std::string(rest) + "}");
    };
    main = {
        req("http://h/a", "POST", "x=1", "", 1),
        req("http://h/b", "GET", "",
            R"(,"redirectResponse":{"status":301,"statusText":"Moved Permanently","protocol":"http/1.1",)"
            R"("headers":{"Location":"/b"},"mimeType":"text/plain","remoteIPAddress":"127.0.0.1","encodedDataLength":60})",
            2),
        req("http://h/c", "GET", "",
            R"(,"redirectResponse":{"status":302,"statusText":"Found","headers":{},"encodedDataLength":40})", 3),
        ev("Network.responseReceived",
           R"({"requestId":"R","timestamp":3.5,"response":{"status":200,"statusText":"OK","headers":{"A":"main"},)"
           R"("mimeType":"text/html"}})"),
        ev("Network.dataReceived", R"({"requestId":"R","dataLength":10})"),
        ev("Network.loadingFinished", R"({"requestId":"R","timestamp":4.5,"encodedDataLength":110})"),
    };
    auto sent = [](std::string_view hdrs) {
      return ev("Network.requestWillBeSentExtraInfo", R"({"requestId":"R","headers":)" + std::string(hdrs) + "}");
    };
    // The header text is filler, as its length is all that matters here: 50, 40 and 100 bytes for
    // the three hops. The statusCode of 0 must not replace the status that the main events give.
    auto got = [](std::string_view hdrs, std::string_view text) {
      return ev("Network.responseReceivedExtraInfo", R"({"requestId":"R","statusCode":0,"headers":)" +
                                                         std::string(hdrs) + R"(,"headersText":")" + std::string(text) +
                                                         "\"}");
    };
    extra = {
        sent(R"({"Host":"h","Content-Type":"text/plain"})"),
        got(R"({"Location":"/b","Content-Length":"0"})", std::string(50, 'x')),
        sent(R"({"Host":"h","Cookie":"k=1"})"),
        got(R"({"Content-Length":"0"})", std::string(40, 'x')),
        sent(R"({"Host":"h","Cookie":"k=1"})"),
        got(R"({"A":"wire","Set-Cookie":"s=2"})", std::string(100, 'x')),
    };
  }
};

// The extra events carry nothing but the shared id "R", so the recorder has to match them to the
// hops by their order: the second one sent belongs to the second request. The three arrangements
// must give the same three entries.
TEST(HarRecord, RedirectHopsAreEntriesOfTheirOwn) {
  ChainEvents chain;
  const auto& m = chain.main;
  const auto& x = chain.extra;
  struct Case {
    std::string name;
    std::string events;
  } cases[] = {
      // As the browser sends them: each extra event close behind its own.
      {"interleaved", m[0] + x[0] + x[1] + m[1] + x[2] + x[3] + m[2] + x[4] + x[5] + m[3] + m[4] + m[5]},
      {"extra information first", x[0] + x[1] + x[2] + x[3] + x[4] + x[5] + m[0] + m[1] + m[2] + m[3] + m[4] + m[5]},
      {"extra information last", m[0] + m[1] + m[2] + m[3] + m[4] + m[5] + x[0] + x[1] + x[2] + x[3] + x[4] + x[5]},
  };
  for (const auto& c : cases) {
    Browser b;
    b.events = c.events;
    HarRecording r = b.record();
    auto doc = parseJson(std::string_view(r.text));
    ASSERT_TRUE(doc.has_value()) << c.name;
    const JsonArray& list = entriesOf(*doc);
    ASSERT_EQ(list.size(), 3u) << c.name << "\n" << r.text;
    // A hop ends where the next request starts, so /a takes from 1 to 2, 1000 milliseconds, and /c
    // from 3 to 4.5. The body sizes are the encoded length less the header text: 60 - 50 = 10, 40
    // - 40 = 0 and 110 - 100 = 10. The 10 bytes of data belong to the last hop alone.
    struct Want {
      std::string url, method, started;
      int64_t time;
      int64_t status;
      std::string redirect, reqHeaders, respHeaders, cookies, post;
      int64_t headersSize, bodySize, size;
    } want[] = {
        {"http://h/a", "POST", "2023-11-14T22:13:21Z", 1000, 301, "/b",
         R"([{"name":"Host","value":"h"},{"name":"Content-Type","value":"text/plain"}])",
         R"([{"name":"Location","value":"/b"},{"name":"Content-Length","value":"0"}])", "[]",
         R"({"mimeType":"text/plain","text":"x=1"})", 50, 10, 0},
        // A hop without a Location header points to the next request.
        {"http://h/b", "GET", "2023-11-14T22:13:22Z", 1000, 302, "http://h/c",
         R"([{"name":"Host","value":"h"},{"name":"Cookie","value":"k=1"}])", R"([{"name":"Content-Length","value":"0"}])",
         R"([{"name":"k","value":"1"}])", "-", 40, 0, 0},
        {"http://h/c", "GET", "2023-11-14T22:13:23Z", 1500, 200, "",
         R"([{"name":"Host","value":"h"},{"name":"Cookie","value":"k=1"}])",
         R"([{"name":"A","value":"wire"},{"name":"Set-Cookie","value":"s=2"}])", R"([{"name":"k","value":"1"}])", "-",
         100, 10, 10},
    };
    for (size_t i = 0; i < 3; i++) {
      const JsonValue* e = &list[i];
      const JsonValue* req = jsonObj(e, "request");
      const JsonValue* res = jsonObj(e, "response");
      const Want& w = want[i];
      // Adds the arrangement and the entry's index to any failure below; the expectations are the
      // same lines for all nine entries.
      SCOPED_TRACE(c.name + " entry " + std::to_string(i));
      EXPECT_EQ(jsonStr(e, "_requestId"), "R");
      EXPECT_EQ(jsonStr(req, "url"), w.url);
      EXPECT_EQ(jsonStr(req, "method"), w.method);
      EXPECT_EQ(jsonStr(e, "startedDateTime"), w.started);
      EXPECT_EQ(jsonNum(e, "time"), w.time);
      EXPECT_EQ(jsonNum(res, "status"), w.status);
      EXPECT_EQ(jsonStr(res, "redirectURL"), w.redirect);
      // Host occurs in the extra events and not in the main ones, so this shows that the wire's
      // headers win. For the last response it is "A": "wire" against "main" that tells them apart.
      EXPECT_EQ(toJson(*req->find("headers")).value(), w.reqHeaders);
      EXPECT_EQ(toJson(*res->find("headers")).value(), w.respHeaders);
      EXPECT_EQ(toJson(*req->find("cookies")).value(), w.cookies);
      const JsonValue* post = req->find("postData");
      EXPECT_EQ(post ? toJson(*post).value() : "-", w.post);
      EXPECT_EQ(jsonNum(res, "headersSize"), w.headersSize);
      EXPECT_EQ(jsonNum(res, "bodySize"), w.bodySize);
      EXPECT_EQ(jsonNum(jsonObj(res, "content"), "size"), w.size);
    }
  }
}

TEST(HarRecord, CookiesFromTheWireHeaders) {
  Browser b;
  // The cookies stand in the extra events, so they would be missing if the recorder read the plain
  // request and response headers. The browser joins repeated Set-Cookie headers with line breaks;
  // four of them come here as one value.
  b.events =
      ev("Network.requestWillBeSent",
         R"({"requestId":"1","request":{"url":"http://h/","method":"GET","headers":{"Accept":"*/*"}},)"
         R"("timestamp":1,"wallTime":1700000000})") +
      ev("Network.requestWillBeSentExtraInfo",
         R"({"requestId":"1","headers":{"Accept":"*/*","Cookie":"a=1; b=x%20y; nameless"}})") +
      ev("Network.responseReceivedExtraInfo",
         R"({"requestId":"1","headers":{"Set-Cookie":"s=1; Path=/; HttpOnly\nt=2; Domain=h.test; Max-Age=60; Secure\n)"
         R"(u=3; expires=Wed, 21 Oct 2015 07:28:00 GMT; SameSite=Lax\n=; Path=/"}})") +
      ev("Network.responseReceived",
         R"({"requestId":"1","timestamp":1.5,"response":{"status":200,"headers":{"Content-Type":"text/html"}}})");
  HarRecording r = b.record();
  auto doc = parseJson(std::string_view(r.text));
  ASSERT_TRUE(doc.has_value());
  ASSERT_EQ(entriesOf(*doc).size(), 1u);
  const JsonValue* e = &entriesOf(*doc)[0];
  const JsonValue* req = jsonObj(e, "request");
  const JsonValue* res = jsonObj(e, "response");
  // Cookie values are kept as sent: x%20y is not decoded, unlike the values of a query string. A
  // piece without an equals sign becomes the value of a cookie with an empty name.
  EXPECT_EQ(toJson(*req->find("cookies")).value(),
            R"([{"name":"a","value":"1"},{"name":"b","value":"x%20y"},{"name":"","value":"nameless"}])");
  // All four headers are listed, the last one included, although with neither a name nor a value
  // it makes no cookie below.
  EXPECT_EQ(toJson(*res->find("headers")).value(),
            R"([{"name":"Set-Cookie","value":"s=1; Path=/; HttpOnly"},)"
            R"({"name":"Set-Cookie","value":"t=2; Domain=h.test; Max-Age=60; Secure"},)"
            R"({"name":"Set-Cookie","value":"u=3; expires=Wed, 21 Oct 2015 07:28:00 GMT; SameSite=Lax"},)"
            R"({"name":"Set-Cookie","value":"=; Path=/"}])");
  // Max-Age counts from the response, half a second after the request.
  EXPECT_EQ(toJson(*res->find("cookies")).value(),
            R"([{"httpOnly":true,"name":"s","path":"/","value":"1"},)"
            R"({"domain":"h.test","expires":"2023-11-14T22:14:20Z","name":"t","secure":true,"value":"2"},)"
            R"({"expires":"2015-10-21T07:28:00Z","name":"u","value":"3"}])");
  // No header text from the browser: the size is not known.
  EXPECT_EQ(jsonNum(res, "headersSize"), -1);
}

TEST(HarRecord, BodiesOnRequest) {
  // end is "finished", "failed" or empty for a load still under way. With a dataLength of 0 no
  // data event is sent at all, so the recorder knows no size beforehand and cannot rule the body
  // out by it.
  auto exchange = [](std::string_view id, std::string_view end, int64_t dataLength) {
    std::string s = ev("Network.requestWillBeSent", R"({"requestId":")" + std::string(id) +
                                                        R"(","request":{"url":"http://h/)" + std::string(id) +
                                                        R"("},"timestamp":1})") +
                    ev("Network.responseReceived", R"({"requestId":")" + std::string(id) + R"(","response":{"status":200}})");
    if (dataLength > 0) {
      s += ev("Network.dataReceived",
              R"({"requestId":")" + std::string(id) + R"(","dataLength":)" + std::to_string(dataLength) + "}");
    }
    if (end == "finished") s += ev("Network.loadingFinished", R"({"requestId":")" + std::string(id) + R"(","timestamp":2})");
    if (end == "failed") {
      s += ev("Network.loadingFailed", R"({"requestId":")" + std::string(id) + R"(","timestamp":2,"errorText":"x"})");
    }
    return s;
  };
  Browser b;
  // The limit below is 10 bytes. "announced" has already received 11 and need not be asked for;
  // "exact" and "large" show the border from the reply itself, with 10 and 11 bytes; "gone" has no
  // scripted body and gets the browser's error.
  b.events = exchange("text", "finished", 6) + exchange("image", "finished", 0) + exchange("exact", "finished", 0) +
             exchange("large", "finished", 0) + exchange("gone", "finished", 0) + exchange("announced", "finished", 11) +
             exchange("pending", "", 0) + exchange("failed", "failed", 0);
  b.bodies = {
      {"text", R"(,"result":{"body":"h\u00e9llo","base64Encoded":false})"},
      {"image", R"(,"result":{"body":"iVBORw0=","base64Encoded":true})"},  // 5 bytes
      {"exact", R"(,"result":{"body":"0123456789","base64Encoded":false})"},
      {"large", R"(,"result":{"body":"0123456789a","base64Encoded":false})"},
      {"announced", R"(,"result":{"body":"never asked","base64Encoded":false})"},
  };
  HarRecording r = b.record({}, 1, HarBodies{true, 10});
  EXPECT_TRUE(r.status.has_value());
  auto doc = parseJson(std::string_view(r.text));
  ASSERT_TRUE(doc.has_value());
  std::map<std::string, std::string> contents;
  for (const JsonValue& e : entriesOf(*doc)) {
    contents[std::string(jsonStr(&e, "_requestId"))] = toJson(*jsonObj(jsonObj(&e, "response"), "content")).value();
  }
  // "text" counts 6 because é takes two bytes in UTF-8. A body that proves too long keeps its
  // size, 11, but not its text. The failed fetch of "gone" leaves that one entry without text and
  // does not spoil the recording, whose status was checked above.
  EXPECT_EQ(contents, (std::map<std::string, std::string>{
                          {"text", R"({"mimeType":"","size":6,"text":"héllo"})"},
                          {"image", R"({"encoding":"base64","mimeType":"","size":5,"text":"iVBORw0="})"},
                          {"exact", R"({"mimeType":"","size":10,"text":"0123456789"})"},
                          {"large", R"({"mimeType":"","size":11})"},
                          {"gone", R"({"mimeType":"","size":0})"},
                          {"announced", R"({"mimeType":"","size":11})"},
                          {"pending", R"({"mimeType":"","size":0})"},
                          {"failed", R"({"mimeType":"","size":0})"},
                      }));
  // Only the finished loads that may fit are asked for, after the
  // recording and before the domain is turned off.
  std::vector<std::string> asked(b.commands.begin() + 1, b.commands.end() - 1);
  std::sort(asked.begin(), asked.end());
  EXPECT_EQ(asked, (std::vector<std::string>{"Network.getResponseBody exact", "Network.getResponseBody gone",
                                             "Network.getResponseBody image", "Network.getResponseBody large",
                                             "Network.getResponseBody text"}));
  EXPECT_EQ(b.commands.front(), "Network.enable");
  EXPECT_EQ(b.commands.back(), "Network.disable");

  // Without bodies nothing is asked for.
  Browser plain;
  plain.events = exchange("text", "finished", 6);
  // The body is there for the asking, so its absence from the document comes from the default
  // options and not from a browser that has none.
  plain.bodies = b.bodies;
  HarRecording p = plain.record();
  EXPECT_EQ(plain.commands, (std::vector<std::string>{"Network.enable", "Network.disable"}));
  EXPECT_EQ(p.text.find("\"text\": \"h"), std::string::npos);
}

// The browser goes away: what was recorded is handed back, marked lost.
TEST(HarRecord, BrowserLost) {
  const std::string request =
      ev("Network.requestWillBeSent", R"({"requestId":"1","request":{"url":"http://h/"},"timestamp":1})");
  // The three points at which the connection can go: before the domain is on, while the action
  // waits for its answer, and after the action has succeeded.
  enum class When { enable, action, settle };
  for (When when : {When::enable, When::action, When::settle}) {
    TestPeer peer([&](int fd) {
      testing::acceptWebSocket(fd);
      for (;;) {
        std::string f = readClientFrame(fd);
        if (f.empty()) return;
        Command c = commandOf(f);
        if (c.method == "Network.enable") {
          // Leaves before the request event is sent, so there is nothing recorded and the document
          // must be the empty one. In the other two cases the event has gone out ahead of the
          // answer and must appear.
          if (when == When::enable) return;
          sendAll(fd, request + answer(c.id));
        } else if (c.method == "Page.navigate") {
          if (when == When::action) return;
          sendAll(fd, answer(c.id));
          return;  // gone during the settle time
        } else {
          sendAll(fd, answer(c.id));
        }
      }
    });
    auto conn = connectTo(peer);
    ASSERT_TRUE(conn);
    // Passes the command's error on unchanged, so that the message checked below shows what the
    // recorder itself puts in front of it.
    HarAction navigate = [&]() -> Status {
      auto res = conn->sendCDP("Page.navigate");
      if (!res) return std::unexpected(res.error());
      return {};
    };
    // Run under a time limit because a wait for an answer that can no longer come is the likely
    // way for this to go wrong. Bodies are asked for, but the request has no end event, so the
    // next command after the settle time is "Network.disable".
    HarRecording r = within("CdpHarRecord", [&] { return CdpHarRecord(conn.get(), navigate, 300, HarBodies{true, 1048576}); });
    conn.reset();
    EXPECT_TRUE(r.browserLost);
    ASSERT_FALSE(r.status.has_value());
    const std::string& msg = r.status.error().message();
    auto doc = parseJson(std::string_view(r.text));
    ASSERT_TRUE(doc.has_value()) << r.text;
    // The text before the error names the step that noticed the loss. In the settle case the
    // action went well, so it shows up when the domain is turned off. The messages are compared by
    // their beginnings, as the rest describes how the connection broke.
    switch (when) {
      case When::enable:
        EXPECT_EQ(r.text, kEmptyDocument);
        EXPECT_TRUE(msg.starts_with("cdp har record: Network.enable: cdp Network.enable: error 0: ")) << msg;
        break;
      case When::action:
        EXPECT_EQ(entriesOf(*doc).size(), 1u);
        EXPECT_TRUE(msg.starts_with("cdp har record: action: cdp Page.navigate: error 0: ")) << msg;
        break;
      case When::settle:
        EXPECT_EQ(entriesOf(*doc).size(), 1u);
        EXPECT_TRUE(msg.starts_with("cdp har record: conexion perdida: cdp Network.disable: error 0: ")) << msg;
        break;
    }
  }
}

// Nanoseconds since the epoch of an RFC 3339 UTC text, or -1.
int64_t parseStart(std::string_view s) {
  std::tm tm{};
  int consumed = 0;
  std::string text(s);
  // %n stores how many characters were read and does not add to the result, hence 6 for the six
  // numbers. It is reached after the seconds have been read, so consumed points at the fraction or
  // at the Z.
  if (std::sscanf(text.c_str(), "%4d-%2d-%2dT%2d:%2d:%2d%n", &tm.tm_year, &tm.tm_mon, &tm.tm_mday, &tm.tm_hour,
                  &tm.tm_min, &tm.tm_sec, &consumed) != 6) {
    return -1;
  }
  // A tm counts years from 1900 and months from 0, so 2023 and 11 are stored as 123 and 10.
  tm.tm_year -= 1900;
  tm.tm_mon -= 1;
  int64_t nanos = 0;
  size_t i = static_cast<size_t>(consumed);
  if (i < text.size() && text[i] == '.') {
    // The first digit after the point is worth 100000000 nanoseconds, so ".5" gives 500000000 and
    // ".05" gives 50000000. After nine digits scale has become 0 and further ones add nothing.
    int64_t scale = 100000000;
    for (i++; i < text.size() && text[i] >= '0' && text[i] <= '9'; i++, scale /= 10) nanos += (text[i] - '0') * scale;
  }
  if (i + 1 != text.size() || text[i] != 'Z') return -1;
  // timegm reads the fields as UTC; mktime would apply the machine's time zone and shift the
  // result by its offset.
  return static_cast<int64_t>(timegm(&tm)) * 1000000000 + nanos;
}

// A missing wall time, 0, a negative one and one given as a string are all treated as unknown. The
// start must then lie between two readings of the clock, taken before and after the whole
// recording; they are compared to the nanosecond, so a start cut to whole seconds would usually
// come out too early.
TEST(HarRecord, MissingWallTimeTakesTheTimeOfHandling) {
  for (std::string_view wall : {"", ",\"wallTime\":0", ",\"wallTime\":-5", ",\"wallTime\":\"1700000000\""}) {
    Browser b;
    b.events = ev("Network.requestWillBeSent", "{\"requestId\":\"1\"" + std::string(wall) + "}");
    auto now = [] {
      return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now().time_since_epoch())
          .count();
    };
    int64_t before = now();
    HarRecording r = b.record();
    int64_t after = now();
    auto doc = parseJson(std::string_view(r.text));
    ASSERT_TRUE(doc.has_value());
    ASSERT_EQ(entriesOf(*doc).size(), 1u);
    int64_t start = parseStart(jsonStr(&entriesOf(*doc)[0], "startedDateTime"));
    EXPECT_GE(start, before) << wall;
    EXPECT_LE(start, after) << wall;
  }
}

TEST(HarRecord, Failures) {
  // A null connection is an error of the call and not a lost browser: it comes back at once as a
  // status with an empty text.
  HarRecording none = CdpHarRecord(nullptr, {}, 1);
  EXPECT_EQ(none.text, "");
  ASSERT_FALSE(none.status.has_value());
  EXPECT_EQ(none.status.error().message(), "cdp har record: conexion nula");

  // Refused: no document, no "Network.disable", and the action never runs.
  Browser refusing;
  refusing.enableRest = R"(,"error":{"code":-32601,"message":"'Network.enable' wasn't found"})";
  bool ran = false;
  // The action sets a flag so that the test can tell it was not called; a recording that cannot
  // see any traffic must not go on to navigate.
  HarRecording refused = refusing.record([&] {
    ran = true;
    return Status{};
  });
  EXPECT_EQ(refused.text, "");
  ASSERT_FALSE(refused.status.has_value());
  EXPECT_EQ(refused.status.error().message(),
            "cdp har record: Network.enable: cdp Network.enable: error -32601: 'Network.enable' wasn't found");
  EXPECT_FALSE(ran);
  EXPECT_EQ(refusing.commands, std::vector<std::string>{"Network.enable"});

  // A failed action still gives the whole document; its own commands go
  // between enabling and disabling the domain.
  Browser b;
  b.events = ev("Network.requestWillBeSent", R"({"requestId":"1","wallTime":1700000000})");
  // The message keeps the action's own words behind the recorder's prefix. The events were handled
  // before the action ran, so the entry is there whatever the action returns.
  HarRecording failed = b.record([]() -> Status {
    return fail("cdp navigate: error navegando a \"x\": net::ERR_NAME_NOT_RESOLVED");
  });
  ASSERT_FALSE(failed.status.has_value());
  EXPECT_EQ(failed.status.error().message(),
            "cdp har record: action: cdp navigate: error navegando a \"x\": net::ERR_NAME_NOT_RESOLVED");
  auto doc = parseJson(std::string_view(failed.text));
  ASSERT_TRUE(doc.has_value());
  EXPECT_EQ(entriesOf(*doc).size(), 1u);
}

// A WebSocket: its upgrade is the entry, its frames the messages, as the
// browser's developer tools export them; a message above the size limit
// keeps no data (Base64 counts decoded); a socket that fails before its
// handshake is an entry with its error.
TEST(HarRecord, WebSocketsAndTheirMessages) {
  // Makes the socket's events, whose members all stand beside the request id; rest begins with a
  // comma as in the other helpers.
  auto wsEv = [](std::string_view method, std::string_view id, std::string_view rest) {
    return ev("Network." + std::string(method), "{\"requestId\":\"" + std::string(id) + "\"" + std::string(rest) + "}");
  };
  // A frame of socket "w". Opcode 1 is text, with data as the payload itself; opcode 2 is binary,
  // with data in Base64, which decides how its length is counted.
  auto frame = [&](std::string_view method, double ts, int opcode, std::string_view data) {
    return wsEv(method, "w", ",\"timestamp\":" + fmt::format("{}", ts) + ",\"response\":{\"opcode\":" +
                                 std::to_string(opcode) + ",\"mask\":true,\"payloadData\":\"" + std::string(data) + "\"}");
  };
  Browser b;
  // "w" goes through a whole life: created, handshake, five messages and an error. "x" is created
  // and fails with no handshake at all. The wall time is known at timestamp 10, so a message at
  // 10.5 is placed at 1700000000.5 and the error at 12 at 1700000002.
  b.events = wsEv("webSocketCreated", "w", R"(,"url":"ws://127.0.0.1:9/echo?x=1")") +
             wsEv("webSocketWillSendHandshakeRequest", "w",
                  R"(,"timestamp":10,"wallTime":1700000000,"request":{"headers":{"Upgrade":"websocket"}})") +
             wsEv("webSocketHandshakeResponseReceived", "w",
                  R"(,"timestamp":10.25,"response":{"status":101,"statusText":"Switching Protocols",)"
                  R"("headers":{"Upgrade":"websocket","Connection":"Upgrade"},"headersText":"HTTP/1.1 101 Switching Protocols\r\n\r\n",)"
                  R"("requestHeaders":{"Upgrade":"websocket","Cookie":"a=1"}})") +
             frame("webSocketFrameSent", 10.5, 1, "hello") + frame("webSocketFrameReceived", 10.75, 1, "hello") +
             frame("webSocketFrameSent", 11, 2, "AAEC/w==") + frame("webSocketFrameSent", 11.5, 1, "123456") +
             frame("webSocketFrameReceived", 11.5, 2, "AAECAwQF") +
             wsEv("webSocketFrameError", "w", R"(,"timestamp":12,"errorMessage":"gone")") +
             wsEv("webSocketCreated", "x", R"(,"url":"ws://127.0.0.1:1/")") +
             wsEv("webSocketFrameError", "x", R"(,"timestamp":13,"errorMessage":"Error in connection establishment")");
  b.leaveNetworkOn = true;
  // Bodies are off and the limit of 5 bytes is still applied to the messages. "hello" fits
  // exactly. The 8 Base64 characters ending in two padding signs stand for 4 bytes and are kept,
  // while 8 without padding stand for 6 and are dropped, as is the text "123456".
  HarRecording r = b.record({}, 1, HarBodies{false, 5});
  EXPECT_TRUE(r.status.has_value());
  auto doc = parseJson(std::string_view(r.text));
  ASSERT_TRUE(doc.has_value()) << r.text;
  const JsonArray& list = entriesOf(*doc);
  ASSERT_EQ(list.size(), 2u) << r.text;
  const JsonValue& e = list[0];
  EXPECT_EQ(jsonStr(&e, "startedDateTime"), "2023-11-14T22:13:20Z");
  // The upgrade's time ends with the handshake response, 10.25 - 10, however long the socket stays
  // open after it.
  EXPECT_EQ(jsonNum(&e, "time"), 250);
  const JsonValue* req = jsonObj(&e, "request");
  // The headers are those the handshake response reports as sent, so the cookie is there although
  // the request event did not have it. The socket events give no method; GET is filled in, as a
  // WebSocket upgrade over HTTP/1.1 is a GET.
  EXPECT_EQ(toJson(*req).value(),
            R"({"bodySize":0,"cookies":[{"name":"a","value":"1"}],"headers":[{"name":"Upgrade","value":"websocket"},)"
            R"({"name":"Cookie","value":"a=1"}],"headersSize":-1,"httpVersion":"HTTP/1.1","method":"GET",)"
            R"("queryString":[{"name":"x","value":"1"}],"url":"ws://127.0.0.1:9/echo?x=1"})");
  const JsonValue* res = jsonObj(&e, "response");
  EXPECT_EQ(jsonNum(res, "status"), 101);
  EXPECT_EQ(jsonStr(res, "statusText"), "Switching Protocols");
  // 32 characters of status line and two line ends of two characters each.
  EXPECT_EQ(jsonNum(res, "headersSize"), 36);
  // An error after a successful handshake belongs to the messages; the upgrade itself did not
  // fail, so the entry is not marked.
  EXPECT_EQ(e.find("_error"), nullptr);
  // Text "hello" twice, then binary of 4 bytes (too long), text of 6
  // bytes (too long), binary of 6 bytes (too long), then the error.
  EXPECT_EQ(toJson(*e.find("_webSocketMessages")).value(),
            R"([{"data":"hello","opcode":1,"time":1700000000.5,"type":"send"},)"
            R"({"data":"hello","opcode":1,"time":1700000000.75,"type":"receive"},)"
            R"({"data":"AAEC/w==","opcode":2,"time":1700000001,"type":"send"},)"
            R"({"data":"","opcode":1,"time":1700000001.5,"type":"send"},)"
            R"({"data":"","opcode":2,"time":1700000001.5,"type":"receive"},)"
            R"({"data":"gone","opcode":-1,"time":1700000002,"type":"error"}])");
  // The messages come after every other member, as the export has them.
  EXPECT_NE(r.text.find("\"_requestId\": \"w\",\n        \"_webSocketMessages\": ["), std::string::npos) << r.text;

  const JsonValue& failed = list[1];
  EXPECT_EQ(jsonStr(jsonObj(&failed, "request"), "url"), "ws://127.0.0.1:1/");
  EXPECT_EQ(jsonStr(&failed, "_error"), "Error in connection establishment");
  EXPECT_EQ(jsonNum(jsonObj(&failed, "response"), "status"), 0);
  // The failed socket has its error in both places: as "_error" of the entry and as its one
  // message.
  EXPECT_EQ(failed.find("_webSocketMessages")->asArray().size(), 1u);
  // Settings of the session keep the Network domain on.
  EXPECT_EQ(b.commands, std::vector<std::string>{"Network.enable"});
}

TEST(HarRecord, ActionRunsBetweenEnableAndDisableAndSettles) {
  std::vector<std::string> commands;
  TestPeer peer([&](int fd) {
    testing::acceptWebSocket(fd);
    for (;;) {
      std::string f = readClientFrame(fd);
      if (f.empty()) return;
      Command c = commandOf(f);
      commands.push_back(c.method);
      // The action's command is answered first and the event follows 100 milliseconds later, so
      // the action has returned by then. The settle time of 400 milliseconds leaves room for it;
      // with the 1 millisecond used elsewhere it would come too late.
      sendAll(fd, answer(c.id));
      // Traffic that comes after the action has returned is still taken.
      if (c.method == "Page.navigate") {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        sendAll(fd, ev("Network.requestWillBeSent", R"({"requestId":"late","request":{"url":"http://late/"}})"));
      }
    }
  });
  auto conn = connectTo(peer);
  ASSERT_TRUE(conn);
  HarRecording r = CdpHarRecord(
      conn.get(),
      [&]() -> Status {
        auto res = conn->sendCDP("Page.navigate");
        if (!res) return std::unexpected(res.error());
        return {};
      },
      400);
  conn.reset();
  EXPECT_TRUE(r.status.has_value());
  // The action's command lies between the two of the domain: enabled later, the domain would miss
  // the start of the navigation, and turned off earlier, it would miss its end.
  EXPECT_EQ(commands, (std::vector<std::string>{"Network.enable", "Page.navigate", "Network.disable"}));
  EXPECT_NE(r.text.find("\"url\": \"http://late/\""), std::string::npos) << r.text;
}

// The browser keeps sending events while the routine builds the document
// under its lock: handlers block on the lock meanwhile, and the answer to
// "Network.disable" must still get through.
TEST(HarRecord, EventsDuringAssemblyDoNotDeadlock) {
  // Counted up on the peer's thread and read by the test, hence atomic.
  std::atomic<int> flooded{0};
  TestPeer peer([&](int fd) {
    testing::acceptWebSocket(fd);
    for (;;) {
      std::string f = readClientFrame(fd);
      if (f.empty()) return;
      Command c = commandOf(f);
      if (c.method != "Network.enable") {
        sendAll(fd, answer(c.id));
        continue;
      }
      // Enough requests that building the document takes a while.
      std::string burst;
      for (int i = 0; i < 3000; i++) {
        burst += ev("Network.requestWillBeSent", R"({"requestId":"r)" + std::to_string(i) +
                                                     R"(","timestamp":1,"request":{"url":"http://x/?a&b","headers":{"A":"b"}}})");
      }
      sendAll(fd, burst + answer(c.id));
      // Then events without pause until the next command arrives.
      pollfd pfd{fd, POLLIN, 0};
      // With a timeout of 0 poll returns at once, and 0 means that nothing has arrived. The flood
      // therefore lasts until the client sends its next command or closes, and the loop above then
      // reads it.
      while (::poll(&pfd, 1, 0) == 0) {
        sendAll(fd, ev("Network.responseReceived",
                       R"({"requestId":"r)" + std::to_string(flooded++ % 3000) + R"(","response":{"status":200}})"));
      }
    }
  });
  auto conn = connectTo(peer);
  ASSERT_TRUE(conn);
  HarRecording r = within("CdpHarRecord", [&] { return CdpHarRecord(conn.get(), {}, 1); });
  conn.reset();
  EXPECT_TRUE(r.status.has_value());
  auto doc = parseJson(std::string_view(r.text));
  ASSERT_TRUE(doc.has_value());
  EXPECT_EQ(entriesOf(*doc).size(), 3000u);
  // Guards the test itself: without a single event in the flood the run would pass and prove
  // nothing.
  EXPECT_GT(flooded.load(), 0);
}

// A handler call that starts after the routine has returned (the reader
// copied the handler list before the removers ran) still finds the
// recorder's table alive. Under the address sanitizer this shows a table
// that the routine freed on its way out.
TEST(HarRecord, HandlerCallAfterReturnFindsItsState) {
  // Whether the reader gets hold of the handler list in time is a matter of timing, so one round
  // could miss the case; ten make it likely to be met.
  for (int round = 0; round < 10; round++) {
    TestPeer peer([&](int fd) {
      testing::acceptWebSocket(fd);
      for (;;) {
        std::string f = readClientFrame(fd);
        if (f.empty()) return;
        Command c = commandOf(f);
        std::string reply = answer(c.id);
        // The event comes right behind the answer, so the reader most
        // likely copies the handler list before the removers run.
        if (c.method == "Network.disable") {
          // Answer and event go out in one write with the answer in front, so the routine can
          // finish while the reader is already at the event.
          reply += ev("Network.requestWillBeSent", R"({"requestId":"late","request":{"url":"http://late/"}})");
        }
        sendAll(fd, reply);
      }
    });
    auto conn = connectTo(peer);
    ASSERT_TRUE(conn);
    std::mutex m;
    std::condition_variable cv;
    bool returned = false;
    // Registered first, so it runs before the recorder's handler of the
    // same event and holds that call back until the routine has returned.
    auto cancel = conn->OnEvent("Network.requestWillBeSent", [&](std::string_view, const JsonValue*) {
      std::unique_lock lk(m);
      // The condition covers the case that the routine returned before this handler got here, when
      // the notification would otherwise be missed. The limit of five seconds keeps a routine that
      // waits for its handlers from blocking the round for good.
      cv.wait_for(lk, std::chrono::seconds(5), [&] { return returned; });
    });
    HarRecording r = CdpHarRecord(conn.get(), {}, 1);
    {
      // The flag is set under the mutex the handler waits with; without it the change could fall
      // between the handler's check and its sleep, and the wake-up would be lost.
      std::lock_guard lk(m);
      returned = true;
    }
    cv.notify_all();
    EXPECT_EQ(r.text, kEmptyDocument);
    // Waits for the reader, and so for the late call.
    within("the late handler call", [&] { conn.reset(); });
    cancel();
  }
}

}  // namespace
}  // namespace brovik
