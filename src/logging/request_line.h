#pragma once
// The description of a request in an error-log line.

#include <cstddef>
#include <cstdint>
#include <string>

namespace reportsdk {

// The longest description that an error line carries; a longer one is cut
// there and "..." follows, so that a report with a long event name cannot
// make every one of its failed attempts write a line of that size.
constexpr size_t kMaxRequestLineBytes = 2048;

// "[GET]" or "[POST]" (method 1), "[generation]", the host text, ":port" only
// when the port is not 80, then the first length characters of target (all of
// it when length is larger); cut to kMaxRequestLineBytes and "..." when
// longer.
std::string FormatRequestLine(const std::string& hostText, const std::string& target,
                              int32_t method, uint16_t port, int32_t generation, size_t length);

}  // namespace reportsdk
