#include "transport/proxy_route.h"

#include <gtest/gtest.h>

#include <string>

namespace reportsdk {
namespace {

TEST(ProxyRouteTest, ProxyTextsAsTheEnvironmentWritesThem) {
  struct Case {
    const char* text;
    const char* host;  // empty: direct
    uint16_t port;
    bool unreadable;
  };
  const Case cases[] = {
      {"", "", 0, false},
      {"   ", "", 0, false},
      {"http://proxy.corp:3128", "proxy.corp", 3128, false},
      {"http://proxy.corp:3128/", "proxy.corp", 3128, false},
      {"HTTP://Proxy.Corp:8080", "Proxy.Corp", 8080, false},
      {"proxy.corp:3128", "proxy.corp", 3128, false},
      {"proxy.corp", "proxy.corp", kDefaultProxyPort, false},
      {"http://user:secret@10.1.2.3:8080", "10.1.2.3", 8080, false},
      {"http://[::1]:3128", "::1", 3128, false},
      {"[2001:db8::1]", "2001:db8::1", kDefaultProxyPort, false},
      {"https://proxy.corp:443", "", 0, true},
      {"socks5://proxy.corp:1080", "", 0, true},
      {"http://proxy.corp:0", "", 0, true},
      {"http://proxy.corp:65536", "", 0, true},
      {"http://proxy.corp:80x", "", 0, true},
      {"http://proxy.corp/path", "", 0, true},
      {"http://[::1", "", 0, true},
      {"http://[nothex]:80", "", 0, true},
      {"http://pro xy:80", "", 0, true},
      {"http://-proxy:80", "", 0, true},
  };
  for (const Case& c : cases) {
    const ProxyRoute route = ParseProxyText(c.text);
    EXPECT_EQ(route.host, c.host) << c.text;
    EXPECT_EQ(route.port, c.port) << c.text;
    EXPECT_EQ(route.unreadable, c.unreadable) << c.text;
  }
}

class ProxyEnvironmentEnv : public platform::EnvWrapper {
 public:
  ProxyEnvironmentEnv() : EnvWrapper(platform::Env::Default()) {}
  platform::ProxyEnvironment settings;
  int reads = 0;
  // The environment's settings also in a Windows build.
  platform::ProxySource SystemProxySource() override {
    return platform::ProxySource::kEnvironment;
  }
  void ReadProxyEnvironment(platform::ProxyEnvironment* out) override {
    ++reads;
    *out = settings;
  }
};

TEST(ProxyRouteTest, ThePlanTakesEachSchemesProxyAndTheBypassList) {
  ProxyEnvironmentEnv env;
  env.settings.httpsProxy = "http://tls-proxy:3128";
  env.settings.httpProxy = "plain-proxy:8080";
  env.settings.noProxy = " .internal.corp, Stats.Example.COM,[::1],127.0.0.1 ,";
  CProxyPlan plan("system", &env);
  EXPECT_EQ(env.reads, 1);
  EXPECT_EQ(plan.RouteFor("collector.example.net", true).host, "tls-proxy");
  EXPECT_EQ(plan.RouteFor("collector.example.net", true).port, 3128);
  EXPECT_EQ(plan.RouteFor("collector.example.net", false).host, "plain-proxy");
  for (const char* bypassed : {"internal.corp", "a.internal.corp", "stats.example.com",
                               "STATS.example.com", "::1", "127.0.0.1"}) {
    EXPECT_TRUE(plan.RouteFor(bypassed, true).host.empty()) << bypassed;
    EXPECT_TRUE(plan.RouteFor(bypassed, false).host.empty()) << bypassed;
  }
  for (const char* proxied : {"xinternal.corp", "example.com", "127.0.0.10", "::2"}) {
    EXPECT_EQ(plan.RouteFor(proxied, true).host, "tls-proxy") << proxied;
  }
  EXPECT_EQ(env.reads, 1) << "the settings are read once";
}

TEST(ProxyRouteTest, NoneExplicitAndStarBypass) {
  ProxyEnvironmentEnv env;
  env.settings.httpsProxy = "tls-proxy:3128";
  env.settings.httpProxy = "ftp://plain-proxy";
  EXPECT_TRUE(CProxyPlan("none", &env).RouteFor("collector", true).host.empty());
  EXPECT_EQ(env.reads, 0) << "none reads no system settings";
  const ProxyRoute explicitRoute = CProxyPlan("[::1]:8080", &env).RouteFor("collector", false);
  EXPECT_EQ(explicitRoute.host, "::1");
  EXPECT_EQ(explicitRoute.port, 8080);
  EXPECT_EQ(env.reads, 0);
  CProxyPlan system("system", &env);
  EXPECT_EQ(system.RouteFor("collector", true).host, "tls-proxy");
  EXPECT_TRUE(system.RouteFor("collector", false).host.empty());
  EXPECT_TRUE(system.RouteFor("collector", false).unreadable);
  env.settings.noProxy = "*";
  EXPECT_TRUE(CProxyPlan("system", &env).RouteFor("collector", true).host.empty());
}

}  // namespace
}  // namespace reportsdk
