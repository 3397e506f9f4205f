#include "api/report_sdk.h"

#include <atomic>
#include <memory>
#include <vector>

#include "api/spool_location.h"
#include "api/summary_line.h"
#include "build_settings.h"
#include "center/report_center.h"
#include "content/decimal_text.h"
#include "dispatch/dispatch_manager.h"
#include "platform/process.h"
#include "policy/server_policy.h"
#include "stats/report_stats.h"
#include "threading/thread.h"

namespace reportsdk {
namespace {

// The object that Instance made, for the hooks that the platform calls.
std::atomic<CReportSDK*> processInstance{nullptr};

// Calendar seconds as _time64 counts them, from milliseconds since 1970.
int64_t WholeSecondsOf(int64_t milliseconds) {
  const int64_t seconds = milliseconds / 1000;
  return seconds * 1000 > milliseconds ? seconds - 1 : seconds;
}

}  // namespace

CReportSDK& CReportSDK::Instance() {
  // Function-local statics are initialised once, also when several threads
  // make their first call at the same time.
  static CReportSDK* const sdk = CreateProcessInstance();
  return *sdk;
}

CReportSDK* CReportSDK::CreateProcessInstance() {
  CReportSDK* sdk = new CReportSDK();
  platform::KeepForTheProcess(sdk);
  processInstance.store(sdk);
  platform::SetDetachHook(&CReportSDK::LeaveProcess);
  platform::WatchForks(&CReportSDK::PrepareFork, &CReportSDK::ResumeParentAfterFork,
                       &CReportSDK::ResumeChildAfterFork);
  return sdk;
}

CReportSDK::CReportSDK(platform::Env* env) : context_(env), consent_(env), env_(env) {}

CReportSDK::~CReportSDK() {
  StopRestore();
  // Its file stays: without a quit, its reports are the next start's.
  journal_.reset();
  center_.reset();
  manager_.reset();
}

void CReportSDK::LeaveProcess(bool atProcessEnd) {
  CReportSDK* sdk = processInstance.load();
  if (atProcessEnd) {
    TeardownAtProcessEnd(sdk);
  } else {
    processInstance.store(nullptr);
    TeardownAtUnload(sdk);
  }
}

void CReportSDK::TeardownAtProcessEnd(CReportSDK* sdk) {
  platform::ScopedTryLock hold(sdk->lock_);
  if (hold.held() && sdk->manager_) sdk->WriteSummaryAtProcessEnd();
}

void CReportSDK::TeardownAtUnload(CReportSDK* sdk) {
  {
    platform::ScopedLock lock(sdk->lock_);
    if (sdk->manager_) sdk->WriteSummary(true);
  }
  delete sdk;
}

// A fork copies the SDK lock as it is at that moment. Holding it across the
// fork leaves the SDK consistent in the child and the lock free there.
void CReportSDK::PrepareFork() {
  CReportSDK* sdk = processInstance.load();
  sdk->lock_.Enter();
  sdk->consent_.EnterForFork();
}

void CReportSDK::ResumeParentAfterFork() {
  CReportSDK* sdk = processInstance.load();
  sdk->consent_.LeaveAfterFork(false);
  sdk->lock_.Leave();
}

// The child has none of the parent's threads, and the parent's logs and lock
// files are not its own: a started SDK is forgotten without being touched, so
// that the child sees it as not started and may start afresh.
void CReportSDK::ResumeChildAfterFork() {
  CReportSDK* sdk = processInstance.load();
  if (sdk->manager_) {
    sdk->inheritedManager_ = sdk->manager_.release();
    sdk->inheritedCenter_ = sdk->center_.release();
    // Its thread and its file are the parent's.
    static_cast<void>(sdk->journal_.release());
  }
  sdk->consent_.LeaveAfterFork(true);
  // The parent's restore thread does not run here: its holder is never
  // joined, only kept reachable like the manager it fed.
  static_cast<void>(sdk->restoreThread_.release());
  static_cast<void>(sdk->restoreQuit_.release());
  sdk->restoreThread_ = std::make_unique<CThread>();
  sdk->restoreQuit_ = std::make_unique<platform::AutoResetEvent>();
  sdk->restoreDone_.store(true);
  sdk->lock_.Leave();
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
  if (!FitsOneReport(appkey, ver, from)) {
    center->WriteErrorLog("StartReportSDK\ttexts too long for a request");
    return false;
  }
  manager->Start();
  center_ = std::move(center);
  manager_ = std::move(manager);
  consent_.Attach(manager_.get(), center_.get());
  StartJournal();
  StartRestore();
  return true;
}

bool CReportSDK::Quit() {
  // The deadline counts from the call, also while another thread's call
  // still holds the lock.
  const uint32_t quitStartTick = env_->TickCount();
  platform::ScopedLock lock(lock_);
  if (!manager_) return false;
  StopRestore();
  WriteSummary(false);
  consent_.Detach();
  SpoolUndelivered(manager_->Stop(quitStartTick, settings::kQuitTimeoutMs));
  // What the journal held is delivered or in the spool by now.
  if (journal_) journal_->Finish();
  center_->SetJournal(nullptr);
  manager_->SetRunning(false);
  WriteSummary(true);
  manager_.reset();
  journal_.reset();
  center_.reset();
  return true;
}

void CReportSDK::StartJournal() {
  try {
    const JournalLimits limits{settings::kJournalIntervalMs, settings::kJournalFlushMs,
                               settings::kSpoolMaxReports, settings::kSpoolMaxBytes};
    auto journal = std::make_unique<CReportJournal>(env_, center_.get(), &center_->GetStats(),
                                                    SpoolFolderOfThisBuild(env_), limits);
    if (!journal->Start()) return;
    journal_ = std::move(journal);
    // No worker exists yet: the first report makes one.
    center_->SetJournal(journal_.get());
  } catch (...) {
    // Memory ran out: reports wait in memory only.
  }
}

CReportSpool CReportSDK::Spool() {
  return CReportSpool(env_, center_.get(), SpoolFolderOfThisBuild(env_), settings::kSpoolMaxReports,
                      settings::kSpoolMaxBytes, settings::kMaxRequestBytes);
}

void CReportSDK::StartRestore() {
  stopRestore_.store(false);
  try {
    if (!restoreQuit_->valid() || !Spool().IsEnabled()) return;
    restoreDone_.store(false);
    restoreThread_->Start(&CReportSDK::RunRestore, this);
    if (restoreThread_->GetHandle() == nullptr) restoreDone_.store(true);
  } catch (...) {
    // Memory ran out: the files stay for the next start.
    restoreDone_.store(true);
  }
}

unsigned REPORTSDK_THREAD_CALL CReportSDK::RunRestore(void* sdk) {
  CReportSDK* self = static_cast<CReportSDK*>(sdk);
  self->RestoreSpooled();
  self->restoreDone_.store(true);
  self->restoreQuit_->Wait(platform::kInfinite);
  return 0;
}

void CReportSDK::StopRestore() {
  stopRestore_.store(true);
  if (restoreThread_->GetHandle() == nullptr) return;
  restoreQuit_->Set();
  restoreThread_->Join(platform::kInfinite);
}

bool CReportSDK::WaitForRestore(uint32_t milliseconds) {
  for (uint32_t waited = 0; !restoreDone_.load(); ++waited) {
    if (waited >= milliseconds) return false;
    platform::SleepMs(1);
  }
  return true;
}

// On the restore thread, while the start that launched it runs: the manager
// and centre stay until StopRestore has joined it. A restore that cannot take
// its spool back (memory ran out) leaves the files for the next start.
void CReportSDK::RestoreSpooled() {
  try {
    platform::ScopedLock hold(consent_.Lock());
    CReportSpool spool = Spool();
    if (!consent_.IsGiven()) {
      uint32_t damaged = 0;
      center_->GetStats().Add(kConsentLost, DeleteSpooledReports(spool, &damaged));
      center_->GetStats().Add(kSpoolLost, damaged);
      return;
    }
    const std::string& host = center_->GetPolicy().GetCollectorHost();
    // A quit that waits for this thread sees no room, and the files not yet
    // read stay.
    const auto room = [this]() -> size_t {
      if (stopRestore_.load()) return 0;
      const uint32_t pending = manager_->GetPendingCount();
      return pending < settings::kMaxPending ? settings::kMaxPending - pending : 0;
    };
    const uint32_t damaged =
        spool.Restore(room, [this, &host](std::vector<std::shared_ptr<CConnectData>> reports) {
          for (const auto& report : reports) manager_->RestoreReport(*report, host);
        });
    center_->GetStats().Add(kSpoolLost, damaged);
  } catch (...) {
    // What was not taken back stays on disk.
  }
}

void CReportSDK::SpoolUndelivered(const std::vector<std::shared_ptr<CConnectData>>& reports) {
  platform::ScopedLock hold(consent_.Lock());
  if (!consent_.IsGiven()) {
    center_->GetStats().Add(kConsentLost, static_cast<uint32_t>(reports.size()));
    return;
  }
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
    SummaryLine line(afterQuit);
    line.AppendDuration(
        FormatWhole(env_->DiffCalendarTime(env_->CalendarTime(), context_.startTime())));
    uint32_t counters[kStatCounterCount];
    center_->GetStats().GetAll(counters);
    line.AppendCounters(counters);
    line.AppendWait(manager_->GetPendingCount());
    center_->WriteReportLog(std::string(line.data(), line.size()));
  } catch (...) {
    // A summary that cannot be composed is dropped; the quit goes on.
  }
}

// Every step either succeeds at once or drops the line: try-locks only (the
// counters need none), the system clock instead of the C runtime's (whose
// time-zone lock may be held), storage on the stack, and a write through the
// log file's own handle.
void CReportSDK::WriteSummaryAtProcessEnd() {
  uint32_t counters[kStatCounterCount];
  uint32_t waiting = 0;
  center_->GetStats().GetAll(counters);
  if (!manager_->TryGetPendingCount(&waiting)) return;
  SummaryLine line(true);
  line.AppendDuration(WholeSecondsOf(env_->SystemTimeMs()) - context_.startTime());
  line.AppendCounters(counters);
  line.AppendWait(waiting);
  if (!line.cut()) center_->WriteReportLogAtProcessEnd(line.data(), line.size());
}

uint32_t KeepAliveSecondsToMs(uint32_t seconds) {
  return seconds <= 4294967u ? seconds * 1000u : 0xFFFFFFFFu;
}

}  // namespace reportsdk
