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

// A quit that was cut off half-way (its thread ended by the system) has
// marked the SDK stopped, so no summary is written for it, as when it still
// held the lock.
void CReportSDK::TeardownAtProcessEnd(CReportSDK* sdk) {
  if (!sdk->lock_->TryEnterExclusive()) return;
  if (sdk->started_) sdk->WriteSummaryAtProcessEnd();
  sdk->lock_->LeaveExclusive();
}

void CReportSDK::TeardownAtUnload(CReportSDK* sdk) {
  {
    ExclusiveHold lock(*sdk->lock_);
    if (sdk->started_) sdk->WriteSummary(true);
  }
  delete sdk;
}

// A fork copies the SDK lock as it is at that moment. Holding it across the
// fork leaves the SDK consistent in the child and the lock free there. It
// does not wait for a quit's last sends, which hold only the life-cycle lock.
void CReportSDK::PrepareFork() {
  CReportSDK* sdk = processInstance.load();
  sdk->lock_->EnterExclusive();
  sdk->consent_.EnterForFork();
}

void CReportSDK::ResumeParentAfterFork() {
  CReportSDK* sdk = processInstance.load();
  sdk->consent_.LeaveAfterFork(false);
  sdk->lock_->LeaveExclusive();
}

// The child has none of the parent's threads, and the parent's logs and lock
// files are not its own: a started SDK, or one that a quit is stopping, is
// forgotten without being touched, so that the child sees it as not started
// and may start afresh.
void CReportSDK::ResumeChildAfterFork() {
  CReportSDK* sdk = processInstance.load();
  if (sdk->manager_) {
    sdk->inheritedManager_ = sdk->manager_.release();
    sdk->inheritedCenter_ = sdk->center_.release();
    // Its thread and its file are the parent's.
    static_cast<void>(sdk->journal_.release());
  }
  sdk->started_ = false;
  // A start or quit of the parent may hold the life-cycle lock, and the
  // parent's threads may wait for either lock or be inside the SDK lock's
  // event: the child takes new ones, free, and leaves the old ones alone.
  static_cast<void>(sdk->lifecycleLock_.release());
  sdk->lifecycleLock_ = std::make_unique<CFifoLock>();
  static_cast<void>(sdk->lock_.release());
  sdk->lock_ = std::make_unique<CReaderWriterLock>();
  sdk->consent_.LeaveAfterFork(true);
  // The parent's restore thread does not run here: its holder is never
  // joined, only kept reachable like the manager it fed.
  static_cast<void>(sdk->restoreThread_.release());
  static_cast<void>(sdk->restoreQuit_.release());
  sdk->restoreThread_ = std::make_unique<CThread>();
  sdk->restoreQuit_ = std::make_unique<platform::AutoResetEvent>();
  sdk->restoreDone_.store(true);
}

bool CReportSDK::Start(const std::string& appkey, const std::string& ver, const std::string& from) {
  FifoHold lifecycle(*lifecycleLock_);
  if (started_) return false;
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
  // Linked before the first Report can see the start, so that every report
  // it takes goes to the journal, and before a withdrawal of consent can
  // reach the centre, which discards the journal too.
  std::unique_ptr<CReportJournal> journal = StartJournal(center.get());
  // Linked before the first Report can see the start, so that every report
  // of the start meets the choice the start took up.
  consent_.Attach(manager.get(), center.get());
  {
    ExclusiveHold lock(*lock_);
    center_ = std::move(center);
    manager_ = std::move(manager);
    journal_ = std::move(journal);
    started_ = true;
  }
  StartRestore();
  return true;
}

bool CReportSDK::Quit() {
  // The deadline counts from the call, also while another thread's start or
  // quit still holds the life-cycle lock.
  const uint32_t quitStartTick = env_->TickCount();
  FifoHold lifecycle(*lifecycleLock_);
  {
    // Once no Report is inside, none gets in any more: what the quit drains
    // is all that the start took.
    ExclusiveHold lock(*lock_);
    if (!started_) return false;
    started_ = false;
  }
  try {
    StopRestore();
    WriteSummary(false);
    consent_.Detach();
    SpoolUndelivered(manager_->Stop(quitStartTick, settings::kQuitTimeoutMs));
    // What the journal held is delivered or in the spool by now, and no
    // Report or worker is left to note anything.
    if (journal_) journal_->Finish();
    center_->SetJournal(nullptr);
  } catch (...) {
    // Memory ran out while the dispatchers stopped: the SDK stays started,
    // as it did when the quit held the lock throughout, so that a later quit
    // stops what is left instead of a start replacing it under its workers.
    ExclusiveHold lock(*lock_);
    started_ = true;
    throw;
  }
  manager_->SetRunning(false);
  WriteSummary(true);
  std::unique_ptr<CReportCenter> center;
  std::unique_ptr<CDispatchManager> manager;
  std::unique_ptr<CReportJournal> journal;
  {
    ExclusiveHold lock(*lock_);
    center = std::move(center_);
    manager = std::move(manager_);
    journal = std::move(journal_);
  }
  // Freed once the lock is left: the journal (finished above), then the
  // manager, then the centre.
  return true;
}

std::unique_ptr<CReportJournal> CReportSDK::StartJournal(CReportCenter* center) {
  try {
    const JournalLimits limits{settings::kJournalIntervalMs, settings::kJournalFlushMs,
                               settings::kSpoolMaxReports, settings::kSpoolMaxBytes};
    auto journal = std::make_unique<CReportJournal>(env_, center, &center->GetStats(),
                                                    SpoolFolderOfThisBuild(env_), limits);
    if (!journal->Start()) return nullptr;
    // No worker exists yet and no Report sees the centre: the first report
    // makes one.
    center->SetJournal(journal.get());
    return journal;
  } catch (...) {
    // Memory ran out: reports wait in memory only.
    return nullptr;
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
    const uint32_t damaged = spool.Restore(
        room,
        [this, &host](std::vector<std::shared_ptr<CConnectData>> reports) {
          std::vector<std::shared_ptr<CConnectData>> notQueued;
          for (const auto& report : reports) {
            if (!manager_->RestoreReport(*report, host)) notQueued.push_back(report);
          }
          // Too old, or no room after all: counted lost, and gone from disk.
          if (journal_ && !notQueued.empty()) journal_->GiveBack(notQueued);
        },
        // The journal holds a file's reports before the file goes and before
        // a worker can deliver one: a process ended in between neither loses
        // them nor finds a delivered one still open in that file.
        journal_.get());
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
  // A report that no worker took has its request built here; one that
  // cannot be built (memory ran out) is lost as one that Report could not
  // make would have been.
  uint32_t unbuilt = 0;
  for (const auto& report : reports) {
    if (!report->Build()) ++unbuilt;
  }
  uint32_t spooled = 0;
  try {
    spooled = Spool().Save(reports);
  } catch (...) {
    // Nothing was kept; every report counts as lost below.
  }
  center_->GetStats().Add(kErrorLost, unbuilt);
  center_->GetStats().Add(kSpooled, spooled);
  center_->GetStats().Add(kQuitLost, static_cast<uint32_t>(reports.size()) - spooled - unbuilt);
}

bool CReportSDK::UpdateKeepAliveTimeout(uint32_t milliseconds) {
  SharedHold lock(*lock_);
  if (!started_) return false;
  platform::ScopedLock order(keepAliveLock_);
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
