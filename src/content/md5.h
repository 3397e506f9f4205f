#pragma once
// MD5 (RFC 1321) for the key digest of every query.

#include <string>

namespace reportsdk {

// The digest of bytes as 32 lowercase hex digits, digest bytes in order, high
// half first.
std::string Md5Hex(const std::string& bytes);

}  // namespace reportsdk
