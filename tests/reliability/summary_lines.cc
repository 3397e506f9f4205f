/*
 * Gives the reliability tests their TextsOf by forwarding to the shared LogTextsOf.
 */
#include "summary_lines.h"

#include "support/log_lines.h"

namespace reportsdk {
namespace reliability {

std::vector<std::string> TextsOf(const std::string& content) { return testing::LogTextsOf(content); }

}  // namespace reliability
}  // namespace reportsdk
