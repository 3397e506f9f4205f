#include "center/report_center.h"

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
  if (reportLog_) reportLog_->CloseLog();
  reportLog_.reset();
  if (errorLog_) errorLog_->CloseLog();
  errorLog_.reset();
}

void CReportCenter::WriteReportLog(const std::string& text) {
  platform::ScopedLock hold(logLock_);
  DropIfClosed(&reportLog_);
  if (!reportLog_) reportLog_ = OpenLogIn("", "report");
  if (reportLog_) reportLog_->WriteLine(text);
}

void CReportCenter::WriteErrorLog(const std::string& text) {
  platform::ScopedLock hold(logLock_);
  DropIfClosed(&errorLog_);
  if (!errorLog_) errorLog_ = OpenLogIn("err/", "report_err");
  const std::string line = MakeGuidText(env_) + "\t" + text;
  if (errorLog_) errorLog_->WriteLine(line);
}

bool CReportCenter::WriteReportLogAtProcessEnd(const char* text, size_t length) {
  platform::ScopedTryLock hold(logLock_);
  return hold.held() && reportLog_ && reportLog_->WriteLineAtProcessEnd(text, length);
}

// A log that a rotation could not reopen is given up, which frees its slot,
// so that the next line opens the log afresh.
void CReportCenter::DropIfClosed(std::unique_ptr<CReportLog>* log) {
  if (*log && !(*log)->IsOpen()) log->reset();
}

// Null when the log could not be opened, so that the next write tries again.
std::unique_ptr<CReportLog> CReportCenter::OpenLogIn(const std::string& subfolder,
                                                     const std::string& name) {
  const std::string folder =
      (logDirectory_.empty() ? std::string(kRelativeLogDirectory) : logDirectory_) + subfolder;
  // A folder that cannot be made shows as failing opens below.
  MakeDirectories(env_, folder);
  std::unique_ptr<CReportLog> log(new CReportLog(env_));
  log->OpenLog(folder + name);
  if (!log->IsOpen()) log.reset();
  return log;
}

}  // namespace reportsdk
