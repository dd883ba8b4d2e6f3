// What settle asks of the page around an action.

#include "functions/page/settle.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <vector>

#include "functions/page/fake_browser.h"
#include "functions/page/settle_js.h"
#include "functions/page/world.h"
#include "functions/support/json_parse.h"

namespace brovik {
namespace {

using testing::FakeBrowser;

// The page scripts a run of settled called, by name.
std::vector<std::string> scriptsRun(FakeBrowser& fake) {
  std::vector<std::string> out;
  for (const auto& c : fake.commands()) {
    if (c.method != "Runtime.callFunctionOn") continue;
    auto doc = parseJson(std::string_view(c.params));
    std::string_view f = doc ? jsonStr(&doc->root, "functionDeclaration") : "";
    out.push_back(f == kSettleArm ? "arm" : f == kSettleWait ? "wait" : f == kSettleStop ? "stop" : "other");
  }
  return out;
}

// A watch is armed before the action; after a success it is waited on
// (and ends there), after a failure it is ended at once and nothing is
// waited for, so that no observer or listener of it stays in the page.
TEST(Settled, TheWatchEndsWhateverTheAction) {
  struct Case {
    std::string name;
    bool ok;
    std::vector<std::string> scripts;
  } cases[] = {
      {"succeeded", true, {"arm", "wait"}},
      {"failed", false, {"arm", "stop"}},
  };
  for (const auto& k : cases) {
    FakeBrowser fake([](const FakeBrowser::Command& c) -> std::string {
      if (c.method == "Page.getFrameTree") return testing::kFrameTree;
      if (c.method == "Page.createIsolatedWorld") return testing::kWorld;
      if (c.method != "Runtime.callFunctionOn") return testing::kOk;
      if (c.params.find("__brovikSettle = S") != std::string::npos) return testing::valueAnswer("true");
      return testing::valueAnswer("\"quiet\"");
    });
    auto c = fake.connect();
    ASSERT_TRUE(c);
    auto st = settled(c.get(), std::chrono::milliseconds(1000), false,
                      [&]() -> Status { return k.ok ? Status{} : fail("no"); });
    EXPECT_EQ(st ? std::string() : st.error().message(), k.ok ? "" : "no") << k.name;
    c.reset();
    EXPECT_EQ(scriptsRun(fake), k.scripts) << k.name;
  }
}

// The action's world takes the watch's context instead of asking for
// one of its own; a world made after the call asks again.
TEST(Settled, TheActionTakesTheWatchsWorld) {
  std::atomic<int> worlds{0};
  FakeBrowser fake([&](const FakeBrowser::Command& c) -> std::string {
    if (c.method == "Page.getFrameTree") return testing::kFrameTree;
    if (c.method == "Page.createIsolatedWorld") {
      worlds++;
      return testing::kWorld;
    }
    if (c.method != "Runtime.callFunctionOn") return testing::kOk;
    if (c.params.find("__brovikSettle = S") != std::string::npos) return testing::valueAnswer("true");
    return testing::valueAnswer("\"quiet\"");
  });
  auto c = fake.connect();
  ASSERT_TRUE(c);
  auto st = settled(c.get(), std::chrono::milliseconds(1000), false, [&]() -> Status {
    PageWorld world(c.get());
    auto r = world.callValue("function() { return 'quiet'; }", {});
    if (!r) return std::unexpected(r.error());
    return {};
  });
  ASSERT_TRUE(st.has_value()) << st.error().message();
  EXPECT_EQ(worlds.load(), 1);
  {
    PageWorld later(c.get());
    ASSERT_TRUE(later.callValue("function() { return 1; }", {}).has_value());
  }
  EXPECT_EQ(worlds.load(), 2);
  c.reset();
  EXPECT_EQ(scriptsRun(fake), (std::vector<std::string>{"arm", "other", "wait", "other"}));
}

}  // namespace
}  // namespace brovik
