#pragma once
// What happened to the reports of one start and quit cycle, for the summary
// lines of the report log.

#include <atomic>
#include <cstdint>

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
  // Rounds that began once a pause of their endpoint was over: the report
  // that went first after each pause.
  kPausedReport,
  // Reports refused or deleted because the user's consent was withdrawn or
  // not yet given: Report calls that returned false, and reports deleted from
  // the queue, the spool or the worker's hands.
  kConsentLost,
  // Reports that the journal could not keep on disk while they waited: a
  // write that failed (tried again with the next batch) or a journal at its
  // bounds. They stay in memory, and only a crash would lose them.
  kJournalLost,
  kStatCounterCount
};

// The counter's name in the summary line ("firstreport", ...).
const char* StatCounterName(StatCounter counter);

// Host threads and worker threads count at the same time, without a lock:
// each counter is an atomic of its own cache line, so that a Report on the
// host's thread writes no line that the worker writes too (the host counts
// firstreport while the worker counts its attempts). An increment releases
// and a read acquires, so whoever reads a count also sees what its thread
// counted before it. Counters wrap at 2^32.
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
  // Every counter, each read once; waits for nothing, so the teardown at
  // process end may call it whatever state other threads were left in.
  void GetAll(uint32_t (&values)[kStatCounterCount]);

 private:
  // 64 bytes apart, so no two counters ever share a line; padded rather than
  // aligned, so that a centre needs no over-aligned allocation.
  struct Counter {
    std::atomic<uint32_t> value{0};
    char padding[64 - sizeof(std::atomic<uint32_t>)];
  };

  Counter counters_[kStatCounterCount];
};

}  // namespace reportsdk
