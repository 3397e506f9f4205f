#include "dispatch/journal_notes.h"

#include <memory>

namespace reportsdk {

void JournalAccepted(CReportCenter* center, const CConnectData& report, int32_t generation,
                     uint32_t waitMs) {
  CJournalSink* journal = center->GetJournal();
  if (journal == nullptr) return;
  const int64_t waitEndMs = waitMs == 0 ? 0 : center->GetEnv()->SystemTimeMs() + waitMs;
  journal->Accepted(std::make_shared<const CConnectData>(
      report.path, report.priority, report.method, report.query, report.guid, generation,
      report.time, report.keepAlive, waitMs, waitEndMs));
}

void JournalEnded(CReportCenter* center, const std::string& guid) {
  CJournalSink* journal = center->GetJournal();
  if (journal != nullptr) journal->Ended(guid);
}

void JournalRefused(CReportCenter* center, const std::string& guid) {
  CJournalSink* journal = center->GetJournal();
  if (journal != nullptr) journal->Refused(guid);
}

}  // namespace reportsdk
