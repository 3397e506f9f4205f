#pragma once
// The description of a request in an error-log line.

#include <cstddef>
#include <cstdint>
#include <string>

namespace reportsdk {

// "[GET]" or "[POST]" (method 1), "[generation]", the host text, ":port" only
// when the port is not 80, then the first length characters of target (all of
// it when length is larger).
std::string FormatRequestLine(const std::string& hostText, const std::string& target,
                              int32_t method, uint16_t port, int32_t generation, size_t length);

}  // namespace reportsdk
