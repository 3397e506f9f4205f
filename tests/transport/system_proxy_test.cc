// The Windows proxy lookup and its finder, on every backend: a fake Env
// plays WinHTTP.

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <string>

#include "platform/sync.h"
#include "support/test_time.h"
#include "support/winhttp_env.h"
#include "threading/quit_deadline.h"
#include "transport/elapsed_time.h"
#include "transport/proxy_route.h"
#include "transport/system_proxy_finder.h"
#include "transport/system_proxy_lookup.h"

namespace reportsdk {
namespace {

using testing::ScaledMs;

using testing::WinHttpEnv;

TEST(SystemProxyLookupTest, SettingsWpadAndPacAsBrowsersTakeThem) {
  struct Case {
    const char* name;
    uint32_t settingsError;
    bool autoDetect;
    const char* autoConfigUrl;
    const char* proxy;
    const char* bypass;
    uint32_t pacError;
    const char* pacProxy;
    const char* host;
    // The answer.
    const char* routeHost;  // empty: direct
    uint16_t routePort;
    uint32_t error;
    const char* stage;
  };
  const Case cases[] = {
      {"unreadable settings", 5, false, "", "", "", 0, "", "collector", "", 0, 5, "settings"},
      {"nothing set", 0, false, "", "", "", 0, "", "collector", "", 0, 0, ""},
      {"fixed proxy", 0, false, "", "proxy.corp:3128", "", 0, "", "collector.example",
       "proxy.corp", 3128, 0, ""},
      {"bypassed by <local>", 0, false, "", "proxy.corp:3128", "<local>", 0, "", "collector", "",
       0, 0, ""},
      {"bypassed by pattern", 0, false, "", "proxy.corp:3128", "*.example", 0, "",
       "stats.example", "", 0, 0, ""},
      {"WPAD finds nothing: the fixed proxy", 0, true, "", "proxy.corp:3128", "",
       platform::kErrorAutodetectionFailed, "", "collector.example", "proxy.corp", 3128, 0, ""},
      {"WPAD finds nothing, no fixed proxy", 0, true, "", "", "",
       platform::kErrorAutodetectionFailed, "", "collector.example", "", 0, 0, ""},
      {"WPAD fails otherwise", 0, true, "", "proxy.corp:3128", "", 12002, "",
       "collector.example", "", 0, 12002, "autodetect"},
      {"PAC answers a proxy", 0, false, "http://wpad/proxy.pac", "fixed.corp:1", "", 0,
       "PROXY pac.corp:8080; DIRECT", "collector.example", "pac.corp", 8080, 0, ""},
      {"PAC answers direct", 0, false, "http://wpad/proxy.pac", "fixed.corp:1", "", 0, "",
       "collector.example", "", 0, 0, ""},
      {"PAC cannot be fetched", 0, true, "http://wpad/proxy.pac", "fixed.corp:1", "", 12167, "",
       "collector.example", "", 0, 12167, "autoconfig"},
      {"PAC without the script found", 0, false, "http://wpad/proxy.pac", "", "",
       platform::kErrorAutodetectionFailed, "", "collector.example", "", 0,
       platform::kErrorAutodetectionFailed, "autoconfig"},
      {"PAC answers SOCKS only", 0, false, "http://wpad/proxy.pac", "", "", 0,
       "SOCKS s.corp:1080", "collector.example", "", 0, kProxyListUnusable, "list"},
  };
  for (const Case& c : cases) {
    WinHttpEnv env;
    env.settingsError = c.settingsError;
    env.settings.autoDetect = c.autoDetect;
    env.settings.autoConfigUrl = c.autoConfigUrl;
    env.settings.proxy = c.proxy;
    env.settings.bypass = c.bypass;
    env.pacError = c.pacError;
    env.pacProxy = c.pacProxy;
    const SystemProxyAnswer answer =
        LookUpSystemProxy(&env, std::string("http://") + c.host + ":8080/", c.host, false);
    EXPECT_EQ(answer.route.host, c.routeHost) << c.name;
    EXPECT_EQ(answer.route.port, c.routePort) << c.name;
    EXPECT_EQ(answer.error, c.error) << c.name;
    EXPECT_EQ(answer.stage, c.stage) << c.name;
    EXPECT_EQ(answer.route.unreadable, c.error != 0) << c.name;
    const bool asksWinHttp = c.settingsError == 0 && (c.autoDetect || *c.autoConfigUrl != '\0');
    EXPECT_EQ(env.finds.load(), asksWinHttp ? 1 : 0) << c.name;
  }
}

// Calls Find until it gives routeHost, for a while: a lookup in the background.
bool FindsInTime(CSystemProxyFinder& finder, const std::string& host, const std::string& url,
                 const std::string& routeHost) {
  for (uint32_t waited = 0; waited < ScaledMs(10000); waited += 5) {
    if (finder.Find(host, url, false).host == routeHost) return true;
    platform::SleepMs(5);
  }
  return false;
}

TEST(SystemProxyFinderTest, AnAnswerIsKeptAndLookedUpAgainBehindItsBack) {
  WinHttpEnv env;
  env.settings.autoConfigUrl = "http://wpad/proxy.pac";
  env.pacProxy = "PROXY pac.corp:8080";
  CProxyPlan plan("system", &env, 8443);
  plan.Begin("collector.example", true);
  ProxyRoute route = plan.RouteFor("collector.example", true);
  EXPECT_EQ(route.host, "pac.corp");
  EXPECT_EQ(route.port, 8080);
  EXPECT_EQ(env.LastUrl(), "https://collector.example:8443/");
  EXPECT_EQ(plan.RouteFor("collector.example", true).host, "pac.corp");
  EXPECT_EQ(env.finds.load(), 1) << "the answer is kept";
  // Each host its own lookup (a fallback address here, in brackets in the URL).
  env.pacProxy = "DIRECT";
  EXPECT_TRUE(plan.RouteFor("2001:db8::1", true).host.empty());
  EXPECT_EQ(env.LastUrl(), "https://[2001:db8::1]:8443/");
  EXPECT_EQ(env.finds.load(), 2);
  EXPECT_TRUE(plan.TakeNotes().empty()) << "healthy lookups leave no line";

  // A failed attempt renews no answer younger than the renewal age.
  plan.Forget("collector.example");
  EXPECT_EQ(plan.RouteFor("collector.example", true).host, "pac.corp");
  EXPECT_EQ(env.finds.load(), 2);

  // After a failed attempt the answer holds while the next is looked up;
  // the hanging lookup is never waited for.
  CSystemProxyFinder finder(&env, nullptr, 60000, CSystemProxyFinder::kDefaultKeepMs, 0);
  const std::string url = "http://collector.example/";
  env.pacProxy = "PROXY first.corp:8080";
  EXPECT_EQ(finder.Find("collector.example", url, false).host, "first.corp");
  env.hang = true;
  env.pacProxy = "PROXY second.corp:8080";
  finder.Forget("collector.example");
  const uint32_t start = env.TickCount();
  EXPECT_EQ(finder.Find("collector.example", url, false).host, "first.corp");
  EXPECT_EQ(finder.Find("collector.example", url, false).host, "first.corp");
  EXPECT_LT(ElapsedMs(start, env.TickCount()), ScaledMs(5000));
  env.Release();
  EXPECT_TRUE(FindsInTime(finder, "collector.example", url, "second.corp"));
  EXPECT_EQ(env.finds.load(), 4);

  // Kept for no time: every call starts a lookup behind the answer.
  CSystemProxyFinder ageless(&env, nullptr, CSystemProxyFinder::kDefaultBoundMs, 0);
  EXPECT_EQ(ageless.Find("collector.example", url, false).host, "second.corp");
  env.pacProxy = "PROXY third.corp:8080";
  EXPECT_TRUE(FindsInTime(ageless, "collector.example", url, "third.corp"));
}

TEST(SystemProxyFinderTest, AFailedLookupGoesDirectAndLeavesALine) {
  WinHttpEnv env;
  env.settings.autoConfigUrl = "http://wpad/proxy.pac";
  env.pacError = 12167;
  CProxyPlan plan("system", &env, 80);
  const ProxyRoute route = plan.RouteFor("collector.example", false);
  EXPECT_TRUE(route.host.empty());
  EXPECT_TRUE(route.unreadable);
  EXPECT_EQ(env.LastUrl(), "http://collector.example/");
  const std::vector<std::string> notes = plan.TakeNotes();
  ASSERT_EQ(notes.size(), 1u);
  EXPECT_EQ(notes[0], "proxy:12167\tcollector.example\tautoconfig");
  // The failure is an answer too: kept, and told once.
  EXPECT_TRUE(plan.RouteFor("collector.example", false).unreadable);
  EXPECT_EQ(env.finds.load(), 1);
  EXPECT_TRUE(plan.TakeNotes().empty());

  // No thread for the lookup: direct, with the system's code.
  env.failThreads = true;
  CSystemProxyFinder finder(&env, nullptr);
  EXPECT_TRUE(finder.Find("collector.example", "http://collector.example/", false).unreadable);
  const std::vector<std::string> threadNotes = finder.TakeNotes();
  ASSERT_EQ(threadNotes.size(), 1u);
  EXPECT_EQ(threadNotes[0], "proxy:8\tcollector.example\tlookup");
}

TEST(SystemProxyFinderTest, AHangingLookupCostsOneBoundThenNothing) {
  WinHttpEnv env;
  env.settings.autoDetect = true;
  env.pacProxy = "PROXY wpad.corp:3128";
  env.hang = true;
  const uint32_t boundMs = 500;
  CSystemProxyFinder finder(&env, nullptr, boundMs);
  finder.Begin("collector.example", "http://collector.example/", false);
  uint32_t start = env.TickCount();
  ProxyRoute route = finder.Find("collector.example", "http://collector.example/", false);
  const uint32_t firstMs = ElapsedMs(start, env.TickCount());
  EXPECT_TRUE(route.host.empty());
  EXPECT_TRUE(route.unreadable);
  EXPECT_GE(firstMs + 20, boundMs) << "waited for its bound";
  EXPECT_LT(firstMs, boundMs + ScaledMs(2000));
  std::vector<std::string> notes = finder.TakeNotes();
  ASSERT_EQ(notes.size(), 1u);
  EXPECT_EQ(notes[0], "proxy:1460\tcollector.example\tlookup");
  // Not waited for again while it hangs, also after a failed attempt.
  finder.Forget("collector.example");
  start = env.TickCount();
  EXPECT_TRUE(finder.Find("collector.example", "http://collector.example/", false).unreadable);
  EXPECT_LT(ElapsedMs(start, env.TickCount()), boundMs);
  EXPECT_EQ(env.finds.load(), 1);
  // Once it ends, its answer holds.
  env.Release();
  for (uint32_t waited = 0; waited < ScaledMs(10000); waited += 10) {
    route = finder.Find("collector.example", "http://collector.example/", false);
    if (!route.host.empty()) break;
    platform::SleepMs(10);
  }
  EXPECT_EQ(route.host, "wpad.corp");
  EXPECT_EQ(env.finds.load(), 1);
}

TEST(SystemProxyFinderTest, AQuitEndsTheWaitAtItsDeadline) {
  WinHttpEnv env;
  env.settings.autoDetect = true;
  env.hang = true;
  CQuitDeadline deadline;
  deadline.Arm(env.TickCount(), 0);
  CSystemProxyFinder finder(&env, &deadline, 60000);
  const uint32_t start = env.TickCount();
  EXPECT_TRUE(finder.Find("collector.example", "http://collector.example/", false).unreadable);
  EXPECT_LT(ElapsedMs(start, env.TickCount()), ScaledMs(5000));
  EXPECT_TRUE(finder.TakeNotes().empty()) << "a quit is no failed lookup";
}

}  // namespace
}  // namespace reportsdk
