/*
 * Passes each report event on to the center's journal sink, asking the center for that sink on
 * every call, and does nothing when there is none, so callers need no check.
 */
#include "dispatch/journal_notes.h"

namespace reportsdk {

void JournalAccepted(CReportCenter* center, const std::shared_ptr<CConnectData>& report) {
  // Without a journal the record's count is not touched.
  CJournalSink* journal = center->GetJournal();
  if (journal != nullptr) journal->Accepted(report);
}

void JournalEnded(CReportCenter* center, const std::string& guid) {
  CJournalSink* journal = center->GetJournal();
  if (journal != nullptr) journal->Ended(guid);
}

void JournalRefused(CReportCenter* center, const CConnectData& report) {
  CJournalSink* journal = center->GetJournal();
  if (journal != nullptr) journal->Refused(report);
}

}  // namespace reportsdk
