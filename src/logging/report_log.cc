#include "logging/report_log.h"

#include <cstdint>

#include "content/decimal_text.h"
#include "logging/fixed_text.h"
#include "logging/timestamps.h"

namespace reportsdk {
namespace {

constexpr uint32_t kSlotCount = 100;
// A file of exactly this size is still appended to.
constexpr int64_t kRotationThreshold = 20971520;
// The stamp, the longest summary line and the line end.
constexpr size_t kProcessEndLineCapacity = 1100;

// The end position of the stream, or a negative value when it cannot be
// told. A 32-bit ftell covers every size up to the rotation threshold; from
// 2 GiB on it fails or wraps negative, which the caller treats as too large.
int64_t StreamSize(std::FILE* stream) {
  if (std::fseek(stream, 0, SEEK_END) != 0) return -1;
  return std::ftell(stream);
}

}  // namespace

void CReportLog::OpenLog(const std::string& base) {
  if (IsOpen()) return;
  for (uint32_t n = 1; n <= kSlotCount; ++n) {
    const std::string slot = n == 1 ? base : base + FormatUInt32(n);
    if (ClaimSlot(slot)) break;
  }
  if (IsOpen()) return;

  slot_.clear();
  const std::string unlockedPath = base + FileTimestamp(env_) + ".log";
  logStream_.Reset(env_->OpenSharedFile(unlockedPath, "a+b", platform::ShareMode::kDenyNone));
  logPath_ = unlockedPath;
  if (IsOpen()) {
    localOffsetMs_ = env_->LocalOffsetMs();
  } else {
    lastError_ = env_->LastFileError();
  }
}

// True when the search for a slot ends here: the slot's log was opened (or
// opened and then lost in a failed rotation, which sends the log to the
// unlocked file).
bool CReportLog::ClaimSlot(const std::string& slot) {
  lockPath_ = slot + ".lock";
  lockStream_.Reset();
  lockStream_.Reset(env_->OpenSharedFile(lockPath_, "wb", platform::ShareMode::kDenyWrite));
  if (!lockStream_.IsOpen()) {
    // Another process holds this slot.
    lockPath_.clear();
    return false;
  }
  // The lock stays open if the log does not: the next slot's claim closes it
  // and the lock file stays behind, free for anyone to reuse.
  logStream_.Reset(env_->OpenSharedFile(slot + ".log", "a+b", platform::ShareMode::kDenyNone));
  if (!IsOpen()) return false;

  logPath_ = slot + ".log";
  StartWithinSizeLimit(slot);
  return true;
}

void CReportLog::StartWithinSizeLimit(const std::string& slot) {
  slot_ = slot;
  localOffsetMs_ = env_->LocalOffsetMs();
  size_ = StreamSize(logStream_.get());
  rotateAt_ = kRotationThreshold;
  if (size_ < 0 || size_ > kRotationThreshold) {
    // Appending goes on when the rotation failed: an empty line still
    // separates this run.
    if (!Rotate() && IsOpen()) WriteRaw(lineEnd_.data(), lineEnd_.size());
  } else if (size_ > 0) {
    // An empty line separates this run from the earlier content.
    WriteRaw(lineEnd_.data(), lineEnd_.size());
  }
}

bool CReportLog::Rotate() {
  logStream_.Reset();
  const std::string olderPath = slot_ + ".old.log";
  env_->RemoveFile(olderPath);
  if (env_->RenameFile(logPath_, olderPath) == 0) {
    logStream_.Reset(env_->OpenSharedFile(logPath_, "w+b", platform::ShareMode::kDenyNone));
    size_ = 0;
    rotateAt_ = kRotationThreshold;
    return IsOpen();
  }
  // The content could not be moved aside (the older generation may be held
  // open elsewhere): keep appending rather than truncate it away, and try
  // again only once the file has grown by another rotation size.
  logStream_.Reset(env_->OpenSharedFile(logPath_, "a+b", platform::ShareMode::kDenyNone));
  if (size_ < 0) size_ = 0;
  rotateAt_ = size_ + kRotationThreshold;
  return false;
}

bool CReportLog::WriteLine(const std::string& text) {
  if (!IsOpen()) return false;
  localOffsetMs_ = env_->LocalOffsetMs();
  std::string line = LineTimestamp(env_);
  line.reserve(line.size() + text.size() + lineEnd_.size());
  line += text;
  line += lineEnd_;
  const bool written = WriteRaw(line.data(), line.size());
  if (!slot_.empty() && size_ > rotateAt_) Rotate();
  return written;
}

bool CReportLog::WriteLineAtProcessEnd(const char* text, size_t length) {
  if (!IsOpen()) return false;
  char storage[kProcessEndLineCapacity];
  FixedText line(storage, sizeof storage);
  AppendLineStamp(CalendarTimeOf(env_->SystemTimeMs() + localOffsetMs_), &line);
  line.Append(text, length);
  line.Append(lineEnd_.data(), lineEnd_.size());
  return !line.cut() && env_->AppendToStreamFile(logStream_.get(), line.data(), line.size());
}

bool CReportLog::WriteRaw(const char* bytes, size_t length) {
  if (!env_->AppendToStreamFile(logStream_.get(), bytes, length)) {
    lastError_ = env_->LastFileError();
    return false;
  }
  size_ += static_cast<int64_t>(length);
  return true;
}

// The lock file is deleted while it is still held, so that no other process
// can claim it between the close and the deletion and then lose it to a third
// one that makes a new lock file at the same path. Where an open file cannot
// be deleted (Windows, whose slot claims share no deletion), it is deleted
// after the close; there the deletion fails while another process holds it,
// which keeps that claim just as safe.
void CReportLog::CloseLog() {
  logStream_.Reset();
  const bool removedWhileHeld =
      lockStream_.IsOpen() && !lockPath_.empty() && env_->RemoveFile(lockPath_) == 0;
  lockStream_.Reset();
  if (!lockPath_.empty()) {
    if (!removedWhileHeld) env_->RemoveFile(lockPath_);
    lockPath_.clear();
  }
}

}  // namespace reportsdk
