/*
 * Classifies host texts by scanning characters, without a lookup. IsIPv6Text hands a dotted tail
 * to IsDottedIPv4 and counts it as two groups, while HostForUri tests only for a colon and does
 * not validate.
 */
#include "content/host_text.h"

namespace reportsdk {
namespace {

bool IsHexDigit(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

}  // namespace

bool IsDottedIPv4(const std::string& host) {
  int parts = 0;
  size_t i = 0;
  while (i < host.size()) {
    const size_t first = i;
    size_t digits = 0;
    unsigned value = 0;
    // Stopping after four digits lets "1234" be seen as too long and keeps value at 9999 or less,
    // so it cannot overflow.
    while (i < host.size() && host[i] >= '0' && host[i] <= '9' && digits < 4) {
      value = value * 10 + static_cast<unsigned>(host[i] - '0');
      ++digits;
      ++i;
    }
    if (digits == 0 || digits > 3 || value > 255) return false;
    if (digits > 1 && host[first] == '0') return false;
    ++parts;
    if (i == host.size()) break;
    if (host[i] != '.' || parts == 4) return false;
    ++i;
    // Refuses a trailing dot, as in "1.2.3.", which would otherwise end the loop unnoticed.
    if (i == host.size()) return false;
  }
  return parts == 4;
}

bool IsIPv6Text(const std::string& host) {
  // The groups before a dotted tail count as 16 bits each, the tail as 32.
  const size_t lastColon = host.rfind(':');
  if (lastColon == std::string::npos) return false;
  std::string head = host;
  int tailGroups = 0;
  const std::string tail = host.substr(lastColon + 1);
  if (tail.find('.') != std::string::npos) {
    if (!IsDottedIPv4(tail)) return false;
    head = host.substr(0, lastColon + 1);
    // "::1.2.3.4" keeps its "::"; "a:b:...:1.2.3.4" loses only the last ':'.
    if (head.size() < 2 || head.compare(head.size() - 2, 2, "::") != 0) head.pop_back();
    tailGroups = 2;
  }
  const size_t doubleColon = head.find("::");
  // Searching from one character further on also finds an overlapping pair, so ":::" is refused.
  if (doubleColon != std::string::npos && head.find("::", doubleColon + 1) != std::string::npos) {
    return false;
  }
  int groups = 0;
  size_t i = 0;
  while (i < head.size()) {
    if (i == doubleColon) {
      i += 2;
      continue;
    }
    size_t digits = 0;
    while (i < head.size() && IsHexDigit(head[i])) {
      ++digits;
      ++i;
    }
    if (digits == 0 || digits > 4) return false;
    ++groups;
    if (i == head.size()) break;
    if (head[i] != ':') return false;
    // The colon just met opens the "::", so it stays unread for the top of the loop, which skips
    // both characters.
    if (i == doubleColon) continue;
    ++i;
    if (i == head.size()) return false;
  }
  groups += tailGroups;
  return doubleColon == std::string::npos ? groups == 8 : groups < 8;
}

std::string HostForUri(const std::string& host) {
  if (host.find(':') == std::string::npos) return host;
  return "[" + host + "]";
}

}  // namespace reportsdk
