// A host that is killed (SIGKILL natively, TerminateProcess under Wine) while
// its collector cannot be reached leaves the reports it accepted in its
// journal, and the next start delivers each of them exactly once. Every run
// kills a host at another moment while it goes on reporting, a millisecond
// apart, and then lets a host with a healthy collector recover.

#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <random>
#include <regex>
#include <string>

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

class JournalKillTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_NE(JournalPort(), 0) << "REPORTSDK_JOURNAL_PORT is not set";
    e2e::RemoveLogs();
    e2e::RemoveSpoolFiles();
  }
  void TearDown() override { e2e::RemoveSpoolFiles(); }

  testing::TempDir folder_;
};

TEST_F(JournalKillTest, ReportsAcceptedBeforeAKillArriveOnceAfterTheNextStart) {
  std::mt19937 random(20);
  for (uint32_t run = 1; run <= kRuns; ++run) {
    SCOPED_TRACE("run " + std::to_string(run));
    {
      // Nothing listens on the collector's port or the fallback addresses.
      testing::HandshakeChild host(folder_.text());
      ASSERT_TRUE(host.Start(kJournalHostFlag, {kJournalKillRole, JournalLibrary(),
                                                std::to_string(run)}));
      platform::SleepMs(kAcceptedBeforeKillMs + random() % kKillSpreadMs);
      host.Kill();
    }
    CollectorSet collectors(JournalPort());
    ASSERT_TRUE(collectors.listening());
    testing::HandshakeChild host(folder_.text());
    ASSERT_TRUE(host.Start(kJournalHostFlag, {kJournalRecoverRole, JournalLibrary(),
                                              std::to_string(run)}));
    ASSERT_TRUE(collectors.WaitForTotal(kJournalFirstReports, 30000));
    // Restored reports that had a round to wait for come up to a second later.
    collectors.WaitQuiet(1500);
    EXPECT_EQ(host.Quit(), 0);
    ASSERT_TRUE(collectors.WaitIdle());

    const std::map<uint32_t, int> arrivals = ArrivalsOf(collectors, run);
    for (uint32_t n = 0; n < kJournalFirstReports; ++n) {
      const auto found = arrivals.find(n);
      EXPECT_EQ(found == arrivals.end() ? 0 : found->second, 1) << "event " << n;
    }
    // Those of the last interval may be lost; none comes twice.
    for (const auto& entry : arrivals) EXPECT_EQ(entry.second, 1) << "event " << entry.first;
    // The recovering host's quit left nothing to spool, and its journal went.
    EXPECT_EQ(e2e::SpoolFileNames(), std::vector<std::string>()) << "files left";
    collectors.Stop();
  }
}

}  // namespace
}  // namespace reliability
}  // namespace reportsdk
