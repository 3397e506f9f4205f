#include "dispatch/dispatch_manager.h"

#include <algorithm>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "build_settings.h"
#include "center/report_center.h"
#include "content/journal_sink.h"
#include "content/report_context.h"
#include "dispatch/dispatch_test_util.h"
#include "dispatch/report_dispatch.h"
#include "support/fake_env.h"
#include "support/temp_dir.h"

namespace reportsdk {
namespace {

using test_support::ErrorLogIn;
using test_support::ErrorTexts;
using test_support::LogTexts;
using test_support::ReportLogIn;
using testing::FakeEnv;
using testing::CountingGuidText;
using testing::TempDir;

struct KeyCase {
  const char* host;
  uint16_t port;
  const char* key;
};

TEST(EndpointKeyTest, PortEightyIsLeftOutAndOtherPortsFollowTheHostDirectly) {
  const KeyCase cases[] = {
      {"collector.test", 80, "collector.test"},
      {"collector.test", 443, "collector.test443"},
      {"127.0.0.1", 8080, "127.0.0.18080"},
      {"collector.test", 0, "collector.test0"},
      {"collector.test", 65535, "collector.test65535"},
      {"", 80, ""},
  };
  for (const KeyCase& c : cases) {
    EXPECT_EQ(CDispatchManager::EndpointKey(c.host, c.port), c.key) << c.host << " " << c.port;
  }
}

// A manager whose workers never reach the network: every socket creation
// fails, after the socket gate, which a test closes to hold a worker in the
// report it has just taken so that later reports stay in the queue.
class CDispatchManagerTest : public ::testing::Test {
 protected:
  CDispatchManagerTest() {
    env_.redirectPort = 9;  // no lookup leaves the machine
    env_.failSockets = true;
    center_.SetContextLink(&context_);
  }
  ~CDispatchManagerTest() override {
    env_.socketGate.Open();
    Stop();
  }

  bool Enqueue(const std::string& guid = "G", int64_t time = 1234, int32_t priority = 0) {
    return manager_.EnqueueReport("/c.gif?act=a&smkdata=0", "&key=K", settings::kCollectorHost,
                                  priority, guid, time, false);
  }
  // Stops with a deadline no test reaches; the number of undelivered reports.
  size_t Stop() { return manager_.Stop(env_.TickCount(), 600000).size(); }
  // Starts the manager and holds the collector endpoint's worker in its
  // first report.
  void StartWithHeldWorker() {
    env_.socketGate.Close();
    manager_.Start();
    Enqueue("held");
    ASSERT_TRUE(env_.socketGate.WaitForHeld(1));
  }
  CReportDispatch* CollectorDispatch() {
    return manager_.GetOrCreateDispatch(settings::kCollectorHost, settings::kCollectorPort);
  }
  uint32_t FirstReports() { return center_.GetStats().Get(kFirstReport); }

  TempDir temp_;
  FakeEnv env_{temp_.text()};
  CReportContext context_{&env_};
  CReportCenter center_{&env_};
  CDispatchManager manager_{&center_};
};

TEST_F(CDispatchManagerTest, StartRunsAndWritesTheStartLineWithoutAnyThread) {
  EXPECT_FALSE(manager_.IsRunning());
  manager_.Start();
  EXPECT_TRUE(manager_.IsRunning());
  EXPECT_EQ(LogTexts(ReportLogIn(temp_.text())), std::vector<std::string>{"startReportSDK"});
  EXPECT_EQ(manager_.GetDispatchCount(), 0u);
  EXPECT_EQ(manager_.GetPendingCount(), 0u);
  EXPECT_EQ(env_.socketStartups(), 0);
}

TEST_F(CDispatchManagerTest, FirstReportCreatesTheOnlyDispatcherAndWorker) {
  StartWithHeldWorker();
  EXPECT_EQ(manager_.GetDispatchCount(), 1u);
  // One worker's two connections; its lookup has ended at the held socket.
  EXPECT_EQ(env_.socketLayerUsers(), 2);
  for (int i = 0; i < 100; ++i) Enqueue();
  EXPECT_EQ(manager_.GetDispatchCount(), 1u);
  EXPECT_EQ(env_.socketLayerUsers(), 2);
  EXPECT_EQ(FirstReports(), 101u);
  EXPECT_EQ(manager_.GetPendingCount(), 100u);

  env_.socketGate.Open();
  // No socket can be made: every report fails, and is given up as too old
  // if the worker still takes it as usual, or comes back undelivered.
  EXPECT_EQ(Stop() + center_.GetStats().Get(kNormalLost), 101u);
  EXPECT_EQ(manager_.GetDispatchCount(), 0u);
  EXPECT_EQ(manager_.GetPendingCount(), 0u);
  EXPECT_EQ(env_.socketLayerUsers(), 0);
}

// The queue holds at most its bound; a report beyond it is refused, counted
// as overflowlost and not as queued, and leaves the queue as it was.
TEST_F(CDispatchManagerTest, FullQueueRefusesFurtherReports) {
  StartWithHeldWorker();
  for (uint32_t i = 0; i < settings::kMaxPending; ++i) ASSERT_TRUE(Enqueue());
  EXPECT_FALSE(Enqueue("over"));
  EXPECT_FALSE(Enqueue("over"));
  EXPECT_EQ(FirstReports(), settings::kMaxPending + 1);  // the held one too
  EXPECT_EQ(center_.GetStats().Get(kOverflowLost), 2u);
  EXPECT_EQ(manager_.GetPendingCount(), settings::kMaxPending);

  ASSERT_NE(CollectorDispatch()->GetQueue().TakeNext(), nullptr);
  EXPECT_TRUE(Enqueue("room again"));
  EXPECT_EQ(manager_.GetPendingCount(), settings::kMaxPending);
}

// What the manager tells the journal, with the number of reports the
// queues held at each note.
class RecordingJournal : public CJournalSink {
 public:
  explicit RecordingJournal(CDispatchManager* manager) : manager_(manager) {}
  void Accepted(std::shared_ptr<const CConnectData> report) override {
    notes.push_back("accepted " + report->guid() + " at " +
                    std::to_string(manager_->GetPendingCount()));
    accepted.push_back(std::move(report));
  }
  void Ended(const std::string& guid) override { notes.push_back("ended " + guid); }
  void Refused(const CConnectData& report) override { notes.push_back("refused " + report.guid()); }
  void Discard() override {}
  std::vector<std::string> notes;
  std::vector<std::shared_ptr<const CConnectData>> accepted;

 private:
  CDispatchManager* manager_;
};

// A report is noted before it enters its queue, where a worker could end it
// at once, so no end can come before its acceptance; one the full queue
// refuses is taken back. Restored reports alike; one given up as too old is
// never noted.
TEST_F(CDispatchManagerTest, TheJournalHearsOfAReportBeforeItsQueueHoldsIt) {
  StartWithHeldWorker();
  RecordingJournal journal(&manager_);
  center_.SetJournal(&journal);
  ASSERT_TRUE(Enqueue("a"));
  const CConnectData old("/c.gif?act=r", 0, 0, "&key=K", "old", 1, 1700000000, false);
  env_.calendarTime = 1700000000 + 604801;
  EXPECT_FALSE(manager_.RestoreReport(old, settings::kCollectorHost));
  env_.calendarTime = 1700000000;
  const CConnectData restored("/c.gif?act=r", 0, 0, "&key=K", "r", 2, 1700000000, false);
  ASSERT_TRUE(manager_.RestoreReport(restored, settings::kCollectorHost));
  while (manager_.GetPendingCount() < settings::kMaxPending) ASSERT_TRUE(Enqueue("fill"));
  journal.notes.erase(std::remove_if(journal.notes.begin(), journal.notes.end(),
                                     [](const std::string& note) {
                                       return note.find(" fill ") != std::string::npos;
                                     }),
                      journal.notes.end());
  const std::string full = std::to_string(settings::kMaxPending);
  EXPECT_FALSE(Enqueue("over"));
  EXPECT_FALSE(manager_.RestoreReport(
      CConnectData("/c.gif?act=r", 0, 0, "&key=K", "r2", 2, 1700000000, false),
      settings::kCollectorHost));
  EXPECT_EQ(journal.notes,
            (std::vector<std::string>{"accepted a at 0", "accepted r at 1",
                                      "accepted over at " + full, "refused over",
                                      "accepted r2 at " + full, "refused r2"}));
  center_.SetJournal(nullptr);
}

// The journal keeps the very record that its queue hands out, new and
// restored alike, with the values the queue holds: nothing is copied for it.
TEST_F(CDispatchManagerTest, TheJournalSharesTheRecordOfTheQueue) {
  StartWithHeldWorker();
  RecordingJournal journal(&manager_);
  center_.SetJournal(&journal);
  ASSERT_TRUE(Enqueue("new", 1234, 3));
  const CConnectData restored("/c.gif?act=r", 5, 1, "&key=K", "restored", 2, 1700000000, true);
  env_.calendarTime = 1700000000;
  ASSERT_TRUE(manager_.RestoreReport(restored, settings::kCollectorHost));
  center_.SetJournal(nullptr);
  ASSERT_EQ(journal.accepted.size(), 2u);
  for (const auto& noted : journal.accepted) {
    const std::shared_ptr<CConnectData> queued = CollectorDispatch()->GetQueue().TakeNext();
    ASSERT_NE(queued, nullptr);
    EXPECT_EQ(queued.get(), noted.get()) << noted->guid();
  }
  const CConnectData& first = *journal.accepted[0];
  EXPECT_EQ(first.path(), "/c.gif?act=a&smkdata=0");
  EXPECT_EQ(first.query(), "&key=K");
  EXPECT_EQ(first.priority, 3);
  EXPECT_EQ(first.generation, 1);
  EXPECT_EQ(first.time, 1234);
  const CConnectData& second = *journal.accepted[1];
  EXPECT_EQ(second.method, 1);
  EXPECT_EQ(second.generation, 2);
  EXPECT_TRUE(second.keepAlive);
}

struct EnqueueCase {
  const char* name;
  const char* guid;  // empty: a fresh GUID text is expected
  int64_t time;      // -1: the current time is expected
  int32_t priority;
};

TEST_F(CDispatchManagerTest, EnqueueQueuesAFirstGenerationGetWithGuidAndTimeFilledIn) {
  const EnqueueCase cases[] = {
      {"GivenGuidAndTime", "given-guid", 12345, 7},
      {"EmptyGuid", "", 12345, 0},
      {"CurrentTime", "given-guid", -1, -3},
      {"BothFilledIn", "", -1, 0},
  };
  StartWithHeldWorker();
  env_.calendarTime = 1800000000;
  uint32_t counted = FirstReports();
  for (const EnqueueCase& c : cases) {
    SCOPED_TRACE(c.name);
    manager_.EnqueueReport("/c.gif?act=b", "&key=Q", settings::kCollectorHost, c.priority, c.guid,
                           c.time, true);
    const std::string freshGuid = CountingGuidText(env_.guidsMade());
    EXPECT_EQ(FirstReports(), ++counted);
    EXPECT_EQ(manager_.GetPendingCount(), 1u);
    const std::shared_ptr<CConnectData> report = CollectorDispatch()->GetQueue().TakeNext();
    ASSERT_NE(report, nullptr);
    EXPECT_EQ(report->path(), "/c.gif?act=b");
    EXPECT_EQ(report->query(), "&key=Q");
    EXPECT_EQ(report->priority, c.priority);
    EXPECT_EQ(report->method, 0);
    EXPECT_EQ(report->generation, 1);
    EXPECT_TRUE(report->keepAlive);
    EXPECT_EQ(report->guid(), *c.guid != '\0' ? std::string(c.guid) : freshGuid);
    EXPECT_EQ(report->time, c.time == -1 ? 1800000000 : c.time);
  }
  EXPECT_EQ(manager_.GetDispatchCount(), 1u);
}

TEST_F(CDispatchManagerTest, NothingIsCountedOrQueuedWhileNotRunning) {
  for (const bool startedBefore : {false, true}) {
    SCOPED_TRACE(startedBefore ? "after a stop" : "never started");
    if (startedBefore) {
      manager_.Start();
      Stop();
      manager_.SetRunning(false);
    }
    EXPECT_FALSE(Enqueue());
    EXPECT_EQ(FirstReports(), 0u);
    EXPECT_EQ(manager_.GetDispatchCount(), 0u);
    EXPECT_EQ(manager_.GetPendingCount(), 0u);
    EXPECT_EQ(env_.socketStartups(), 0);
  }
}

// A restored report keeps every field it was spooled with, and counts as
// restored, not as a first report.
TEST_F(CDispatchManagerTest, RestoredReportsAreQueuedWithTheirOwnFields) {
  StartWithHeldWorker();
  const CConnectData reports[] = {
      CConnectData("/c.gif?act=r&smkdata=0", -4, 0, "&key=K1", "guid-1", 3, 1700000000, true),
      CConnectData("/c.gif?act=s&smkdata=0", 9, 1, "&key=K2", "guid-2", 5, 1700000001, false),
  };
  for (const CConnectData& report : reports) {
    EXPECT_TRUE(manager_.RestoreReport(report, settings::kCollectorHost));
  }
  EXPECT_EQ(center_.GetStats().Get(kRestored), 2u);
  EXPECT_EQ(FirstReports(), 1u);  // the held one
  for (const CConnectData& report : reports) {
    const std::shared_ptr<CConnectData> queued = CollectorDispatch()->GetQueue().TakeNext();
    ASSERT_NE(queued, nullptr);
    EXPECT_EQ(queued->path(), report.path());
    EXPECT_EQ(queued->priority, report.priority);
    EXPECT_EQ(queued->method, report.method);
    EXPECT_EQ(queued->query(), report.query());
    EXPECT_EQ(queued->guid(), report.guid());
    EXPECT_EQ(queued->generation, report.generation);
    EXPECT_EQ(queued->time, report.time);
    EXPECT_EQ(queued->keepAlive, report.keepAlive);
  }
}

// The age limit of a resubmission: a report of exactly a week is restored,
// one second older is given up; a full queue counts as overflowlost; nothing
// happens while not running.
TEST_F(CDispatchManagerTest, RestoreGivesUpOldReportsAndRespectsTheQueueBound) {
  const CConnectData report("/c.gif?act=r", 0, 0, "&key=K", "guid", 1, 1700000000, false);
  EXPECT_FALSE(manager_.RestoreReport(report, settings::kCollectorHost));
  EXPECT_EQ(manager_.GetDispatchCount(), 0u);

  StartWithHeldWorker();
  env_.calendarTime = 1700000000 + 604800;
  EXPECT_TRUE(manager_.RestoreReport(report, settings::kCollectorHost));
  env_.calendarTime = 1700000000 + 604801;
  EXPECT_FALSE(manager_.RestoreReport(report, settings::kCollectorHost));
  EXPECT_EQ(center_.GetStats().Get(kNormalLost), 1u);

  env_.calendarTime = 1700000000;
  for (uint32_t i = 1; i < settings::kMaxPending; ++i) {
    ASSERT_TRUE(manager_.RestoreReport(report, settings::kCollectorHost));
  }
  EXPECT_FALSE(manager_.RestoreReport(report, settings::kCollectorHost));
  // Every report taken back counts as restored; those not queued as lost too.
  EXPECT_EQ(center_.GetStats().Get(kRestored), settings::kMaxPending + 2);
  EXPECT_EQ(center_.GetStats().Get(kOverflowLost), 1u);
  EXPECT_EQ(manager_.GetPendingCount(), settings::kMaxPending);
}

// A restored report waits what its wait had left by the system clock, never
// longer than the whole wait, and not at all once the wait is over.
TEST_F(CDispatchManagerTest, RestoredReportsWaitWhatTheirWaitHadLeft) {
  StartWithHeldWorker();
  const int64_t now = env_.SystemTimeMs();
  const struct {
    const char* guid;
    int64_t waitEndMs;
    uint32_t expectedMs;
  } cases[] = {{"over", now - 1, 0}, {"left", now + 4000, 4000}, {"set back", now + 999999, 10000}};
  for (const auto& c : cases) {
    const CConnectData report("/c.gif?act=r&smkdata=0", 0, 0, "&key=K", c.guid, 2, 1700000000,
                              false, 10000, c.waitEndMs);
    EXPECT_TRUE(manager_.RestoreReport(report, settings::kCollectorHost));
  }
  CReportQueue& queue = CollectorDispatch()->GetQueue();
  const std::shared_ptr<CConnectData> ready = queue.TakeNext();
  ASSERT_NE(ready, nullptr);
  EXPECT_EQ(ready->guid(), "over");
  EXPECT_EQ(ready->waitMs, 0u);
  EXPECT_EQ(queue.TakeNext(), nullptr);
  const auto waiting = queue.TakeAll();
  ASSERT_EQ(waiting.size(), 2u);
  for (size_t i = 0; i < waiting.size(); ++i) {
    EXPECT_EQ(waiting[i]->guid(), cases[i + 1].guid);
    EXPECT_EQ(waiting[i]->waitMs, cases[i + 1].expectedMs);
  }
}

// A worker whose thread could not be started is logged with the system's
// code, its reports stay queued and counted, and the start is tried again
// by a later report once the wait after the failure is over.
TEST_F(CDispatchManagerTest, AWorkerThatCouldNotStartIsTriedAgainAfterItsWait) {
  for (uint32_t firstDelayMs : {0u, 600000u}) {
    SCOPED_TRACE(firstDelayMs);
    TempDir temp;
    FakeEnv env(temp.text());
    env.redirectPort = 9;
    env.failSockets = true;
    CReportCenter center(&env);
    center.SetContextLink(&context_);
    center.GetPolicy().SetRetryDelays({firstDelayMs, 900000});
    CDispatchManager manager(&center);
    env.failingThreadStarts = 1;
    manager.Start();
    EXPECT_TRUE(manager.EnqueueReport("/c.gif?act=a&smkdata=0", "&key=K",
                                      settings::kCollectorHost, 0, "A", 1234, false));
    EXPECT_EQ(manager.GetPendingCount(), 1u);
    EXPECT_EQ(ErrorTexts(ErrorLogIn(temp.text())),
              std::vector<std::string>{std::string("startWorker\t") + settings::kCollectorHost +
                                       "\tfailed:8"});
    EXPECT_TRUE(manager.EnqueueReport("/c.gif?act=a&smkdata=0", "&key=K",
                                      settings::kCollectorHost, 0, "B", 1234, false));
    EXPECT_EQ(env.threadStartsTried.load(), firstDelayMs == 0 ? 2 : 1);
    EXPECT_EQ(center.GetStats().Get(kFirstReport), 2u);
    const size_t undelivered = manager.Stop(env.TickCount(), 600000).size();
    if (firstDelayMs != 0) {
      EXPECT_EQ(undelivered, 2u);
    }
  }
}

TEST_F(CDispatchManagerTest, PendingCountSumsEveryDispatchersQueue) {
  StartWithHeldWorker();
  CReportDispatch* other = manager_.GetOrCreateDispatch("127.0.0.1", 8080);
  EXPECT_NE(other, CollectorDispatch());
  EXPECT_EQ(manager_.GetOrCreateDispatch("127.0.0.1", 8080), other);
  EXPECT_EQ(manager_.GetDispatchCount(), 2u);
  other->GetQueue().Post("/c.gif?act=a", 0, 0, "&key=K", "held-too", 1, 1, false);
  ASSERT_TRUE(env_.socketGate.WaitForHeld(2));

  Enqueue();
  Enqueue();
  for (int i = 0; i < 3; ++i) {
    other->GetQueue().Post("/c.gif?act=a", 0, 0, "&key=K", "G", 1, 1, false);
  }
  EXPECT_EQ(manager_.GetPendingCount(), 5u);
  ASSERT_NE(other->GetQueue().TakeNext(), nullptr);
  EXPECT_EQ(manager_.GetPendingCount(), 4u);

  env_.socketGate.Open();
  Stop();
  EXPECT_EQ(manager_.GetDispatchCount(), 0u);
  EXPECT_EQ(manager_.GetPendingCount(), 0u);
  EXPECT_EQ(env_.socketCleanups(), env_.socketStartups());
}

}  // namespace
}  // namespace reportsdk
