#include "content/decimal_text.h"

#include <charconv>
#include <cstdio>

namespace reportsdk {
namespace {

// Integers give the same text as "%d", "%u" and "%lld" without a printf call:
// several of them go into every report, on the host's thread.
template <typename T>
std::string FormatInteger(T value) {
  char buffer[24];
  const std::to_chars_result result = std::to_chars(buffer, buffer + sizeof buffer, value);
  return std::string(buffer, result.ptr);
}

}  // namespace

std::string FormatInt32(int32_t value) { return FormatInteger(value); }
std::string FormatUInt32(uint32_t value) { return FormatInteger(value); }
std::string FormatUInt16(uint16_t value) { return FormatInteger(value); }
std::string FormatInt64(int64_t value) { return FormatInteger(value); }

std::string FormatWhole(double value) {
  // "%.0f" of a double needs at most 309 digits, a sign and the terminator.
  char buffer[320];
  const int length = std::snprintf(buffer, sizeof buffer, "%.0f", value);
  return length > 0 ? std::string(buffer, static_cast<size_t>(length)) : std::string();
}

}  // namespace reportsdk
