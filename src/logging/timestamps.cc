#include "logging/timestamps.h"

#include <cstdio>

namespace reportsdk {
namespace {

std::string FormatLocalNow(platform::Env* env, const char* format) {
  const platform::LocalTime now = env->LocalNow();
  char text[64];
  const int length = std::snprintf(text, sizeof text, format, now.year, now.month, now.day,
                                   now.hour, now.minute, now.second, now.milliseconds);
  return length > 0 ? std::string(text, static_cast<size_t>(length)) : std::string();
}

}  // namespace

std::string FileTimestamp(platform::Env* env) {
  return FormatLocalNow(env, "%04d%02d%02d%02d%02d%02d%03d");
}

std::string LineTimestamp(platform::Env* env) {
  return FormatLocalNow(env, "%04d/%02d/%02d %02d:%02d:%02d.%03d\t");
}

}  // namespace reportsdk
