#include "api/report_sdk.h"

#include <memory>
#include <vector>

#include "build_settings.h"
#include "center/report_center.h"
#include "content/decimal_text.h"
#include "dispatch/dispatch_manager.h"
#include "platform/process.h"
#include "policy/server_policy.h"
#include "stats/report_stats.h"

namespace reportsdk {
namespace {

// Destroys the process's SDK object when the process ends or the library is
// unloaded.
class ProcessTeardown {
 public:
  explicit ProcessTeardown(CReportSDK* sdk) : sdk_(sdk) {}
  ~ProcessTeardown() { CReportSDK::TeardownAtProcessEnd(sdk_); }
  ProcessTeardown(const ProcessTeardown&) = delete;
  ProcessTeardown& operator=(const ProcessTeardown&) = delete;

 private:
  CReportSDK* sdk_;
};

}  // namespace

CReportSDK& CReportSDK::Instance() {
  // Function-local statics are initialised once, also when several threads
  // make their first call at the same time.
  static CReportSDK* const sdk = new CReportSDK();
  static ProcessTeardown teardown(sdk);
  return *sdk;
}

CReportSDK::CReportSDK(platform::Env* env) : context_(env), env_(env) {}

CReportSDK::~CReportSDK() {
  center_.reset();
  manager_.reset();
}

void CReportSDK::TeardownAtProcessEnd(CReportSDK* sdk) {
  {
    platform::ScopedLock lock(sdk->lock_);
    if (sdk->manager_) {
      try {
        // Where the process has killed its other threads, one of them may
        // hold the queue lock forever: nothing is taken from the queue then.
        if (!platform::OtherThreadsHaveEndedAtExit()) {
          sdk->SpoolUndelivered(sdk->manager_->TakeAllPending());
        }
        sdk->WriteSummary(true);
      } catch (...) {
        // Nothing can be reported at process end.
      }
      if (!platform::OtherThreadsHaveEndedAtExit()) return;
    }
  }
  delete sdk;
}

bool CReportSDK::Start(const std::string& appkey, const std::string& ver, const std::string& from) {
  platform::ScopedLock lock(lock_);
  if (manager_) return false;
  context_.SetAppInfo(appkey, ver, from);
  // Built aside and installed only once complete, so that a failure half-way
  // leaves the SDK not started and nothing behind.
  auto center = std::make_unique<CReportCenter>(env_);
  auto manager = std::make_unique<CDispatchManager>(center.get());
  center->SetContextLink(&context_);
  manager->Start();
  center_ = std::move(center);
  manager_ = std::move(manager);
  RestoreSpooled();
  return true;
}

bool CReportSDK::Quit() {
  // The deadline counts from the call, also while another thread's call
  // still holds the lock.
  const uint32_t quitStartTick = env_->TickCount();
  platform::ScopedLock lock(lock_);
  if (!manager_) return false;
  WriteSummary(false);
  SpoolUndelivered(manager_->Stop(quitStartTick, settings::kQuitTimeoutMs));
  manager_->SetRunning(false);
  WriteSummary(true);
  manager_.reset();
  center_.reset();
  return true;
}

CReportSpool CReportSDK::Spool() {
  return CReportSpool(env_, center_.get(), CReportSpool::FolderFor(env_),
                      settings::kSpoolMaxReports);
}

// A start that cannot take its spool back (memory ran out) is still a start;
// the files stay for the next one.
void CReportSDK::RestoreSpooled() {
  try {
    CReportSpool spool = Spool();
    if (!spool.IsEnabled()) return;
    const std::string& host = center_->GetPolicy().GetCollectorHost();
    const uint32_t damaged =
        spool.Restore([this, &host](std::vector<std::shared_ptr<CConnectData>> reports) {
          for (const auto& report : reports) manager_->RestoreReport(*report, host);
        });
    center_->GetStats().Add(kSpoolLost, damaged);
  } catch (...) {
    // What was not taken back stays on disk.
  }
}

void CReportSDK::SpoolUndelivered(const std::vector<std::shared_ptr<CConnectData>>& reports) {
  uint32_t spooled = 0;
  try {
    spooled = Spool().Save(reports);
  } catch (...) {
    // Nothing was kept; every report counts as lost below.
  }
  center_->GetStats().Add(kSpooled, spooled);
  center_->GetStats().Add(kQuitLost, static_cast<uint32_t>(reports.size()) - spooled);
}

bool CReportSDK::UpdateKeepAliveTimeout(uint32_t milliseconds) {
  platform::ScopedLock lock(lock_);
  if (!manager_) return false;
  center_->GetPolicy().SetKeepAliveTimeoutMs(milliseconds);
  manager_->SetKeepAliveTimeoutMs(milliseconds);
  return true;
}

void CReportSDK::WriteSummary(bool afterQuit) {
  try {
    std::string line = afterQuit ? "afterQuit\tduration:" : "beforeQuit\tduration:";
    line += FormatWhole(env_->DiffCalendarTime(env_->CalendarTime(), context_.startTime()));
    CReportStats& stats = center_->GetStats();
    for (int i = 0; i < kStatCounterCount; ++i) {
      const StatCounter counter = static_cast<StatCounter>(i);
      const uint32_t value = stats.Get(counter);
      if (value == 0) continue;
      line += '\t';
      line += StatCounterName(counter);
      line += ':';
      line += FormatUInt32(value);
    }
    const uint32_t waiting = manager_->GetPendingCount();
    if (waiting != 0) {
      line += "\twait:";
      line += FormatUInt32(waiting);
    }
    center_->WriteReportLog(line);
  } catch (...) {
    // A summary that cannot be composed is dropped; the quit goes on.
  }
}

uint32_t KeepAliveSecondsToMs(uint32_t seconds) {
  return seconds <= 4294967u ? seconds * 1000u : 0xFFFFFFFFu;
}

}  // namespace reportsdk
