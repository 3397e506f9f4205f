/*
 * Checks which host texts count as IPv4 or IPv6 literals, and that a URI puts brackets around the
 * IPv6 ones alone.
 */
#include "content/host_text.h"

#include <gtest/gtest.h>

namespace reportsdk {
namespace {

TEST(HostTextTest, TellsAddressLiteralsFromNames) {
  struct Case {
    const char* text;
    bool dottedIPv4;
    bool ipv6;
  };
  const Case cases[] = {
      {"127.0.0.1", true, false},
      {"255.255.255.255", true, false},
      {"10.0.0.08", false, false},  // a leading zero: a name to glibc
      {"256.1.1.1", false, false},
      {"1.2.3", false, false},
      {"1.2.3.4.", false, false},
      {"localhost", false, false},
      {"::1", false, true},
      {"::", false, true},
      {"fd00::1", false, true},
      {"2001:db8:0:0:0:0:0:1", false, true},
      {"2001:DB8::ABCD", false, true},
      {"::ffff:127.0.0.1", false, true},
      {"1:2:3:4:5:6:127.0.0.1", false, true},
      {"1:2:3:4:5:6:7:8:9", false, false},  // nine groups
      {"1:2:3:4:5:6:7", false, false},      // seven groups, no "::"
      {"1::2::3", false, false},
      {":1", false, false},
      {"1:", false, false},
      {"12345::1", false, false},
      {"::g", false, false},
      {"fe80::1%eth0", false, false},  // zones are not taken
      {"[::1]", false, false},
      {"::1.2.3.04", false, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(IsDottedIPv4(c.text), c.dottedIPv4) << c.text;
    EXPECT_EQ(IsIPv6Text(c.text), c.ipv6) << c.text;
  }
}

// A colon in a URI's host part also introduces the port, so a bare ::1 would be ambiguous.
TEST(HostTextTest, UrisWriteIPv6AddressesInBrackets) {
  EXPECT_EQ(HostForUri("::1"), "[::1]");
  EXPECT_EQ(HostForUri("2001:db8::1"), "[2001:db8::1]");
  EXPECT_EQ(HostForUri("127.0.0.1"), "127.0.0.1");
  EXPECT_EQ(HostForUri("stats.example.com"), "stats.example.com");
}

}  // namespace
}  // namespace reportsdk
