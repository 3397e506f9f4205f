#pragma once
// One log file of this process, in a numbered slot that a lock file claims
// against other processes, rotated to one older generation when it is opened
// past 20 MiB.

#include <string>

#include "logging/file_stream.h"
#include "platform/env.h"

namespace reportsdk {

// Owned by the report centre and used only under its log lock.
class CReportLog {
 public:
  explicit CReportLog(platform::Env* env = platform::Env::Default()) : env_(env) {}
  // Closes the log and deletes the held lock file.
  ~CReportLog() { CloseLog(); }
  CReportLog(const CReportLog&) = delete;
  CReportLog& operator=(const CReportLog&) = delete;

  // Claims the first free slot of base (base.log, base2.log ... base100.log)
  // and opens its log; with every slot taken, opens base followed by a
  // timestamp and ".log" without a lock. Does nothing when already open;
  // whether it worked shows in IsOpen.
  void OpenLog(const std::string& base);
  // Writes the line stamp, text and CR LF, then flushes. Write errors are
  // ignored; nothing happens while the log is closed.
  void WriteLine(const std::string& text);
  // Closes both streams and deletes the held lock file.
  void CloseLog();

  bool IsOpen() const { return logStream_.IsOpen(); }
  const std::string& logPath() const { return logPath_; }

 private:
  bool ClaimSlot(const std::string& slot);
  void StartWithinSizeLimit(const std::string& slot);
  void Rotate(const std::string& slot);
  void WriteRaw(const std::string& bytes);

  const std::string lineEnd_ = "\r\n";
  std::string lockPath_;
  std::string logPath_;
  FileStream lockStream_;
  FileStream logStream_;
  platform::Env* const env_;
};

}  // namespace reportsdk
