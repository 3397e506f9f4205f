#pragma once
// One log file of this process, in a numbered slot that a lock file claims
// against other processes, rotated to one older generation when it is opened
// past 20 MiB and when it grows past 20 MiB while open.

#include <cstddef>
#include <cstdint>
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
  // Writes the line stamp, text and CR LF in one write through the system's
  // handle of the file, so that the line is on disk at once and no C runtime
  // lock is held while it is written. False when the line was not written
  // whole (lastError() tells why) or the log is closed. A slot's log that has
  // grown past 20 MiB is rotated after the line, as at an open.
  bool WriteLine(const std::string& text);
  // The same line for the teardown at process end, where any lock may be
  // held by a thread that the system ended: no allocation, no lock, and the
  // local time from the system clock and the local offset of the last line
  // (the time-zone lock is not taken). False when the line was not written.
  bool WriteLineAtProcessEnd(const char* text, size_t length);
  // Closes both streams and deletes the held lock file.
  void CloseLog();

  bool IsOpen() const { return logStream_.IsOpen(); }
  // The file written to; after a failed OpenLog, the one it tried last.
  const std::string& logPath() const { return logPath_; }
  // The system's error code of the last failed open or write.
  uint32_t lastError() const { return lastError_; }

 private:
  bool ClaimSlot(const std::string& slot);
  void StartWithinSizeLimit(const std::string& slot);
  // True when the log now starts afresh; false when it goes on appending to
  // the same file, or could not be reopened and is closed.
  bool Rotate();
  bool WriteRaw(const char* bytes, size_t length);

  const std::string lineEnd_ = "\r\n";
  std::string lockPath_;
  std::string logPath_;
  std::string slot_;            // the slot name; empty for the file without a lock
  int64_t size_ = 0;            // bytes in the log file, as far as this object knows
  int64_t rotateAt_ = 0;        // a slot's log past this size is rotated
  int64_t localOffsetMs_ = 0;   // local time minus UTC at the last open or line
  uint32_t lastError_ = 0;
  FileStream lockStream_;
  FileStream logStream_;
  platform::Env* const env_;
};

}  // namespace reportsdk
