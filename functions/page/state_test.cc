// The session document: written and read back, and what reading refuses.

#include "functions/page/state.h"

#include <gtest/gtest.h>

namespace brovik {
namespace {

// Builds a state full of awkward text, writes it, reads it and writes it again. Equal texts show
// that nothing written is lost in reading; the direct field checks after that catch what a mistake
// repeated in both writings would hide.
TEST(StateDocument, ReadsBackWhatItWrites) {
  PageState s;
  s.origin = "http://127.0.0.1:8080";
  s.url = "http://127.0.0.1:8080/app?x=<1>";
  CdpCookie session;
  session.name = "sid";
  session.value = "a b;c";
  session.domain = "127.0.0.1";
  session.path = "/";
  session.httpOnly = true;
  // Starts as a copy, so value and path stay equal; the fields set below are those that differ
  // from the session cookie, which has no expiry set.
  CdpCookie lasting = session;
  lasting.name = "pref";
  lasting.domain = ".example.test";
  // The half second checks that a fractional expiry survives the round trip.
  lasting.expires = 2000000000.5;
  lasting.httpOnly = false;
  lasting.secure = true;
  lasting.sameSite = "None";
  s.cookies = {session, lasting};
  // A line break and quotes need escaping in JSON, and an empty name is a valid storage key that
  // must be kept.
  s.local = {{"token", "t\n\"1\""}, {"", "empty name"}};
  s.session = {{"step", "2"}};

  const std::string text = stateJson(s);
  EXPECT_TRUE(text.starts_with("{\n  \"origin\": \"http://127.0.0.1:8080\",\n  \"url\": ")) << text;
  EXPECT_TRUE(text.ends_with("\n}\n")) << text;
  auto back = parseState(text);
  // Stops the test here on failure, because the lines below dereference back.
  ASSERT_TRUE(back.has_value()) << back.error().message();
  EXPECT_EQ(stateJson(*back), text);
  ASSERT_EQ(back->cookies.size(), 2u);
  EXPECT_EQ(back->cookies[1].expires, 2000000000.5);
  EXPECT_EQ(back->cookies[1].sameSite, "None");
  EXPECT_EQ(back->local[0].value, "t\n\"1\"");
}

TEST(StateDocument, WhatReadingRefuses) {
  struct Case {
    std::string text, error;  // error empty: accepted
  } cases[] = {
      {R"({"origin":"http://h"})", ""},
      {R"({"origin":"http://h","localStorage":[["k","v"]],"cookies":null})", ""},
      {"", "unexpected end of JSON input"},
      {"[]", "se espera un objeto JSON"},
      {R"({"url":"http://h/"})", "falta el origen (\"origin\")"},
      {R"({"origin":"null"})", "falta el origen (\"origin\")"},
      {R"({"origin":"http://h","cookies":{}})", "cookies: no es una lista"},
      {R"({"origin":"http://h","cookies":[{"name":"a","domain":"h","secure":"yes"}]})",
       "cookies[0]: miembro secure de tipo inesperado"},
      {R"({"origin":"http://h","cookies":[{"name":"a","value":"1"}]})", "cookies[0]: falta name o domain"},
      {R"({"origin":"http://h","localStorage":[{"name":"a","value":1}]})",
       "localStorage[0]: se espera un nombre y un valor de texto"},
      {R"({"origin":"http://h","sessionStorage":"a=1"})", "sessionStorage: no es una lista"},
      // The origin is a web page's, nothing else.
      {R"({"origin":"https://example.test:8443"})", ""},
      {R"({"origin":"http://[::1]:9"})", ""},
      {R"j({"origin":"javascript:alert(document.cookie)"})j",
       "origen \"javascript:alert(document.cookie)\" no admitido (solo http:// o https:// y un host)"},
      {R"({"origin":"file:///etc"})", "origen \"file:///etc\" no admitido (solo http:// o https:// y un host)"},
      {R"({"origin":"data:text/html,x"})", "origen \"data:text/html,x\" no admitido (solo http:// o https:// y un host)"},
      {R"({"origin":"HTTP://h"})", "origen \"HTTP://h\" no admitido (solo http:// o https:// y un host)"},
      {R"({"origin":"http://"})", "origen \"http://\" no admitido (solo http:// o https:// y un host)"},
      {R"({"origin":"http://h/x"})", "origen \"http://h/x\" no admitido (solo http:// o https:// y un host)"},
      {R"({"origin":"http://h/#x"})", "origen \"http://h/#x\" no admitido (solo http:// o https:// y un host)"},
      {R"({"origin":"http://u@h"})", "origen \"http://u@h\" no admitido (solo http:// o https:// y un host)"},
      {R"({"origin":"http://h:"})", "origen \"http://h:\" no admitido (solo http:// o https:// y un host)"},
      {R"({"origin":"http://h:65536"})", "origen \"http://h:65536\" no admitido (solo http:// o https:// y un host)"},
      {R"({"origin":"http://[::1"})", "origen \"http://[::1\" no admitido (solo http:// o https:// y un host)"},
      {R"({"origin":"http://h%41"})", "origen \"http://h%41\" no admitido (solo http:// o https:// y un host)"},
      {R"({"origin":"http://[v1.x]"})", "origen \"http://[v1.x]\" no admitido (solo http:// o https:// y un host)"},
      {R"({"origin":"http://h?x"})", "origen \"http://h?x\" no admitido (solo http:// o https:// y un host)"},
      {R"({"origin":"http://h\njavascript:x"})",
       "origen \"http://h\\njavascript:x\" no admitido (solo http:// o https:// y un host)"},
  };
  for (const auto& c : cases) {
    auto s = parseState(c.text);
    EXPECT_EQ(s ? std::string() : s.error().message(), c.error) << c.text;
  }
}

}  // namespace
}  // namespace brovik
