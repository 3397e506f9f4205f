/*
 * Runs two tables of cases through the proxy list parser and the bypass list matcher, one
 * assertion group per row. The two tests share no state, and a failing row names its own input,
 * because the loops stream the list text into each message. A new case needs only a new row.
 */
#include "transport/winhttp_proxy_list.h"

#include <gtest/gtest.h>

namespace reportsdk {
namespace {

// An empty host with port 0 can mean two things, and unreadable tells them apart. "DIRECT" or an
// empty list means connect directly, while "SOCKS s.corp:1080" names only a proxy that cannot be
// used. A usable later entry still wins: "SOCKS s.corp:1080; PROXY a.corp:3128" gives a.corp, and
// a later DIRECT gives a direct route.
TEST(WinHttpProxyListTest, ProxyListsOfWinHttpAndPacAnswers) {
  struct Case {
    const char* list;
    bool tls;
    const char* host;  // empty: direct
    uint16_t port;
    bool unreadable;
  };
  const Case cases[] = {
      {"", false, "", 0, false},
      {"proxy.corp:3128", false, "proxy.corp", 3128, false},
      {"proxy.corp:3128", true, "proxy.corp", 3128, false},
      {"proxy.corp", false, "proxy.corp", 80, false},
      {"http://proxy.corp:8080", true, "proxy.corp", 8080, false},
      {"[::1]:3128", true, "::1", 3128, false},
      // Scheme-specific lists: each scheme its own, others skipped.
      {"http=plain:8080;https=secure:8443", false, "plain", 8080, false},
      {"http=plain:8080;https=secure:8443", true, "secure", 8443, false},
      {"HTTPS=secure:8443 http=plain:8080", false, "plain", 8080, false},
      {"ftp=files:21", false, "", 0, false},
      {"socks=socks.corp:1080;http=plain:8080", false, "plain", 8080, false},
      // The answers of PAC scripts.
      {"PROXY a.corp:3128; DIRECT", false, "a.corp", 3128, false},
      {"proxy a.corp:3128;PROXY b.corp:3128", true, "a.corp", 3128, false},
      {"DIRECT", true, "", 0, false},
      {"  DIRECT ; PROXY a.corp:3128", true, "", 0, false},
      {"SOCKS s.corp:1080; PROXY a.corp:3128", false, "a.corp", 3128, false},
      {"HTTP a.corp:81", false, "a.corp", 81, false},
      {"SOCKS s.corp:1080", false, "", 0, true},
      {"SOCKS5 s.corp:1080; DIRECT", false, "", 0, false},
      {"HTTPS secure.corp:443", true, "", 0, true},
      {"PROXY", false, "", 0, true},
      // A host may be called as a PAC word is.
      {"proxy:8080", false, "proxy", 8080, false},
      {"direct.corp:8080", false, "direct.corp", 8080, false},
      // No proxy this library can use.
      {"socks5://s.corp:1080", false, "", 0, true},
      {"https://secure.corp:443", true, "", 0, true},
      {"proxy.corp:99999", false, "", 0, true},
      {";;", false, "", 0, false},
  };
  for (const Case& c : cases) {
    const ProxyRoute route = ParseWinHttpProxyList(c.list, c.tls);
    EXPECT_EQ(route.host, c.host) << c.list << (c.tls ? " (tls)" : "");
    EXPECT_EQ(route.port, c.port) << c.list;
    EXPECT_EQ(route.unreadable, c.unreadable) << c.list;
  }
}

TEST(WinHttpProxyListTest, BypassListsAsInternetOptionsWriteThem) {
  struct Case {
    const char* list;
    const char* host;
    bool bypassed;
  };
  const Case cases[] = {
      {"", "collector", false},
      {"<local>", "collector", true},
      {"<local>", "collector.corp", false},
      {"<local>", "127.0.0.1", false},
      {"<local>", "::1", false},
      {"*.corp", "stats.corp", true},
      {"*.corp", "STATS.CORP", true},
      {"*.corp", "corp", false},
      {"*.Corp", "a.b.corp", true},
      {"10.*", "10.1.2.3", true},
      {"10.*", "110.1.2.3", false},
      {"127.0.0.2", "127.0.0.2", true},
      {"127.0.0.2", "127.0.0.20", false},
      {"stats.example.com", "stats.example.com", true},
      {"stats.example.com", "x.stats.example.com", false},
      {"http://stats.example.com", "stats.example.com", true},
      {"[::1]", "::1", true},
      {"*", "anything.at.all", true},
      {"a.corp;<local>; *.internal , 192.168.*", "db.internal", true},
      {"a.corp;<local>; *.internal , 192.168.*", "192.168.0.9", true},
      {"a.corp;<local>; *.internal , 192.168.*", "b.corp", false},
      {"s*s.corp", "stats.corp", true},
      {"s*s.corp", "stat.corp", false},
  };
  // The host goes into the message too, since several rows share one list.
  for (const Case& c : cases) {
    EXPECT_EQ(IsOnWinHttpBypassList(c.list, c.host), c.bypassed) << c.list << " / " << c.host;
  }
}

}  // namespace
}  // namespace reportsdk
