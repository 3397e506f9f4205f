// A host that is killed (SIGKILL natively, TerminateProcess under Wine)
// leaves the reports it accepted in its journal, and the next start delivers
// them: each exactly once when the collector could not be reached, and with
// at most the one report in flight twice when the host was delivering. Every
// run kills a host at another moment while it goes on reporting, a
// millisecond apart, and then lets a host with a healthy collector recover.

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <map>
#include <memory>
#include <random>
#include <regex>
#include <string>
#include <vector>

#include "collector_set.h"
#include "e2e_support.h"
#include "journal_host.h"
#include "platform/env.h"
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

// Whether the spool folder holds a file whose name ends in suffix.
bool SpoolFolderHas(const std::string& suffix) {
  for (const std::string& name : e2e::SpoolFileNames()) {
    if (name.size() > suffix.size() &&
        name.compare(name.size() - suffix.size(), suffix.size(), suffix) == 0) {
      return true;
    }
  }
  return false;
}

// Polls the spool folder until a file ending in suffix appears: true when
// one did within ScaledMs(limitMs).
bool WaitForSpoolFile(const std::string& suffix, uint32_t limitMs) {
  platform::Env* env = platform::Env::Default();
  const uint32_t limit = testing::ScaledMs(limitMs);
  const uint32_t begin = env->TickCount();
  while (!SpoolFolderHas(suffix)) {
    if (env->TickCount() - begin > limit) return false;
  }
  return true;
}

// How a run goes: what the collector does while the first host reports, when
// the kill comes, and whether a second host is killed while it takes the
// first one's journal back before a last one recovers.
enum class Answers { kNone, kSlowly, kAtOnce };
struct KillPlan {
  const char* role;  // of the first host
  Answers answers;
  // The kill waits for the first host's journal to compact: it lands while
  // the new file is written, flushed or moved into place.
  bool atCompaction;
  // A host with a healthy collector is killed while it restores the first
  // host's journal: at a random moment after it claimed the file, or (every
  // other run) once its own journal has taken the claim's reports over.
  bool killRecovery;
  // Events that may come twice: one in flight per killed delivering host.
  int doublesAllowed;
};

// How long a kill while a start restores waits after the claim appeared, at
// most: a journal of 8 MiB takes longer than that to read and take over.
constexpr uint32_t kRecoveryKillSpreadMs = 20;

class JournalKillTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_NE(JournalPort(), 0) << "REPORTSDK_JOURNAL_PORT is not set";
    e2e::RemoveLogs();
    e2e::RemoveSpoolFiles();
  }
  void TearDown() override { e2e::RemoveSpoolFiles(); }

  // Kills a reporting host as plan says, then lets a host with a healthy
  // collector recover, and checks what arrived in all lifetimes: each of the
  // first reports (accepted at least kAcceptedBeforeKillMs before the kill)
  // once, no event more than twice, and at most plan.doublesAllowed events
  // twice.
  void KillAndRecover(uint32_t run, const KillPlan& plan, std::mt19937* random) {
    std::unique_ptr<CollectorSet> collectors;
    if (plan.answers != Answers::kNone) {
      collectors = std::make_unique<CollectorSet>(JournalPort());
      ASSERT_TRUE(collectors->listening());
      collectors->SetDefaultAction(plan.answers == Answers::kSlowly
                                       ? SlowOk()
                                       : test_support::CollectorAction::Ok(true));
    }
    {
      // Otherwise nothing listens on the collector's port or the fallbacks.
      testing::HandshakeChild host(folder_.text());
      ASSERT_TRUE(host.Start(kJournalHostFlag, {plan.role, JournalLibrary(),
                                                std::to_string(run)}));
      platform::SleepMs(kAcceptedBeforeKillMs + (*random)() % kKillSpreadMs);
      if (plan.atCompaction) {
        ASSERT_TRUE(WaitForSpoolFile(".tmp", 10000)) << "no compaction";
      }
      host.Kill();
      if (SpoolFolderHas(".tmp")) ++killsInAWrite_;
    }
    if (!collectors) {
      collectors = std::make_unique<CollectorSet>(JournalPort());
      ASSERT_TRUE(collectors->listening());
    }
    collectors->SetDefaultAction(test_support::CollectorAction::Ok(true));
    if (plan.killRecovery) {
      testing::HandshakeChild host(folder_.text());
      ASSERT_TRUE(host.Start(kJournalHostFlag, {kJournalRecoverRole, JournalLibrary(),
                                                std::to_string(run)}));
      ASSERT_TRUE(WaitForSpoolFile(".claim", 10000)) << "no restore";
      if (run % 2 == 0) {
        // Just as the start's journal holds the claim's reports and the
        // claim is not yet removed: a moment of a few system calls.
        const uint32_t begin = platform::Env::Default()->TickCount();
        while (SpoolFolderHas(".claim") && !SpoolFolderHas(".journal") &&
               platform::Env::Default()->TickCount() - begin < testing::ScaledMs(10000)) {
        }
      } else {
        platform::SleepMs((*random)() % kRecoveryKillSpreadMs);
      }
      host.Kill();
      if (SpoolFolderHas(".claim")) ++killsInARestore_;
    }
    // The killed hosts' connections may outlive them under Wine.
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
    EXPECT_LE(doubles, plan.doublesAllowed);
    // The recovering host's quit left nothing to spool, its journal went,
    // and no lock of a killed host stayed.
    EXPECT_EQ(e2e::SpoolFileNames(), std::vector<std::string>()) << "files left";
    collectors->Stop();
  }

  void RunAll(const KillPlan& plan, uint32_t seed) {
    std::mt19937 random(seed);
    for (uint32_t run = 1; run <= kRuns; ++run) {
      SCOPED_TRACE("run " + std::to_string(run));
      KillAndRecover(run, plan, &random);
      if (HasFatalFailure()) return;
    }
    // How often the kill caught a file half-way: a new journal file not yet
    // in place, or a claimed journal not yet taken over.
    RecordProperty("kills_in_a_write", killsInAWrite_);
    RecordProperty("kills_in_a_restore", killsInARestore_);
    std::printf("kills that left a file being written: %d, a claim being restored: %d, of %d\n",
                killsInAWrite_, killsInARestore_, kRuns);
  }

  testing::TempDir folder_;
  int killsInAWrite_ = 0;
  int killsInARestore_ = 0;
};

// Nothing was sent before the kill: nothing may come twice.
TEST_F(JournalKillTest, ReportsAcceptedBeforeAKillArriveOnceAfterTheNextStart) {
  RunAll({kJournalKillRole, Answers::kNone, false, false, 0}, 20);
}

// Delivered reports end in the journal before the worker's next exchange:
// only the one being sent at the kill may come again.
TEST_F(JournalKillTest, AKillWhileDeliveringDoublesAtMostTheReportInFlight) {
  RunAll({kJournalKillRole, Answers::kSlowly, false, false, kDoublesInFlight}, 21);
}

// Reports of 8 KB delivered as they come take the journal past its floor of
// compaction every few intervals: the kill comes once a compaction has begun
// its new file. The old file or the new one is in place, never neither.
TEST_F(JournalKillTest, AKillWhileTheJournalCompactsLosesNothing) {
  RunAll({kJournalCompactRole, Answers::kAtOnce, true, false, kDoublesInFlight}, 22);
}

// A journal of 8 MiB (the bound of its bytes) that nobody could deliver, a
// start killed while it reads and takes it over, delivering what it queued,
// and a last start: each report once, apart from the one in flight, also
// when the kill left the reports both in the claim and in the killed
// start's journal.
TEST_F(JournalKillTest, AStartKilledWhileItRestoresAJournalLosesAndDoublesNothing) {
  RunAll({kJournalCompactRole, Answers::kNone, false, true, kDoublesInFlight}, 23);
}

}  // namespace
}  // namespace reliability
}  // namespace reportsdk
