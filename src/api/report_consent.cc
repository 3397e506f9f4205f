/*
 * Applies a consent choice and carries it from one start to the next. Set flips the flag, writes
 * the choice to disk and, on a withdrawal, empties the queues, the running start's journal and the
 * spool. While no start is attached, error lines and loss counts gather here, and Attach hands
 * them to the next centre. The consent lock is held throughout Set, Attach and Detach, so a
 * withdrawal sees a start either fully linked or not at all.
 */
#include "api/report_consent.h"

#include <limits>
#include <memory>
#include <utility>

#include "api/spool_location.h"
#include "build_settings.h"
#include "center/report_center.h"
#include "dispatch/dispatch_manager.h"
#include "spool/consent_file.h"
#include "stats/report_stats.h"
#include "threading/connect_data.h"

namespace reportsdk {
namespace {

// Lines kept for the next start's log at most; a host that fails to keep
// its choice again and again needs only the first few.
constexpr size_t kMaxPendingErrors = 16;

}  // namespace

void CReportConsent::PendingErrors::WriteErrorLog(const std::string& text) {
  if (lines_.size() < kMaxPendingErrors) lines_.push_back(text);
}

// Moving the lines out leaves the list empty, so a later start doesn't log them again.
std::vector<std::string> CReportConsent::PendingErrors::TakeLines() { return std::move(lines_); }

CReportConsent::CReportConsent(platform::Env* env)
    : env_(env), given_(!settings::kConsentRequired) {}

CErrorSink* CReportConsent::Errors() {
  // The cast gives both branches one pointer type; the two classes share only the base.
  return center_ != nullptr ? static_cast<CErrorSink*>(center_) : &pendingErrors_;
}

bool CReportConsent::Set(bool given) {
  platform::ScopedLock hold(lock_);
  chosen_ = true;
  // Stored before the queues are emptied, so that a worker already holding a report sees the
  // withdrawal before its next attempt.
  given_.store(given, std::memory_order_release);
  CErrorSink* errors = Errors();
  const std::string spoolFolder = SpoolFolderOfThisBuild(env_);
  const bool kept =
      CConsentFile(env_, errors, CReportSpool::ConsentFileFor(spoolFolder)).Write(given);
  // A failed write doesn't stop a withdrawal: the deletion below still runs, and only the result
  // tells of the failure.
  if (given) return kept;

  uint32_t lost = manager_ != nullptr ? manager_->DropQueued() : 0;
  // The running start's journal goes too; those of ended processes go below.
  if (center_ != nullptr && center_->GetJournal() != nullptr) center_->GetJournal()->Discard();
  CReportSpool spool(env_, errors, spoolFolder, settings::kSpoolMaxReports,
                     settings::kSpoolMaxBytes, settings::kMaxRequestBytes);
  uint32_t damaged = 0;
  lost += DeleteSpooledReports(spool, &damaged);
  if (center_ != nullptr) {
    center_->GetStats().Add(kConsentLost, lost);
    center_->GetStats().Add(kSpoolLost, damaged);
  } else {
    // Added up, since several withdrawals may come between starts: 3 reports deleted, then 2,
    // reach the next start as 5.
    pendingLost_ += lost;
    pendingDamaged_ += damaged;
  }
  return kept;
}

void CReportConsent::Attach(CDispatchManager* manager, CReportCenter* center) {
  platform::ScopedLock hold(lock_);
  manager_ = manager;
  center_ = center;
  center->SetConsentFlag(&given_);
  for (const std::string& line : pendingErrors_.TakeLines()) center->WriteErrorLog(line);
  center->GetStats().Add(kConsentLost, pendingLost_);
  center->GetStats().Add(kSpoolLost, pendingDamaged_);
  pendingLost_ = 0;
  pendingDamaged_ = 0;
  // This process's own choice stands even if its write failed; reading the file here could bring
  // back an older one.
  if (chosen_) return;
  const ConsentChoice kept =
      CConsentFile(env_, center, CReportSpool::ConsentFileFor(SpoolFolderOfThisBuild(env_))).Read();
  // Any answer other than kGiven or kNone counts as not given, whatever the build requires.
  const bool given =
      kept == ConsentChoice::kGiven || (kept == ConsentChoice::kNone && !settings::kConsentRequired);
  given_.store(given, std::memory_order_release);
}

void CReportConsent::Detach() {
  platform::ScopedLock hold(lock_);
  manager_ = nullptr;
  center_ = nullptr;
}

void CReportConsent::LeaveAfterFork(bool inChild) {
  // The parent keeps its link; in the child, a withdrawal then counts its losses for the child's
  // own next start.
  if (inChild) {
    manager_ = nullptr;
    center_ = nullptr;
  }
  lock_.Leave();
}

uint32_t DeleteSpooledReports(CReportSpool& spool, uint32_t* damaged) {
  uint32_t deleted = 0;
  // Every file is taken, however full the queue: nothing of it is queued.
  const auto unbounded = [] { return std::numeric_limits<size_t>::max(); };
  *damaged = spool.Restore(unbounded, [&deleted](std::vector<std::shared_ptr<CConnectData>> reports) {
    // Runs for each batch that Restore hands over; the reports are freed when the taker returns.
    deleted += static_cast<uint32_t>(reports.size());
  });
  return deleted;
}

}  // namespace reportsdk
