#pragma once
// What happened to the reports of one start and quit cycle, for the summary
// lines of the report log.

#include <cstdint>

#include "platform/sync.h"

namespace reportsdk {

// In the order the summary line prints them.
enum StatCounter : int {
  kFirstReport,
  kResumeReport,
  kSucceedReport,
  kFailReport,
  kFirstConnect,
  kResumeConnect,
  kSucceedConnect,
  kFailConnect,
  kNormalLost,
  kStrategyLost,
  kErrorLost,
  // Reports dropped at a quit: not delivered by its deadline.
  kQuitLost,
  // Reports refused or dropped because their queue was full.
  kOverflowLost,
  // Reports a quit kept on disk for the next start, instead of losing them.
  kSpooled,
  // Reports a start took back from the disk; those it could not queue count
  // as lost besides.
  kRestored,
  // Records of spool files that were damaged and could not be restored.
  kSpoolLost,
  kStatCounterCount
};

// The counter's name in the summary line ("firstreport", ...).
const char* StatCounterName(StatCounter counter);

// Host threads and worker threads count at the same time; the statistics lock
// guards every counter and is held for one step only. Counters wrap at 2^32.
class CReportStats {
 public:
  CReportStats() = default;
  virtual ~CReportStats() = default;
  CReportStats(const CReportStats&) = delete;
  CReportStats& operator=(const CReportStats&) = delete;

  // Virtual so that tests can watch when a count is made.
  virtual void Increment(StatCounter counter);
  // Adds count in one step.
  void Add(StatCounter counter, uint32_t count);
  uint32_t Get(StatCounter counter);
  // Every counter at one moment, only when the statistics lock is free at
  // once: for the teardown at process end. False when it is held.
  bool TryGetAll(uint32_t (&values)[kStatCounterCount]);

 private:
  uint32_t counters_[kStatCounterCount] = {};
  platform::CriticalSection lock_;
};

}  // namespace reportsdk
