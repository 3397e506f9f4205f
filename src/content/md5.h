#pragma once
// MD5 (RFC 1321) for the key digest of every query.

#include <cstddef>
#include <string>

namespace reportsdk {

// The digest of bytes as 32 lowercase hex digits, digest bytes in order, high
// half first.
std::string Md5Hex(const std::string& bytes);

// The same 32 digits for the length bytes at data, written to out.
void Md5HexTo(const char* data, size_t length, char* out);

}  // namespace reportsdk
