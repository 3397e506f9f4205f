#pragma once
// Keeps caller texts from breaking the HTTP request line they travel in.

#include <cstddef>
#include <string>

namespace reportsdk {

// Every byte outside 0x21..0x7E, and '#', becomes %XX with uppercase hex
// digits; all other bytes stay as they are, so text that a caller has already
// encoded and parameter lists such as "a=1&b=2" pass unchanged. The result is
// always one token of printable ASCII without spaces.
std::string PercentEncodeUnsafe(const std::string& text);

// The length of PercentEncodeUnsafe of the length bytes at text.
size_t PercentEncodedLength(const char* text, size_t length);
// Writes PercentEncodeUnsafe of the length bytes at text to out, which has
// room for PercentEncodedLength of them, and returns the end of what it wrote.
char* PercentEncodeTo(const char* text, size_t length, char* out);

}  // namespace reportsdk
