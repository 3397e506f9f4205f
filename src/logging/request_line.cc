/*
 * Describes a request for the error log, with the length bounded before the target is copied in,
 * so a huge target costs no more than a short one.
 */
#include "logging/request_line.h"

#include <algorithm>

#include "content/decimal_text.h"
#include "content/host_text.h"

namespace reportsdk {
namespace {

constexpr int32_t kMethodPost = 1;
constexpr uint16_t kDefaultHttpPort = 80;

}  // namespace

std::string FormatRequestLine(const std::string& hostText, const std::string& target,
                              int32_t method, uint16_t port, int32_t generation, size_t length) {
  std::string line = method == kMethodPost ? "[POST]" : "[GET]";
  line += '[';
  line += FormatInt32(generation);
  line += ']';
  line += HostForUri(hostText);
  if (port != kDefaultHttpPort) {
    line += ':';
    line += FormatUInt16(port);
  }
  // One byte more than fits tells a cut description from one that fits.
  if (line.size() <= kMaxRequestLineBytes) {
    // The check above keeps this subtraction from wrapping. A 40-byte line takes at most 2009
    // bytes of target, reaching 2049.
    line.append(target, 0, std::min(length, kMaxRequestLineBytes + 1 - line.size()));
  }
  if (line.size() > kMaxRequestLineBytes) {
    line.resize(kMaxRequestLineBytes);
    line += "...";
  }
  return line;
}

}  // namespace reportsdk
