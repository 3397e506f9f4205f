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

}  // namespace
}  // namespace reportsdk
