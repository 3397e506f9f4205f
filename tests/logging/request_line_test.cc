/*
 * Pins the text of a request's log line: method, generation, host, port where needed, then the
 * first bytes of the target. The caller's length decides how much of the target is shown, and
 * kMaxRequestLineBytes then bounds the whole line.
 */
#include "logging/request_line.h"

#include <string>

#include <gtest/gtest.h>

namespace reportsdk {
namespace {

TEST(FormatRequestLineTest, DescribesMethodGenerationHostPortAndTarget) {
  const std::string target = "/c.gif?act=login&smkdata=0EC=1&enc=custom";
  struct LineCase {
    int32_t method;
    uint16_t port;
    int32_t generation;
    size_t length;
    std::string line;
  };
  // Port 80 is left out. Method 1 reads POST, while 0 and also 2 read GET. Length 6 keeps
  // "/c.gif", and 16 keeps "/c.gif?act=login", stopping before the "&".
  const LineCase cases[] = {
      {0, 80, 1, 16, "[GET][1]collector.example/c.gif?act=login"},
      {1, 80, 1, 6, "[POST][1]collector.example/c.gif"},
      {0, 8080, 3, 6, "[GET][3]collector.example:8080/c.gif"},
      {2, 1, -1, 0, "[GET][-1]collector.example:1"},
      // A length past the end takes the whole target.
      {0, 80, 5, 1000, "[GET][5]collector.example" + target},
      {0, 80, 5, target.size(), "[GET][5]collector.example" + target},
  };
  for (const LineCase& c : cases) {
    EXPECT_EQ(FormatRequestLine("collector.example", target, c.method, c.port, c.generation,
                                c.length),
              c.line);
  }
}

// Without brackets the colons of the address would run into the one before the port.
TEST(FormatRequestLineTest, WritesAnIPv6HostInBrackets) {
  EXPECT_EQ(FormatRequestLine("::1", "/c.gif", 0, 8080, 1, 6), "[GET][1][::1]:8080/c.gif");
  EXPECT_EQ(FormatRequestLine("2001:db8::1", "/c.gif", 0, 80, 2, 6),
            "[GET][2][2001:db8::1]/c.gif");
}

// "[GET][1]h" is 9 bytes; the target fills the rest up to the limit and
// beyond it.
TEST(FormatRequestLineTest, CutsALongDescriptionAtTheLimitAndMarksTheCut) {
  const std::string prefix = "[GET][1]h";
  const std::string target = "/c.gif?act=" + std::string(100000, 'x');
  struct CutCase {
    size_t length;
    size_t targetBytes;  // of the target in the line
    bool cut;
  };
  // A line of exactly the limit stays whole; one byte more drops that byte and adds the mark.
  const CutCase cases[] = {
      {kMaxRequestLineBytes - prefix.size() - 1, kMaxRequestLineBytes - prefix.size() - 1, false},
      {kMaxRequestLineBytes - prefix.size(), kMaxRequestLineBytes - prefix.size(), false},
      {kMaxRequestLineBytes - prefix.size() + 1, kMaxRequestLineBytes - prefix.size(), true},
      {target.size(), kMaxRequestLineBytes - prefix.size(), true},
  };
  for (const CutCase& c : cases) {
    const std::string line = FormatRequestLine("h", target, 0, 80, 1, c.length);
    // The dots come on top of the limit, so a cut line is kMaxRequestLineBytes + 3 bytes long.
    EXPECT_EQ(line, prefix + target.substr(0, c.targetBytes) + (c.cut ? "..." : ""))
        << c.length;
  }
  // A host text past the limit is cut too.
  EXPECT_EQ(FormatRequestLine(std::string(3000, 'h'), target, 0, 80, 1, 20),
            "[GET][1]" + std::string(kMaxRequestLineBytes - 8, 'h') + "...");
}

}  // namespace
}  // namespace reportsdk
