#pragma once
// Hosts of the journal's kill test: this test program started again with
// --journal-host <role> <library> <run> <ready file> <quit file>.
//
// "kill": starts the library, reports kJournalFirstReports events, writes
// the ready file and goes on reporting one event a millisecond until the
// test kills it. "compact": the same with events of kJournalPaddedBytes more,
// so that a journal whose reports are delivered as they come passes the
// floor of its compaction within a few intervals, and one whose reports
// wait reaches the bound of its bytes. "recover": starts the library, writes
// the ready file, and quits once the quit file appears. Events carry
// JournalEventData(run, n), padded or not.

#include <cstdint>
#include <string>

namespace reportsdk {
namespace reliability {

constexpr const char* kJournalHostFlag = "--journal-host";
constexpr const char* kJournalKillRole = "kill";
constexpr const char* kJournalCompactRole = "compact";
constexpr const char* kJournalRecoverRole = "recover";
constexpr uint32_t kJournalPaddedBytes = 8000;
constexpr uint32_t kJournalFirstReports = 50;

// "RUN<run>N<n>E": letters that no other part of a request carries, so that
// a test finds them in the request-URI without decoding it.
std::string JournalEventData(uint32_t run, uint32_t n, bool padded = false);

// Runs the host named by argv and returns what its main returns; -1 when
// argv names none.
int RunJournalHost(int argc, char** argv);

}  // namespace reliability
}  // namespace reportsdk
