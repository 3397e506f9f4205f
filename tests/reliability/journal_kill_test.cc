// A host that is killed (SIGKILL natively, TerminateProcess under Wine)
// leaves the reports it accepted in its journal, and the next start delivers
// them: each exactly once when the collector could not be reached, and with
// at most the one report in flight twice when the host was delivering. Every
// run kills a host at another moment while it goes on reporting, a
// millisecond apart, and then lets a host with a healthy collector recover.

#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <memory>
#include <random>
#include <regex>
#include <string>
#include <vector>

#include "collector_set.h"
#include "e2e_support.h"
#include "journal_host.h"
#include "platform/raw_thread.h"
#include "support/handshake_child.h"
#include "support/temp_dir.h"
#include "support/test_time.h"

namespace reportsdk {
namespace reliability {
namespace {

constexpr int kRuns = 20;
// The first reports were accepted at least this long before the kill.
constexpr uint32_t kAcceptedBeforeKillMs = 200;
constexpr uint32_t kKillSpreadMs = 1300;

std::string JournalLibrary() { return e2e::EnvironmentValue("REPORTSDK_JOURNAL_LIBRARY"); }

uint16_t JournalPort() {
  return static_cast<uint16_t>(std::stoi("0" + e2e::EnvironmentValue("REPORTSDK_JOURNAL_PORT")));
}

// How often each event of run arrived, by its number.
std::map<uint32_t, int> ArrivalsOf(CollectorSet& collectors, uint32_t run) {
  static const std::regex event("RUN([0-9]+)N([0-9]+)E");
  std::map<uint32_t, int> arrivals;
  for (const auto& request : collectors.AllRequests()) {
    const std::string uri = UriOf(request.text);
    std::smatch found;
    if (!std::regex_search(uri, found, event)) continue;
    EXPECT_EQ(std::stoul(found[1]), run) << "an event of another run: " << uri;
    ++arrivals[static_cast<uint32_t>(std::stoul(found[2]))];
  }
  return arrivals;
}

// At most this many events come twice in a run: the one a host was sending
// when it was killed, per collector endpoint (the test has one).
constexpr int kDoublesInFlight = 1;
// While the killed host delivers, each answer takes this long, longer than
// the host takes to report: reports wait in the queue across the journal's
// batches, and are delivered after their records were written.
constexpr uint32_t kSlowAnswerMs = 3;

// A keep-alive 200 sent in two halves kSlowAnswerMs apart.
test_support::CollectorAction SlowOk() {
  const std::string whole = test_support::CollectorAction::Ok(true).parts.at(0);
  const size_t half = whole.size() / 2;
  return test_support::CollectorAction::InParts({whole.substr(0, half), whole.substr(half)},
                                                kSlowAnswerMs, false);
}

class JournalKillTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_NE(JournalPort(), 0) << "REPORTSDK_JOURNAL_PORT is not set";
    e2e::RemoveLogs();
    e2e::RemoveSpoolFiles();
  }
  void TearDown() override { e2e::RemoveSpoolFiles(); }

  // Kills a reporting host at a random moment, then lets a host with a
  // healthy collector recover, and checks what arrived in both lifetimes:
  // each of the first reports (accepted at least kAcceptedBeforeKillMs
  // before the kill) once, no event more than twice, and at most
  // doublesAllowed events twice. With collectorAnswers the killed host
  // delivers as it reports, so the kill lands between exchanges or in one.
  void KillAndRecover(uint32_t run, bool collectorAnswers, int doublesAllowed,
                      std::mt19937* random) {
    std::unique_ptr<CollectorSet> collectors;
    if (collectorAnswers) {
      collectors = std::make_unique<CollectorSet>(JournalPort());
      ASSERT_TRUE(collectors->listening());
      collectors->SetDefaultAction(SlowOk());
    }
    {
      // Otherwise nothing listens on the collector's port or the fallbacks.
      testing::HandshakeChild host(folder_.text());
      ASSERT_TRUE(host.Start(kJournalHostFlag, {kJournalKillRole, JournalLibrary(),
                                                std::to_string(run)}));
      platform::SleepMs(kAcceptedBeforeKillMs + (*random)() % kKillSpreadMs);
      host.Kill();
    }
    if (!collectors) {
      collectors = std::make_unique<CollectorSet>(JournalPort());
      ASSERT_TRUE(collectors->listening());
    }
    collectors->SetDefaultAction(test_support::CollectorAction::Ok(true));
    // The killed host's connection may outlive it under Wine.
    const std::vector<int> killedHostsConnections = collectors->ConnectionMarks();
    testing::HandshakeChild host(folder_.text());
    ASSERT_TRUE(host.Start(kJournalHostFlag, {kJournalRecoverRole, JournalLibrary(),
                                              std::to_string(run)}));
    ASSERT_TRUE(collectors->WaitForTotal(kJournalFirstReports, 30000));
    // Restored reports that had a round to wait for come up to a second later.
    collectors->WaitQuiet(1500);
    EXPECT_EQ(host.Quit(), 0);
    ASSERT_TRUE(collectors->WaitIdleSince(killedHostsConnections));

    const std::map<uint32_t, int> arrivals = ArrivalsOf(*collectors, run);
    for (uint32_t n = 0; n < kJournalFirstReports; ++n) {
      const auto found = arrivals.find(n);
      EXPECT_GE(found == arrivals.end() ? 0 : found->second, 1) << "event " << n;
    }
    // Those of the last interval may be lost.
    int doubles = 0;
    for (const auto& entry : arrivals) {
      EXPECT_LE(entry.second, 2) << "event " << entry.first;
      if (entry.second > 1) ++doubles;
    }
    EXPECT_LE(doubles, doublesAllowed);
    // The recovering host's quit left nothing to spool, and its journal went.
    EXPECT_EQ(e2e::SpoolFileNames(), std::vector<std::string>()) << "files left";
    collectors->Stop();
  }

  testing::TempDir folder_;
};

// Nothing was sent before the kill: nothing may come twice.
TEST_F(JournalKillTest, ReportsAcceptedBeforeAKillArriveOnceAfterTheNextStart) {
  std::mt19937 random(20);
  for (uint32_t run = 1; run <= kRuns; ++run) {
    SCOPED_TRACE("run " + std::to_string(run));
    KillAndRecover(run, false, 0, &random);
    if (HasFatalFailure()) return;
  }
}

// Delivered reports end in the journal before the worker's next exchange:
// only the one being sent at the kill may come again.
TEST_F(JournalKillTest, AKillWhileDeliveringDoublesAtMostTheReportInFlight) {
  std::mt19937 random(21);
  for (uint32_t run = 1; run <= kRuns; ++run) {
    SCOPED_TRACE("run " + std::to_string(run));
    KillAndRecover(run, true, kDoublesInFlight, &random);
    if (HasFatalFailure()) return;
  }
}

}  // namespace
}  // namespace reliability
}  // namespace reportsdk
