#pragma once
// What the manager and the workers tell the journal of the running start,
// when there is one: a report that enters a queue, one that ended, and one
// its queue refused after all.

#include <memory>
#include <string>

#include "center/report_center.h"
#include "threading/connect_data.h"

namespace reportsdk {

// The record that enters (or just entered) a queue: the journal keeps the
// queue's own record, which nobody changes, rather than a copy of it.
void JournalAccepted(CReportCenter* center, const std::shared_ptr<CConnectData>& report);
// The report of guid is delivered, given up or dropped.
void JournalEnded(CReportCenter* center, const std::string& guid);
// The report, noted as accepted just before, was refused by its queue.
void JournalRefused(CReportCenter* center, const CConnectData& report);

}  // namespace reportsdk
