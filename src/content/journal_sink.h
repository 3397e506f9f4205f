#pragma once
// Where the queues' users say what happens to reports, for the journal that
// keeps them on disk while they wait.

#include <memory>
#include <string>

#include "threading/connect_data.h"

namespace reportsdk {

// The journal is the one implementation; without one (no journal built, or
// none running) the report centre hands these calls to nothing. Any thread;
// each call only takes note and returns, never waits for the disk.
class CJournalSink {
 public:
  virtual ~CJournalSink() = default;
  // A report (or a next round of one, with the same GUID) entered a queue.
  virtual void Accepted(std::shared_ptr<const CConnectData> report) = 0;
  // The report of this GUID reached its end: delivered, given up or dropped.
  virtual void Ended(const std::string& guid) = 0;
  // This report, just noted as accepted, was refused by its queue after
  // all. A report is noted before it enters its queue, so that no end a
  // worker notes can come before it. Matched by the record, whose texts
  // the host's thread has not built; the caller holds the record.
  virtual void Refused(const CConnectData& report) = 0;
  // Consent was withdrawn: nothing noted so far may stay on disk.
  virtual void Discard() = 0;
};

}  // namespace reportsdk
