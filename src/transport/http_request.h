#pragma once
// The text of one HTTP/1.1 request to the collector.

#include <string>

namespace reportsdk {

// Request line, the six fixed headers in the collector's expected order, the
// blank line, and for POST the body. A target without a leading '/' or '\\'
// gets a '/' in front, and then origin ("http://host:port" through a proxy,
// else empty) before it. A GET never carries a body, whatever body is passed.
std::string BuildRequestText(bool isPost, const std::string& origin, const std::string& target,
                             bool keepAlive, const std::string& host, const std::string& body);

}  // namespace reportsdk
