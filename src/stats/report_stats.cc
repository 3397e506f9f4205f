#include "stats/report_stats.h"

namespace reportsdk {
namespace {

constexpr const char* kCounterNames[kStatCounterCount] = {
    "firstreport",    "resumereport", "succeedreport", "failreport",
    "firstconnect",   "resumeconnect", "succeedconnect", "failconnect",
    "normallost",     "strategylost",  "errorlost",     "quitlost",
    "overflowlost",   "spooled",       "restored",      "spoollost",
};

}  // namespace

const char* StatCounterName(StatCounter counter) { return kCounterNames[counter]; }

void CReportStats::Increment(StatCounter counter) {
  platform::ScopedLock hold(lock_);
  ++counters_[counter];
}

void CReportStats::Add(StatCounter counter, uint32_t count) {
  platform::ScopedLock hold(lock_);
  counters_[counter] += count;
}

uint32_t CReportStats::Get(StatCounter counter) {
  platform::ScopedLock hold(lock_);
  return counters_[counter];
}

bool CReportStats::TryGetAll(uint32_t (&values)[kStatCounterCount]) {
  platform::ScopedTryLock hold(lock_);
  if (!hold.held()) return false;
  for (int i = 0; i < kStatCounterCount; ++i) values[i] = counters_[i];
  return true;
}

}  // namespace reportsdk
