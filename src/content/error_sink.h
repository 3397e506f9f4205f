#pragma once
// Where code below the report centre hands the lines it has for the error log.

#include <string>

namespace reportsdk {

// The report centre is the one implementation: it puts a fresh GUID text and
// a tab in front of the text and writes the line. Any thread.
class CErrorSink {
 public:
  virtual ~CErrorSink() = default;
  virtual void WriteErrorLog(const std::string& text) = 0;
};

}  // namespace reportsdk
