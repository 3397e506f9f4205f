#include "content/decimal_text.h"

#include <cstdio>

namespace reportsdk {
namespace {

// "%.0f" of a double needs at most 309 digits, a sign and the terminator.
template <typename T>
std::string Format(const char* format, T value) {
  char buffer[320];
  int length = std::snprintf(buffer, sizeof buffer, format, value);
  return length > 0 ? std::string(buffer, static_cast<size_t>(length)) : std::string();
}

}  // namespace

std::string FormatInt32(int32_t value) { return Format("%d", static_cast<int>(value)); }
std::string FormatUInt32(uint32_t value) { return Format("%u", static_cast<unsigned>(value)); }
std::string FormatUInt16(uint16_t value) { return Format("%u", static_cast<unsigned>(value)); }
std::string FormatInt64(int64_t value) { return Format("%lld", static_cast<long long>(value)); }
std::string FormatWhole(double value) { return Format("%.0f", value); }

}  // namespace reportsdk
