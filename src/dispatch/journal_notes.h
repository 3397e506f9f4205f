#pragma once
// What the manager and the workers tell the journal of the running start,
// when there is one: a report that enters a queue, one that ended, and one
// its queue refused after all.

#include <cstdint>
#include <string>

#include "center/report_center.h"
#include "threading/connect_data.h"

namespace reportsdk {

// report as it entered the queue in this generation, with the wait it was
// posted with, which a restore then counts from the system time of now.
void JournalAccepted(CReportCenter* center, const CConnectData& report, int32_t generation,
                     uint32_t waitMs);
// The report of guid is delivered, given up or dropped.
void JournalEnded(CReportCenter* center, const std::string& guid);
// The report of guid, noted as accepted just before, was refused by its queue.
void JournalRefused(CReportCenter* center, const std::string& guid);

}  // namespace reportsdk
