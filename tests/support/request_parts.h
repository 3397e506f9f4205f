#pragma once
// The one reader of the parts of a request a scripted collector recorded
// (request line, header block, body as received). Every reader checks its
// bounds: a malformed request gives empty parts, never a throw.

#include <string>

namespace reportsdk {
namespace test_support {

// The request-URI of the request line "METHOD URI HTTP/1.1"; empty when the
// line is malformed.
std::string UriOf(const std::string& request);
// The value of the header field name (its exact spelling); empty when absent.
std::string HeaderValue(const std::string& request, const std::string& name);
// The value of the Host header; empty when there is none.
std::string HostOf(const std::string& request);
// Whether the request asks for a persistent connection.
bool WantsKeepAlive(const std::string& request);

}  // namespace test_support
}  // namespace reportsdk
