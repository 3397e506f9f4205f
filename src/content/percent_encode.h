#pragma once
// Keeps caller texts from breaking the HTTP request line they travel in.

#include <cstddef>
#include <string>
#include <string_view>

namespace reportsdk {

// Every byte outside 0x21..0x7E, and '#', becomes %XX with uppercase hex
// digits; all other bytes stay as they are, so text that a caller has already
// encoded and parameter lists such as "a=1&b=2" pass unchanged. The result is
// always one token of printable ASCII without spaces.
std::string PercentEncodeUnsafe(std::string_view text);
// True when the encoding leaves text as it is: every byte may stand in a
// request line.
bool NeedsNoEncoding(std::string_view text);
// The length of the encoded text, found by a scan without encoding.
size_t PercentEncodedLength(std::string_view text);
// The same encoding written to out, which has room for PercentEncodedLength
// bytes; returns the end of what it wrote.
char* PercentEncodeTo(std::string_view text, char* out);

}  // namespace reportsdk
