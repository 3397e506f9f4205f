#pragma once
// The one strict reader of the library's log files for tests. Lines end in
// CR LF and begin with a stamp "YYYY/MM/DD hh:mm:ss.mmm<TAB>"; a line that
// does not shows as kMalformed and the whole line, so that a count or a
// comparison that misses it names the line and its cause instead of taking
// it for a blank one.

#include <string>
#include <vector>

namespace reportsdk {
namespace testing {

constexpr char kMalformed[] = "<malformed> ";
constexpr size_t kStampLength = 24;  // "2024/03/05 07:08:09.010\t"

// Whether line begins with a stamp of the form above.
bool HasStampForm(const std::string& line);
// The texts of content's lines without their stamps. The empty line a
// reopened log starts with stays empty. A line without a stamp of the form,
// or, when stamp is given, with another one, and a last line without its
// CR LF read kMalformed and the line.
std::vector<std::string> LogTextsOf(const std::string& content, const std::string& stamp = "");
// The same for a file; empty when it cannot be read.
std::vector<std::string> ReadLogTexts(const std::string& path, const std::string& stamp = "");

}  // namespace testing
}  // namespace reportsdk
