/*
 * Counts report events in atomics without a lock and gives the counters their names for the log.
 */
#include "stats/report_stats.h"

namespace reportsdk {
namespace {

// Indexed by StatCounter, so the order must follow the enum; a name left out at the end would be a
// null pointer.
constexpr const char* kCounterNames[kStatCounterCount] = {
    "firstreport",    "resumereport", "succeedreport", "failreport",
    "firstconnect",   "resumeconnect", "succeedconnect", "failconnect",
    "normallost",     "strategylost",  "errorlost",     "quitlost",
    "overflowlost",   "spooled",       "restored",      "spoollost",
    "pausedreport",
    "consentlost",
    "journallost",
};

}  // namespace

const char* StatCounterName(StatCounter counter) { return kCounterNames[counter]; }

void CReportStats::Increment(StatCounter counter) { Add(counter, 1); }

void CReportStats::Add(StatCounter counter, uint32_t count) {
  counters_[counter].value.fetch_add(count, std::memory_order_release);
}

uint32_t CReportStats::Get(StatCounter counter) {
  return counters_[counter].value.load(std::memory_order_acquire);
}

// The counters are loaded one after another, so counts made meanwhile may show in some values and
// not in others.
void CReportStats::GetAll(uint32_t (&values)[kStatCounterCount]) {
  for (int i = 0; i < kStatCounterCount; ++i) values[i] = Get(static_cast<StatCounter>(i));
}

}  // namespace reportsdk
