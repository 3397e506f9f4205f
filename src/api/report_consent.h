#pragma once
// The user's consent to reporting, for the whole process: given, reports go
// out as ever; withdrawn, nothing more is sent and nothing that waits is kept.

#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

#include "content/error_sink.h"
#include "platform/env.h"
#include "platform/sync.h"
#include "spool/report_spool.h"

namespace reportsdk {

class CDispatchManager;
class CReportCenter;

// Owned by the SDK object for the life of the process. The flag is atomic and
// read without a lock by Report, the quit and the workers (before every
// attempt). The consent lock guards everything else: the kept file, the link
// to the running start, and what waits for the next start's log. Host
// threads change the choice at any time without the SDK lock, so that a
// change never waits for a quit's last sends; a start and a quit link and
// unlink under the life-cycle lock, which is taken before the consent lock,
// never after it, and no thread takes the SDK lock while it holds the
// consent lock. Inside the consent lock come the manager lock, the queue locks,
// the counters and the log lock, each briefly.
class CReportConsent {
 public:
  explicit CReportConsent(platform::Env* env);
  CReportConsent(const CReportConsent&) = delete;
  CReportConsent& operator=(const CReportConsent&) = delete;

  bool IsGiven() const { return given_.load(std::memory_order_acquire); }

  // In effect at once, then kept on disk for later starts of this product. A
  // withdrawal deletes what waits in the queues and in the spool, counted as
  // consentlost in the running start (or in the next one, when none runs).
  // True when the choice was also kept; false when it holds only for this
  // process (the error log says why).
  bool Set(bool given);

  // At a start, under the life-cycle lock and before any Report or worker can
  // see the start: takes up the
  // kept choice unless this process has made one (none kept: given, unless
  // the build requires consent), links the start so that a withdrawal can
  // empty its queues, and hands its centre what waited for a log.
  void Attach(CDispatchManager* manager, CReportCenter* center);
  // At a quit, under the life-cycle lock, before the manager stops.
  void Detach();

  // Held around the spool's saves and restores, so that a withdrawal never
  // meets one half-way: a report is either deleted by it or never kept.
  platform::CriticalSection& Lock() { return lock_; }

  // Around a fork, taken after the SDK lock: the child forgets the parent's
  // start, whose threads it does not have.
  void EnterForFork() { lock_.Enter(); }
  void LeaveAfterFork(bool inChild);

 private:
  // Error lines made while no start runs, for the next start's log.
  class PendingErrors : public CErrorSink {
   public:
    void WriteErrorLog(const std::string& text) override;
    std::vector<std::string> TakeLines();

   private:
    std::vector<std::string> lines_;
  };

  CErrorSink* Errors();

  platform::Env* const env_;
  std::atomic<bool> given_;
  platform::CriticalSection lock_;
  bool chosen_ = false;  // this process has made its choice
  CDispatchManager* manager_ = nullptr;
  CReportCenter* center_ = nullptr;
  PendingErrors pendingErrors_;
  uint32_t pendingLost_ = 0;
  uint32_t pendingDamaged_ = 0;
};

// Claims every spool file of this product and deletes its reports, through
// the restore's own claim path with a taker that keeps nothing. Returns how
// many reports it deleted; *damaged receives the damaged records.
uint32_t DeleteSpooledReports(CReportSpool& spool, uint32_t* damaged);

}  // namespace reportsdk
