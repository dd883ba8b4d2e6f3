// The requests list made from a HAR document.

#include "functions/page/requests.h"

#include <gtest/gtest.h>

namespace brovik {
namespace {

// Runs one small HAR document through requestLines and compares both printed forms in full. Its
// two entries are a successful page and a failed request, so that the missing values are covered
// too. The second has status 0, size -1 and an empty type, which the printers must show as
// placeholders, zero or null.
constexpr std::string_view kHar = R"({"log":{"entries":[
  {"time":15,"request":{"method":"GET","url":"http://a/x.html"},
   "response":{"status":200,"content":{"size":120,"mimeType":"text/html; charset=utf-8"}}},
  {"time":3,"request":{"method":"POST","url":"http://a/api"},
   "response":{"status":0,"content":{"size":-1,"mimeType":""}},"_error":"net::ERR_FAILED"}
]}})";

TEST(Requests, LinesAndFilter) {
  auto all = requestLines(kHar);
  ASSERT_TRUE(all) << all.error().message();
  EXPECT_EQ(requestsText(*all),
            "GET 200 text/html http://a/x.html 120 15ms\nPOST - - http://a/api 0 3ms net::ERR_FAILED\n");
  EXPECT_EQ(requestsJson(*all),
            "[{\"method\":\"GET\",\"status\":200,\"type\":\"text/html\",\"url\":\"http://a/x.html\",\"size\":120,"
            "\"time\":15},{\"method\":\"POST\",\"status\":null,\"type\":\"\",\"url\":\"http://a/api\",\"size\":0,"
            "\"time\":3,\"error\":\"net::ERR_FAILED\"}]\n");
  // The glob is matched against the whole address, so only the one ending in .html stays.
  auto some = requestLines(kHar, "*.html");
  ASSERT_TRUE(some);
  EXPECT_EQ(requestsText(*some), "GET 200 text/html http://a/x.html 120 15ms\n");
  auto none = requestLines(R"({"log":{"entries":[]}})");
  ASSERT_TRUE(none);
  EXPECT_EQ(requestsText(*none), "");
  EXPECT_EQ(requestsJson(*none), "[]\n");
  // Broken JSON is an error, unlike an empty entries array.
  EXPECT_FALSE(requestLines("{"));
}

}  // namespace
}  // namespace brovik
