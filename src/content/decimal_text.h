#pragma once
// Numbers as decimal text, each into a new string, with the C formats that the
// protocol and the logs use.

#include <cstdint>
#include <string>

namespace reportsdk {

std::string FormatInt32(int32_t value);    // "%d"
std::string FormatUInt32(uint32_t value);  // "%u"
std::string FormatUInt16(uint16_t value);  // "%u"
std::string FormatInt64(int64_t value);    // "%lld"
std::string FormatWhole(double value);     // "%.0f"

}  // namespace reportsdk
