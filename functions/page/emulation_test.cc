// The page settings: reading the flags' texts, and the commands that put
// them in force on a scripted browser.

#include "functions/page/emulation.h"

#include <gtest/gtest.h>

#include <stdlib.h>
#include <unistd.h>

#include "functions/page/fake_browser.h"

namespace brovik {
namespace {

using testing::FakeBrowser;

// The table sets one flag in each row, so the message expected can only come from that flag's
// check. A refused value is quoted back with control characters escaped: a real newline in the
// user agent comes out as a backslash and an n, which keeps the message on one line. Numbers are
// checked for range as well as shape: 0x844 and 91,0 are well formed and still refused.
TEST(ReadSettings, ValuesAndRefusals) {
  struct Case {
    SettingsWords words;
    std::string error;  // empty: accepted
  } cases[] = {
      {{.viewport = "390x844"}, ""},
      {{.viewport = "390X844@2.5"}, ""},
      {{.viewport = "390x844@"}, "--viewport debe ser ANCHOxALTO o ANCHOxALTO@ESCALA (no \"390x844@\")"},
      {{.viewport = "0x844"}, "--viewport debe ser ANCHOxALTO o ANCHOxALTO@ESCALA (no \"0x844\")"},
      {{.viewport = "-390x844"}, "--viewport debe ser ANCHOxALTO o ANCHOxALTO@ESCALA (no \"-390x844\")"},
      {{.viewport = "390x844@0"}, "--viewport debe ser ANCHOxALTO o ANCHOxALTO@ESCALA (no \"390x844@0\")"},
      {{.viewport = "99999999x1"}, "--viewport debe ser ANCHOxALTO o ANCHOxALTO@ESCALA (no \"99999999x1\")"},
      {{.device = "iphone 13 LANDSCAPE"}, ""},
      {{.device = "iPhone 99"},
       "--device desconocido: \"iPhone 99\" (conocidos: iPhone SE, iPhone 13, iPhone 13 Pro Max, Pixel 5, Galaxy S9+, "
       "iPad Mini, iPad Pro 11, Galaxy Tab S4; \"landscape\" tras el nombre lo gira)"},
      {{.userAgent = ""}, "--user-agent debe ser un texto de una linea, no vacio (no \"\")"},
      {{.userAgent = "a\nb"}, "--user-agent debe ser un texto de una linea, no vacio (no \"a\\nb\")"},
      {{.locale = "zh-Hant-TW"}, ""},
      {{.locale = "de_DE"}, ""},
      {{.locale = "de-"}, "--locale debe ser una etiqueta de idioma como es o de-DE (no \"de-\")"},
      {{.locale = "1x"}, "--locale debe ser una etiqueta de idioma como es o de-DE (no \"1x\")"},
      {{.timezone = "America/Argentina/Salta"}, ""},
      {{.timezone = "Etc/GMT+3"}, ""},
      {{.timezone = "Europe//Madrid"}, "--timezone debe ser una zona horaria como UTC o Europe/Madrid (no \"Europe//Madrid\")"},
      {{.timezone = "../etc"}, "--timezone debe ser una zona horaria como UTC o Europe/Madrid (no \"../etc\")"},
      {{.geolocation = "40.4168, -3.7038"}, ""},
      {{.geolocation = "91,0"},
       "--geolocation debe ser LATITUD,LONGITUD en grados (-90..90, -180..180) (no \"91,0\")"},
      {{.geolocation = "40.4"}, "--geolocation debe ser LATITUD,LONGITUD en grados (-90..90, -180..180) (no \"40.4\")"},
      {{.colorScheme = "dark"}, ""},
      {{.colorScheme = "Dark"}, "--color-scheme debe ser light o dark (no \"Dark\")"},
      {{.media = "tv"}, "--media debe ser print o screen (no \"tv\")"},
      {{.throttle = "slow3g"}, ""},
      {{.throttle = "100, 1600, 750"}, ""},
      {{.throttle = "100,0,750"},
       "--throttle debe ser slow3g, fast3g o LATENCIA_MS,BAJADA_KBITS,SUBIDA_KBITS (no \"100,0,750\")"},
      {{.throttle = "3g"}, "--throttle debe ser slow3g, fast3g o LATENCIA_MS,BAJADA_KBITS,SUBIDA_KBITS (no \"3g\")"},
      {{.headers = {"X-Token: a:b ", "x-token:c"}}, ""},
      {{.headers = {"X Token: a"}}, "--header debe ser \"Nombre: valor\" (no \"X Token: a\")"},
      {{.headers = {"X-Token"}}, "--header debe ser \"Nombre: valor\" (no \"X-Token\")"},
      {{.headers = {"X-Token: a\r\nInjected: 1"}}, "--header debe ser \"Nombre: valor\" (no \"X-Token: a\\r\\nInjected: 1\")"},
      {{.blocked = {"*.png", "*.png", "*://ads.example/*"}}, ""},
      {{.blocked = {""}}, "--block debe ser un patron de URL no vacio (no \"\")"},
  };
  // An accepted row is turned into the empty string, so one comparison serves both outcomes and a
  // failure prints the message actually given.
  for (const auto& c : cases) {
    auto s = readSettings(c.words);
    EXPECT_EQ(s ? std::string() : s.error().message(), c.error);
  }

  // Accepting a text says nothing about what was read from it, so this second part looks at the
  // parsed values. Viewport and device are given together on purpose: reading keeps both side by
  // side, and only apply decides how they combine.
  auto s = readSettings({.viewport = "390X844@2.5",
                         .device = "pixel 5 landscape",
                         .throttle = "fast3g",
                         .headers = {"X-Token: a:b ", "x-token:c"},
                         .blocked = {"*.png", "*.png"}});
  ASSERT_TRUE(s);
  EXPECT_EQ(s->viewport->width, 390);
  EXPECT_EQ(s->viewport->height, 844);
  EXPECT_EQ(s->viewport->scale, 2.5);
  // The name comes back in the device table's own spelling with the turn added, not as it was
  // typed.
  EXPECT_EQ(s->device->name, "Pixel 5 landscape");
  // Turned, the longer side becomes the width: 851 by 393. The 390x844 of the viewport flag leaves
  // the device's own size alone.
  EXPECT_EQ(s->device->viewport.width, 851);
  EXPECT_EQ(s->device->viewport.height, 393);
  // Throttle speeds are kept in bytes per second while the flag takes kilobits of 1000 bits. The
  // 180000 here is 1440 kbit/s: 1440 * 1000 / 8.
  EXPECT_EQ(s->throttle->downBytesPerSec, 180000);
  // A repeated header (in any case) keeps its last value.
  ASSERT_EQ(s->headers.size(), 1u);
  // The name is the later one's too, so a repeat replaces the whole entry and not just its value.
  EXPECT_EQ(s->headers[0].name, "x-token");
  EXPECT_EQ(s->headers[0].value, "c");
  // The same pattern given twice on one command line is kept once.
  EXPECT_EQ(s->blocked, std::vector<std::string>{"*.png"});
  // With no flag given, the result must count as empty, which is what lets apply send nothing.
  EXPECT_TRUE(readSettings({})->empty());
}

// The commands a browser gets, as "method params".
std::vector<std::string> sent(FakeBrowser& fake) {
  // A command without parameters leaves a space at its end, hence expected texts such as
  // "Network.enable " below. Dropping that space there would make the comparisons fail.
  std::vector<std::string> out;
  for (const auto& c : fake.commands()) out.push_back(c.method + " " + c.params);
  return out;
}

// The question for the size the page sees.
const std::string kOwnSize =
    R"(Runtime.evaluate {"awaitPromise":true,"expression":"innerWidth + 'x' + innerHeight","returnByValue":true,"userGesture":true})";

// Each row gets a browser and a PageEmulation of its own, so its list is everything sent for those
// settings, in order, with nothing left over from the row before. Parameters are compared as text,
// which makes the order of the JSON keys and the way numbers are written part of what is expected.
TEST(PageEmulation, CommandsForEachSetting) {
  struct Case {
    SettingsWords words;
    std::vector<std::string> commands;
  } cases[] = {
      {{}, {}},
      // The page's own size is noted first, to be waited for at the end.
      {{.viewport = "390x844"},
       {kOwnSize, R"(Emulation.setDeviceMetricsOverride {"deviceScaleFactor":0,"height":844,"mobile":false,"width":390})"}},
      // The device's window, touch and user agent; --viewport sizes the
      // window over the device, with the device's scale when it gives none.
      {{.viewport = "400x700", .device = "iPhone SE"},
       {kOwnSize, R"(Emulation.setDeviceMetricsOverride {"deviceScaleFactor":2,"height":700,"mobile":true,"width":400})",
        R"(Emulation.setTouchEmulationEnabled {"enabled":true,"maxTouchPoints":5})",
        R"(Emulation.setUserAgentOverride {"userAgent":"Mozilla/5.0 (iPhone; CPU iPhone OS 10_3_1 like Mac OS X) AppleWebKit/603.1.30 (KHTML, like Gecko) Version/10.0 Mobile/14E304 Safari/602.1"})"}},
      // The locale reaches the page's languages too, the user agent kept.
      {{.locale = "es-ES"},
       {R"(Emulation.setUserAgentOverride {"acceptLanguage":"es-ES","userAgent":""})",
        R"(Emulation.setLocaleOverride {"locale":"es-ES"})"}},
      {{.userAgent = "Bot/1", .locale = "es"},
       {R"(Emulation.setUserAgentOverride {"acceptLanguage":"es","userAgent":"Bot/1"})",
        R"(Emulation.setLocaleOverride {"locale":"es"})"}},
      {{.timezone = "Asia/Tokyo"}, {R"(Emulation.setTimezoneOverride {"timezoneId":"Asia/Tokyo"})"}},
      // The permission goes to the page's own browser context.
      {{.geolocation = "1.5,-2"},
       {R"(Emulation.setGeolocationOverride {"accuracy":1,"latitude":1.5,"longitude":-2})", "Target.getTargetInfo ",
        R"(Browser.setPermission {"browserContextId":"CTX","permission":{"name":"geolocation"},"setting":"granted"})"}},
      {{.colorScheme = "dark"},
       {R"(Emulation.setEmulatedMedia {"features":[{"name":"prefers-color-scheme","value":"dark"}],"media":""})"}},
      {{.colorScheme = "light", .media = "print"},
       {R"(Emulation.setEmulatedMedia {"features":[{"name":"prefers-color-scheme","value":"light"}],"media":"print"})"}},
      {{.offline = true},
       {"Network.enable ", R"(Network.emulateNetworkConditions {"downloadThroughput":-1,"latency":0,"offline":true,"uploadThroughput":-1})"}},
      {{.throttle = "100,800,80"},
       {"Network.enable ", R"(Network.emulateNetworkConditions {"downloadThroughput":100000,"latency":100,"offline":false,"uploadThroughput":10000})"}},
      // Network conditions, headers and blocked addresses need the Network
      // domain on, once.
      {{.offline = false, .headers = {"X-A: 1"}, .blocked = {"*.png"}},
       {"Network.enable ",
        R"(Network.emulateNetworkConditions {"downloadThroughput":-1,"latency":0,"offline":false,"uploadThroughput":-1})",
        R"(Network.setExtraHTTPHeaders {"headers":{"X-A":"1"}})",
        R"(Network.setBlockedURLs {"urls":["*.png"]})"}},
  };
  for (const auto& c : cases) {
    // The context id has to come from this answer: the geolocation row expects the same CTX in
    // Browser.setPermission. Every other command gets the plain success, the question for the
    // page's size included, and apply must still go on to set the window.
    FakeBrowser fake([](const FakeBrowser::Command& cmd) -> std::string {
      if (cmd.method == "Target.getTargetInfo") return R"(,"result":{"targetInfo":{"browserContextId":"CTX"}})";
      return testing::kOk;
    });
    {
      // The connection lives in the inner block, so it is gone before the commands are read. It is
      // declared ahead of the PageEmulation and therefore outlives it.
      auto conn = fake.connect();
      ASSERT_TRUE(conn);
      PageEmulation e;
      auto s = readSettings(c.words);
      ASSERT_TRUE(s);
      // No release follows, so the expected lists end with what apply sent and hold no clearing or
      // reset.
      ASSERT_TRUE(e.apply(conn.get(), *s).has_value());
      // Offline counts as soon as it is given, even as false, because the network conditions are
      // sent in that case too. Blocked patterns appear in the table only beside offline and
      // headers; a row with patterns alone would need a term of its own here.
      EXPECT_EQ(e.holdsNetwork(), c.words.offline.has_value() || c.words.throttle.has_value() || !c.words.headers.empty());
    }
    EXPECT_EQ(sent(fake), c.commands);
  }
}

// Later settings of the same session come on top of the earlier ones:
// each command carries everything in force, and only what changed is sent;
// a header given again replaces the earlier one, its spelling included.
TEST(PageEmulation, LaterSettingsJoinTheEarlierOnes) {
  // The answer with the context id is needed twice over: the first apply grants the permission to
  // CTX, and release must name the same context when it takes it back.
  FakeBrowser fake([](const FakeBrowser::Command& cmd) -> std::string {
    if (cmd.method == "Target.getTargetInfo") return R"(,"result":{"targetInfo":{"browserContextId":"CTX"}})";
    return testing::kOk;
  });
  {
    auto conn = fake.connect();
    ASSERT_TRUE(conn);
    PageEmulation e;
    // The commands come in apply's own order, not that of the flags: position, media, then
    // network. The colour scheme, not set yet, goes out as an empty value beside "print".
    ASSERT_TRUE(e.apply(conn.get(), *readSettings({.geolocation = "1,2", .media = "print", .headers = {"X-A: 1"}})));
    // The new position is sent without asking for the context or granting the permission again,
    // and Network.enable is not repeated. The media command carries "print" from the first
    // settings along with the new "dark", since each such command states the whole of what it
    // sets.
    ASSERT_TRUE(e.apply(conn.get(), *readSettings({.geolocation = "3,4", .colorScheme = "dark", .headers = {"x-a: 2", "X-B: 3"}})));
    ASSERT_TRUE(e.restoreMetrics(conn.get()));  // no window size set: nothing
    // Only the permission is taken back here. No window size was set, so there is no clearing and
    // no question for the page's size; media and headers are left to end with the session.
    e.release(conn.get(), std::nullopt);
    e.release(conn.get(), std::nullopt);  // once only
  }
  // In the second headers command X-B stands before x-a because the keys are sorted by their
  // bytes, capitals first. The X-A of the first settings is gone, not sent beside its replacement.
  EXPECT_EQ(sent(fake), (std::vector<std::string>{
                            R"(Emulation.setGeolocationOverride {"accuracy":1,"latitude":1,"longitude":2})",
                            "Target.getTargetInfo ",
                            R"(Browser.setPermission {"browserContextId":"CTX","permission":{"name":"geolocation"},"setting":"granted"})",
                            R"(Emulation.setEmulatedMedia {"features":[{"name":"prefers-color-scheme","value":""}],"media":"print"})",
                            "Network.enable ",
                            R"(Network.setExtraHTTPHeaders {"headers":{"X-A":"1"}})",
                            R"(Emulation.setGeolocationOverride {"accuracy":1,"latitude":3,"longitude":4})",
                            R"(Emulation.setEmulatedMedia {"features":[{"name":"prefers-color-scheme","value":"dark"}],"media":"print"})",
                            R"(Network.setExtraHTTPHeaders {"headers":{"X-B":"3","x-a":"2"}})",
                            R"(Browser.resetPermissions {"browserContextId":"CTX"})",
                        }));
}

// A window size set is taken back at the end, and the end waits until the
// page sees its own size again (the browser answers the clearing before
// the page has it back); set twice, the size noted is the first's.
TEST(PageEmulation, ReleaseWaitsForThePageToSeeItsOwnSize) {
  // Counts the questions for the page's size. The first, from the first apply, gets 1280x720 and
  // leaves the count at 1. After the clearing, counts 1 and 2 are below 3 and get 500x300, and
  // count 3 gets 1280x720. So release has to ask three times, four questions in all.
  int asked = 0;
  bool cleared = false;
  // The handler changes both variables by reference, so they are declared before the browser and
  // outlive it.
  FakeBrowser fake([&](const FakeBrowser::Command& cmd) -> std::string {
    // Only notes the clearing; the next line then answers it as a plain success, at once, while
    // the page goes on reporting the old size.
    if (cmd.method == "Emulation.clearDeviceMetricsOverride") cleared = true;
    if (cmd.method != "Runtime.evaluate") return testing::kOk;
    // The size set, still seen twice after the clearing.
    std::string size = !cleared ? (asked++ == 0 ? "1280x720" : "500x300") : asked++ < 3 ? "500x300" : "1280x720";
    return R"(,"result":{"result":{"type":"string","value":")" + size + R"("}})";
  });
  {
    auto conn = fake.connect();
    ASSERT_TRUE(conn);
    PageEmulation e;
    ASSERT_TRUE(e.apply(conn.get(), *readSettings({.viewport = "500x300"})));
    // This apply must not ask for the size again. It would be told 500x300 and take that for the
    // page's own, and release would stop waiting at the first answer after the clearing.
    ASSERT_TRUE(e.apply(conn.get(), *readSettings({.viewport = "600x300"})));
    e.release(conn.get(), std::nullopt);
    e.release(conn.get(), std::nullopt);  // once only
  }
  // The second release adds nothing to this list: the first one has already forgotten the size it
  // set.
  EXPECT_EQ(sent(fake), (std::vector<std::string>{
                            kOwnSize,
                            R"(Emulation.setDeviceMetricsOverride {"deviceScaleFactor":0,"height":300,"mobile":false,"width":500})",
                            R"(Emulation.setDeviceMetricsOverride {"deviceScaleFactor":0,"height":300,"mobile":false,"width":600})",
                            "Emulation.clearDeviceMetricsOverride ",
                            kOwnSize,
                            kOwnSize,
                            kOwnSize,
                        }));
}

// The error that reaches the user starts with the flag they typed, followed by the command that
// failed with the browser's code and text.
TEST(PageEmulation, ARefusalNamesTheFlag) {
  FakeBrowser fake([](const FakeBrowser::Command& cmd) -> std::string {
    if (cmd.method == "Emulation.setLocaleOverride") return testing::cdpErr("Invalid locale name");
    return testing::kOk;
  });
  auto conn = fake.connect();
  ASSERT_TRUE(conn);
  PageEmulation e;
  // "xx" has the shape of a language tag, so readSettings lets it through and the refusal is the
  // browser's. The user agent command carrying the language goes first and is accepted; the error
  // comes from the locale command after it.
  auto st = e.apply(conn.get(), *readSettings({.locale = "xx"}));
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().message(), "--locale: cdp Emulation.setLocaleOverride: error -32000: Invalid locale name");
}

}  // namespace
}  // namespace brovik

namespace brovik {
namespace {

TEST(Routes, ParsedAndTheFileRead) {
  // A writable array and not a literal, because mkstemps puts the name it chose over the X's. The
  // 0 says that no suffix follows them.
  char tmpl[] = "/tmp/brovik-route-unit-XXXXXX";
  int fd = mkstemps(tmpl, 0);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(write(fd, "abc", 3), 3);
  close(fd);
  // Copied only after mkstemps has filled in the real name.
  const std::string file = tmpl;
  auto r = parseRoute("*/a?x=1=" + file);
  ASSERT_TRUE(r) << r.error().message();
  // The pattern is all before the last "=".
  EXPECT_EQ(r->pattern, "*/a?x=1");
  EXPECT_EQ(r->status, 200);
  EXPECT_EQ(*r->body, "abc");
  EXPECT_EQ(r->file, file);
  r = parseRoute("*=201:" + file);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 201);
  // Three digits, but 99 is below the lowest status allowed, 100. The next line is refused for its
  // empty pattern.
  EXPECT_FALSE(parseRoute("*=099:" + file));
  EXPECT_FALSE(parseRoute("=" + file));
  // --route-type replaces every route's type from the name, only with a
  // route, and must look like a content type.
  auto typed = readSettings(SettingsWords{.routes = {"*/a=" + file, "*/b=" + file}, .routeType = "text/x-mock"});
  ASSERT_TRUE(typed) << typed.error().message();
  ASSERT_EQ(typed->routes.size(), 2u);
  for (const Route& rt : typed->routes) EXPECT_EQ(rt.contentType, "text/x-mock");
  // Without --route-type the type comes from the file's name, and this temporary name has no
  // extension.
  EXPECT_EQ(readSettings(SettingsWords{.routes = {"*=" + file}})->routes[0].contentType, "application/octet-stream");
  // In the first row the type itself is good, so the missing route is the only thing to refuse.
  // The other rows have a good route and a type that is empty, lacks the slash or holds a newline.
  struct Bad {
    std::vector<std::string> routes;
    std::string type, err;
  } bad[] = {
      {{}, "text/plain", "--route-type sin --route"},
      {{"*=" + file}, "", "--route-type debe ser un tipo de contenido como text/html o application/json (no \"\")"},
      {{"*=" + file}, "plain", "--route-type debe ser un tipo de contenido como text/html o application/json (no \"plain\")"},
      {{"*=" + file}, "text/a\nb", "--route-type debe ser un tipo de contenido como text/html o application/json (no \"text/a\\nb\")"},
  };
  for (const Bad& c : bad) {
    auto s = readSettings(SettingsWords{.routes = c.routes, .routeType = c.type});
    ASSERT_FALSE(s) << c.type;
    EXPECT_EQ(s.error().message(), c.err);
  }
  // Routes read their file while they are parsed, so it has to stay until the last readSettings
  // above is done.
  unlink(file.c_str());
  // Later settings' routes go first.
  PageSettings a, b;
  // Merging looks at the order of the routes and not at their content, so these have neither file
  // nor body. The values are given by position and follow the order of Route's members.
  a.routes.push_back(Route{"a", 200, "", "", nullptr});
  b.routes.push_back(Route{"b", 200, "", "", nullptr});
  a.merge(b);
  ASSERT_EQ(a.routes.size(), 2u);
  EXPECT_EQ(a.routes[0].pattern, "b");
}

// The first route whose pattern matches answers, for the handler that
// answers and for the recording that tells of it alike.
TEST(Routes, TheFirstThatMatchesAnswers) {
  // The statuses differ only to tell which route answered. "/api/x.json" matches all three
  // patterns and must get 201, "/x.json" matches the last two and gets 200, and "/" is left to the
  // catch-all. Any other order of the routes would change an answer.
  const std::vector<Route> routes = {{"*/api/*", 201, "", "", nullptr}, {"*.json", 200, "", "", nullptr},
                                     {"*", 404, "", "", nullptr}};
  struct Case {
    std::string url;
    int status;
  } cases[] = {
      {"http://h/api/x.json", 201},
      {"http://h/x.json", 200},
      {"http://h/", 404},
  };
  for (const auto& c : cases) {
    const Route* r = routeFor(routes, c.url);
    ASSERT_TRUE(r) << c.url;
    EXPECT_EQ(r->status, c.status) << c.url;
  }
  // Without the catch-all nothing matches "/", and the result is a null pointer that callers have
  // to check for.
  EXPECT_EQ(routeFor(std::span(routes).first(2), "http://h/"), nullptr);
}

// The extension is what follows the last dot of the last path component, in any case. "x.tar.gz"
// is therefore judged by gz, which has no type of its own, and the dot in "a.b/c" belongs to the
// directory, so that file has no extension. The text types here carry a charset, while JSON and
// PNG do not.
TEST(Routes, ContentTypes) {
  struct Case {
    std::string file, type;
  } cases[] = {
      {"x.json", "application/json"},       {"dir.d/x.HTML", "text/html; charset=utf-8"},
      {"x.js", "text/javascript; charset=utf-8"}, {"x.png", "image/png"},
      {"x", "application/octet-stream"},    {"x.tar.gz", "application/octet-stream"},
      {"a.b/c", "application/octet-stream"},
  };
  for (const auto& c : cases) EXPECT_EQ(contentTypeOf(c.file), c.type) << c.file;
}

}  // namespace
}  // namespace brovik
