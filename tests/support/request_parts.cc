/*
 * Cuts single parts out of a recorded request by searching for the fixed text around them, and
 * answers an empty string when that text is missing.
 */
#include "support/request_parts.h"

namespace reportsdk {
namespace test_support {

std::string UriOf(const std::string& request) {
  const size_t lineEnd = request.find("\r\n");
  const size_t space = request.find(' ');
  const size_t end = request.find(" HTTP/1.1\r\n");
  // An end beyond the first line break was matched in a later line, so it does not count.
  if (space == std::string::npos || end == std::string::npos || end <= space || end > lineEnd) {
    return "";
  }
  return request.substr(space + 1, end - space - 1);
}

std::string HeaderValue(const std::string& request, const std::string& name) {
  const size_t headerEnd = request.find("\r\n\r\n");
  // The leading line break keeps "Host" from matching inside a longer field name such as "X-Host".
  const std::string key = "\r\n" + name + ": ";
  const size_t at = request.find(key);
  if (at == std::string::npos || headerEnd == std::string::npos || at >= headerEnd) return "";
  const size_t begin = at + key.size();
  return request.substr(begin, request.find("\r\n", begin) - begin);
}

std::string HostOf(const std::string& request) { return HeaderValue(request, "Host"); }

bool WantsKeepAlive(const std::string& request) {
  return HeaderValue(request, "Connection") == "Keep-Alive";
}

}  // namespace test_support
}  // namespace reportsdk
