#include "center/report_center.h"

#include "content/decimal_text.h"
#include "content/guid_text.h"
#include "logging/log_paths.h"

namespace reportsdk {
namespace {

// Below the current directory when there is no application-data folder.
constexpr const char* kRelativeLogDirectory = "log/";

}  // namespace

CReportCenter::CReportCenter(platform::Env* env)
    : policy_(&stats_, env), logDirectory_(LogDirectoryFor(env)), env_(env) {}

CReportCenter::~CReportCenter() {
  if (reportLog_.log) reportLog_.log->CloseLog();
  reportLog_.log.reset();
  if (errorLog_.log) errorLog_.log->CloseLog();
  errorLog_.log.reset();
}

void CReportCenter::WriteReportLog(const std::string& text) {
  platform::ScopedLock hold(logLock_);
  const std::string failure = WriteLocked(&reportLog_, text);
  if (!failure.empty()) WriteLocked(&errorLog_, MakeGuidText(env_) + "\t" + failure);
}

void CReportCenter::WriteErrorLog(const std::string& text) {
  platform::ScopedLock hold(logLock_);
  const std::string failure = WriteLocked(&errorLog_, MakeGuidText(env_) + "\t" + text);
  if (!failure.empty()) WriteLocked(&reportLog_, failure);
}

bool CReportCenter::WriteReportLogAtProcessEnd(const char* text, size_t length) {
  platform::ScopedTryLock hold(logLock_);
  return hold.held() && reportLog_.log && reportLog_.log->WriteLineAtProcessEnd(text, length);
}

// A log that a rotation could not reopen is given up, which frees its slot,
// so that the line opens the log afresh. A full disk fails every line, so a
// failure is told once, and again only after the log has worked.
std::string CReportCenter::WriteLocked(LogFile* file, const std::string& line) {
  if (file->log && !file->log->IsOpen()) file->log.reset();
  uint32_t error = 0;
  std::string path;
  std::string what;
  if (!file->log) file->log = OpenLogIn(*file, &error, &path);
  if (!file->log) {
    what = "logOpen\t";
  } else if (!file->log->WriteLine(line)) {
    what = "logWrite\t";
    error = file->log->lastError();
    path = file->log->logPath();
  } else {
    file->failing = false;
    return std::string();
  }
  if (file->failing) return std::string();
  file->failing = true;
  return what + path + "\tfailed:" + FormatUInt32(error);
}

// Null when the log could not be opened, so that the next write tries again;
// then *error and *path tell the system's error code and the file.
std::unique_ptr<CReportLog> CReportCenter::OpenLogIn(const LogFile& file, uint32_t* error,
                                                     std::string* path) {
  const std::string folder =
      (logDirectory_.empty() ? std::string(kRelativeLogDirectory) : logDirectory_) +
      file.subfolder;
  // A folder that cannot be made shows as failing opens below.
  MakeDirectories(env_, folder);
  std::unique_ptr<CReportLog> log(new CReportLog(env_));
  log->OpenLog(folder + file.name);
  if (log->IsOpen()) return log;
  *error = log->lastError();
  *path = log->logPath();
  return nullptr;
}

}  // namespace reportsdk
