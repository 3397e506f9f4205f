/*
 * Exercises a report queue that holds two things side by side, reports ordered by priority and
 * notifications that wake workers. Posting a ready report adds one of each; WaitNext takes a
 * notification and, for a connect, the best report with it, while TakeNext takes a report and
 * leaves the notifications alone, so the two counts can drift apart. The tests check order,
 * counts, clearing and waking first, then many threads at once. The last ones cover reports that
 * must wait before they may leave, with a manual clock where no thread sleeps and real time where
 * one does.
 */
#include "threading/report_queue.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <limits>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "support/bounded_wait.h"
#include "test_latch.h"

namespace reportsdk {
namespace {

using DataPtr = std::shared_ptr<CConnectData>;

// Fixes all but priority and guid, so that a test tells its reports apart by guid. No wait is
// passed, so the report is ready at once.
void PostWithGuid(CReportQueue& queue, int32_t priority, const std::string& guid) {
  queue.Post("/c.gif?act=a", priority, 0, "&key=k", guid, 1, 1700000000, true);
}

bool IsConnect(const std::shared_ptr<CNotification>& notification) {
  return IsNotificationOf<CConnectNotification>(notification.get());
}

bool IsQuickQuit(const std::shared_ptr<CNotification>& notification) {
  return IsNotificationOf<CQuickQuitNotification>(notification.get());
}

DataPtr TakeByTakeNext(CReportQueue& queue) { return queue.TakeNext(); }

// Uses EXPECT because gtest's ASSERT macros need a function that returns void. The result may
// therefore be null, and callers check it before they read it.
DataPtr TakeByWaitNext(CReportQueue& queue) {
  DataPtr data;
  EXPECT_TRUE(IsConnect(queue.WaitNext(&data)));
  return data;
}

struct TakeForm {
  const char* name;
  DataPtr (*take)(CReportQueue&);
};

TEST(CReportQueueTest, ReportsLeaveByPriorityThenInPostingOrder) {
  const TakeForm forms[] = {{"TakeNext", &TakeByTakeNext}, {"WaitNext", &TakeByWaitNext}};
  for (const TakeForm& form : forms) {
    SCOPED_TRACE(form.name);
    CReportQueue queue;
    PostWithGuid(queue, 5, "first five");
    PostWithGuid(queue, 0, "zero");
    PostWithGuid(queue, 5, "second five");
    PostWithGuid(queue, -1, "minus one");
    EXPECT_EQ(queue.GetCount(), 4u);

    // The lowest number leaves first: -1, then 0, then the two fives, whose tie is settled by
    // posting order.
    for (const char* expected : {"minus one", "zero", "first five", "second five"}) {
      DataPtr data = form.take(queue);
      ASSERT_NE(data, nullptr);
      EXPECT_EQ(data->guid(), expected);
    }
    EXPECT_EQ(queue.GetCount(), 0u);
    EXPECT_EQ(queue.TakeNext(), nullptr);
  }
}

// The fields follow the order of Post's parameters. Every field has its own expectation below, so
// swapped or narrowed values show up, such as a 64-bit time cut to 32 bits.
struct PostCase {
  const char* name;
  std::string path;
  int32_t priority;
  int32_t method;
  std::string query;
  std::string guid;
  int32_t generation;
  int64_t time;
  bool keepAlive;
};

TEST(CReportQueueTest, PostStoresExactlyTheGivenValues) {
  const PostCase cases[] = {
      {"first submission", "/c.gif?act=start&smkdata=0", 3, 0, "&key=abc&time=1700000000",
       "0f8fad5b-d9cb-469f-a165-70867728950e", 1, 1700000000, true},
      {"resubmitted post", "/c.gif?act=x", -7, 1, "&key=def", "guid", 5, -1, false},
      {"empty strings and extremes", "", std::numeric_limits<int32_t>::min(), -1, "", "",
       std::numeric_limits<int32_t>::max(), std::numeric_limits<int64_t>::max(), false},
  };
  for (const PostCase& c : cases) {
    SCOPED_TRACE(c.name);
    CReportQueue queue;
    queue.Post(c.path, c.priority, c.method, c.query, c.guid, c.generation, c.time, c.keepAlive);
    DataPtr data = TakeByWaitNext(queue);
    ASSERT_NE(data, nullptr);
    EXPECT_EQ(data->path(), c.path);
    EXPECT_EQ(data->priority, c.priority);
    EXPECT_EQ(data->method, c.method);
    EXPECT_EQ(data->query(), c.query);
    EXPECT_EQ(data->guid(), c.guid);
    EXPECT_EQ(data->generation, c.generation);
    EXPECT_EQ(data->time, c.time);
    EXPECT_EQ(data->keepAlive, c.keepAlive);
  }
}

TEST(CReportQueueTest, QuickQuitOvertakesQueuedConnectsAndTakesNoReport) {
  CReportQueue queue;
  PostWithGuid(queue, 0, "a");
  PostWithGuid(queue, 1, "b");
  queue.PostQuickQuit();
  // Two connects, one for each report, plus the quick quit make 3.
  EXPECT_EQ(queue.QueuedNotificationCount(), 3u);

  // The pointer starts out non-null so that the check for null proves that WaitNext resets it
  // rather than leaving it untouched.
  DataPtr data = std::make_shared<CConnectData>("stale", 0, 0, "", "", 1, 0, false);
  EXPECT_TRUE(IsQuickQuit(queue.WaitNext(&data)));
  EXPECT_EQ(data, nullptr);
  EXPECT_EQ(queue.GetCount(), 2u);

  // The connects that were overtaken are still queued, one for each report, so both calls return
  // without a further post.
  for (const char* expected : {"a", "b"}) {
    DataPtr next = TakeByWaitNext(queue);
    ASSERT_NE(next, nullptr);
    EXPECT_EQ(next->guid(), expected);
  }
}

// A drain took the report that the notification was posted for.
TEST(CReportQueueTest, ConnectWithNothingPendingGivesEmptyData) {
  CReportQueue queue;
  PostWithGuid(queue, 0, "drained");
  // TakeNext removes the report but not its notification. The next WaitNext therefore returns at
  // once with a connect and no report, a result each worker has to cope with.
  ASSERT_NE(queue.TakeNext(), nullptr);

  DataPtr data = std::make_shared<CConnectData>("stale", 0, 0, "", "", 1, 0, false);
  EXPECT_TRUE(IsConnect(queue.WaitNext(&data)));
  EXPECT_EQ(data, nullptr);
}

TEST(CReportQueueTest, GetCountCountsReportsNotNotifications) {
  CReportQueue queue;
  EXPECT_EQ(queue.GetCount(), 0u);
  PostWithGuid(queue, 0, "a");
  PostWithGuid(queue, 0, "b");
  queue.PostQuickQuit();
  queue.PostQuickQuit();
  EXPECT_EQ(queue.GetCount(), 2u);
  // Two connects and two quick quits make 4: repeated quick quits are not merged, which matters
  // when several workers each need their own.
  EXPECT_EQ(queue.QueuedNotificationCount(), 4u);

  ASSERT_NE(queue.TakeNext(), nullptr);
  EXPECT_EQ(queue.GetCount(), 1u);
  EXPECT_EQ(queue.QueuedNotificationCount(), 4u);
}

TEST(CReportQueueTest, ClearDropsReportsAndNotifications) {
  CReportQueue queue;
  PostWithGuid(queue, 0, "a");
  PostWithGuid(queue, 2, "b");
  queue.PostQuickQuit();
  queue.Clear();
  EXPECT_EQ(queue.GetCount(), 0u);
  EXPECT_EQ(queue.QueuedNotificationCount(), 0u);
  EXPECT_EQ(queue.TakeNext(), nullptr);

  // Still usable afterwards.
  PostWithGuid(queue, 0, "after");
  // A quick quit that survived Clear would come out ahead of this connect and fail the check
  // inside the helper.
  DataPtr data = TakeByWaitNext(queue);
  ASSERT_NE(data, nullptr);
  EXPECT_EQ(data->guid(), "after");
}

// A worker blocked in WaitNext is woken by either kind of post.
TEST(CReportQueueTest, BlockedWorkerIsWokenByAPost) {
  // The lambdas below capture nothing, so they convert to plain function pointers.
  struct WakeCase {
    const char* name;
    void (*post)(CReportQueue&);
    bool expectConnect;
  };
  const WakeCase cases[] = {
      {"report", [](CReportQueue& q) { PostWithGuid(q, 0, "woken"); }, true},
      {"quick quit", [](CReportQueue& q) { q.PostQuickQuit(); }, false},
  };
  for (const WakeCase& c : cases) {
    SCOPED_TRACE(c.name);
    CReportQueue queue;
    std::shared_ptr<CNotification> notification;
    DataPtr data;
    std::thread worker([&] { notification = queue.WaitNext(&data); });
    // Posting before the worker sleeps would let WaitNext return without blocking, and no wake-up
    // would be tested. A failure here must not leave the test early: destroying a std::thread that
    // is still joinable terminates the process, so the code goes on to post and join.
    EXPECT_TRUE(testing::WaitFor("the worker to wait", [&] { return queue.WaiterCount() == 1; }));

    c.post(queue);
    // The join also orders the worker's writes to notification and data before the reads below, so
    // neither needs a lock.
    worker.join();
    ASSERT_NE(notification, nullptr);
    EXPECT_EQ(IsConnect(notification), c.expectConnect);
    EXPECT_EQ(IsQuickQuit(notification), !c.expectConnect);
    if (c.expectConnect) {
      ASSERT_NE(data, nullptr);
      EXPECT_EQ(data->guid(), "woken");
    } else {
      EXPECT_EQ(data, nullptr);
    }
    EXPECT_EQ(queue.QueuedNotificationCount(), 0u);
  }
}

// The report a worker held is given back by its next WaitNext and let go of
// by the next post, on the posting thread; a worker that finds kMaxSpent
// given back and not yet let go of lets go of its own.
TEST(CReportQueueTest, ReportsGivenBackAreLetGoOfByTheNextPost) {
  CReportQueue queue;
  for (size_t i = 0; i < CReportQueue::kMaxSpent + 2; ++i) PostWithGuid(queue, 0, "r");
  DataPtr data;
  // Weak pointers show when a report is destroyed without keeping it alive themselves.
  std::vector<std::weak_ptr<CConnectData>> taken;
  for (size_t i = 0; i < CReportQueue::kMaxSpent + 2; ++i) {
    // data goes in still holding the previous report, and this is how that report is given back.
    ASSERT_TRUE(IsConnect(queue.WaitNext(&data)));
    ASSERT_NE(data, nullptr);
    taken.push_back(data);
  }
  // The last one is still held; of those given back, kMaxSpent wait for a post.
  EXPECT_FALSE(taken.back().expired());
  size_t kept = 0;
  // The last entry is left out because data still holds it. With N for kMaxSpent, N + 2 reports
  // were taken and N + 1 given back; N of these are kept and one has already been let go of.
  for (size_t i = 0; i + 1 < taken.size(); ++i) kept += taken[i].expired() ? 0 : 1;
  EXPECT_EQ(kept, CReportQueue::kMaxSpent);

  PostWithGuid(queue, 0, "next");
  for (size_t i = 0; i + 1 < taken.size(); ++i) EXPECT_TRUE(taken[i].expired()) << i;
  EXPECT_FALSE(taken.back().expired());
  // This call gives back the last report of the loop. It comes after the post, so that report
  // stays alive until another post.
  ASSERT_TRUE(IsConnect(queue.WaitNext(&data)));
  EXPECT_EQ(data->guid(), "next");
  EXPECT_FALSE(taken.back().expired());  // given back, waiting for a post
}

// Producers post while workers take, as workers do: reports through WaitNext
// and, after their quick-quit, a drain through TakeNext. Every report is
// taken exactly once.
TEST(CReportQueueTest, ConcurrentPostersAndWorkersTakeEveryReportOnce) {
  constexpr int kProducers = 4;
  constexpr int kWorkers = 3;
  constexpr int kPerProducer = 1000;
  CReportQueue queue;

  // Sized before the threads start, so the reference each worker captures stays valid. Each worker
  // writes to its own vector, and the test reads them only after the joins, so no lock is needed.
  std::vector<std::vector<std::pair<int32_t, int64_t>>> taken(kWorkers);
  std::vector<std::thread> workers;
  for (int w = 0; w < kWorkers; ++w) {
    workers.emplace_back([&queue, &mine = taken[w]] {
      for (;;) {
        DataPtr data;
        const bool quit = IsQuickQuit(queue.WaitNext(&data));
        // A quick quit overtakes queued connects, so reports may still be pending when it arrives.
        // The producers have ended by then, so a null from TakeNext means that nothing is left to
        // take.
        if (quit) data = queue.TakeNext();
        // After a connect this runs at most once, and not at all if another worker's drain already
        // took the report. After a quick quit it repeats until the queue is empty.
        for (; data != nullptr; data = quit ? queue.TakeNext() : nullptr) {
          mine.emplace_back(data->generation, data->time);
        }
        if (quit) return;
      }
    });
  }
  std::vector<std::thread> producers;
  for (int p = 0; p < kProducers; ++p) {
    producers.emplace_back([&queue, p] {
      for (int i = 0; i < kPerProducer; ++i) {
        // The producer and index travel in generation and time.
        queue.Post("/c.gif?", i % 7 - 3, 0, "", "", p, i, true);
      }
    });
  }
  for (std::thread& producer : producers) producer.join();
  // Sent only once all producers are joined, since a worker that quit earlier could finish its
  // drain before the last reports came. Each worker returns after one quick quit, so there is one
  // for each.
  for (int w = 0; w < kWorkers; ++w) queue.PostQuickQuit();
  for (std::thread& worker : workers) worker.join();

  std::set<std::pair<int32_t, int64_t>> unique;
  size_t total = 0;
  for (const auto& mine : taken) {
    unique.insert(mine.begin(), mine.end());
    total += mine.size();
  }
  // The total alone would miss one report lost and another taken twice; the set of distinct pairs
  // reveals that. Both must be 4 * 1000 = 4000.
  EXPECT_EQ(total, size_t{kProducers * kPerProducer});
  EXPECT_EQ(unique.size(), size_t{kProducers * kPerProducer});
  EXPECT_EQ(queue.GetCount(), 0u);
}

// A clock that moves only when the test says, for the waits that no worker
// sleeps through.
class ManualClockEnv : public platform::EnvWrapper {
 public:
  ManualClockEnv() : EnvWrapper(platform::Env::Default()) {}
  uint32_t TickCount() override { return tick.load(); }
  std::atomic<uint32_t> tick{0xFFFFF000u};  // wraps during the tests
};

void PostWaiting(CReportQueue& queue, int32_t priority, const std::string& guid,
                 uint32_t waitMs) {
  queue.Post("/c.gif?act=a", priority, 0, "&key=k", guid, 2, 1700000000, true, waitMs);
}

// Stops at the first null, which means that no report is ready now. Reports still waiting stay in
// the queue.
std::vector<std::string> GuidsTaken(CReportQueue& queue) {
  std::vector<std::string> guids;
  while (DataPtr data = queue.TakeNext()) guids.push_back(data->guid());
  return guids;
}

TEST(CReportQueueTest, AWaitingReportHoldsUpNobodyThenKeepsItsPlaceByPriority) {
  ManualClockEnv env;
  CReportQueue queue(3, &env);
  // The clock starts 4096 ms before its 32-bit wrap, so this wait ends after it, at tick 5000 -
  // 4096 = 904. Comparing raw tick values would misjudge it.
  PostWaiting(queue, 0, "waits", 5000);
  PostWithGuid(queue, 5, "ready");
  EXPECT_EQ(GuidsTaken(queue), std::vector<std::string>{"ready"});
  // It counts against the capacity while it waits.
  PostWithGuid(queue, 5, "second");
  PostWithGuid(queue, 5, "third");
  // One waiting and two ready reports fill the capacity of 3, so Post refuses this one and returns
  // false.
  EXPECT_FALSE(queue.Post("/c.gif?", 5, 0, "", "refused", 1, 1, true));
  EXPECT_EQ(queue.GetCount(), 3u);
  env.tick += 4999;
  EXPECT_EQ(GuidsTaken(queue), (std::vector<std::string>{"second", "third"}));
  PostWithGuid(queue, 5, "fourth");
  // At 4999 ms the report was still held back. This last millisecond makes it due, and its
  // priority 0 puts it ahead of "fourth" with 5, though that one was ready earlier.
  env.tick += 1;
  EXPECT_EQ(GuidsTaken(queue), (std::vector<std::string>{"waits", "fourth"}));
}

TEST(CReportQueueTest, TakeAllTakesWaitingReportsTooInTheirOrder) {
  ManualClockEnv env;
  CReportQueue queue(CReportQueue::kUnbounded, &env);
  PostWaiting(queue, 1, "one waits", 100);
  PostWithGuid(queue, 2, "two");
  PostWaiting(queue, 0, "zero waits", 900000);
  std::vector<std::string> guids;
  // The clock never moves in this test, so neither wait is over; TakeAll ignores them and goes by
  // priority alone. The taken reports still carry their waitMs, which lets the receiver see which
  // ones were waiting.
  for (const DataPtr& data : queue.TakeAll()) {
    guids.push_back(data->guid());
    EXPECT_EQ(data->waitMs != 0, data->guid() != "two");
  }
  EXPECT_EQ(guids, (std::vector<std::string>{"zero waits", "one waits", "two"}));
  EXPECT_EQ(queue.GetCount(), 0u);
}

// The worker sleeps only until the wait or the pause is over, with no post
// to wake it; a post during the pause does not end it, a quick quit does.
TEST(CReportQueueTest, AWorkerSleepsUntilTheWaitOrThePauseIsOver) {
  constexpr uint32_t kWaitMs = 300;
  // The system clock's steps: 16 ms on Windows.
  constexpr auto kAtLeast = std::chrono::milliseconds(kWaitMs - 20);
  for (bool pause : {false, true}) {
    SCOPED_TRACE(pause ? "pause" : "wait");
    CReportQueue queue;
    if (pause) {
      queue.Pause(kWaitMs);
      EXPECT_TRUE(queue.IsPaused());
      PostWithGuid(queue, 0, "report");
    }
    const auto start = std::chrono::steady_clock::now();
    DataPtr data;
    std::thread worker([&] { EXPECT_TRUE(IsConnect(queue.WaitNext(&data))); });
    if (!pause) PostWaiting(queue, 0, "report", kWaitMs);
    worker.join();
    EXPECT_GE(std::chrono::steady_clock::now() - start, kAtLeast);
    ASSERT_NE(data, nullptr);
    EXPECT_EQ(data->guid(), "report");
    EXPECT_FALSE(queue.IsPaused());
  }
  CReportQueue queue;
  // Ten minutes is far longer than the test should run, so a prompt join shows that the quick quit
  // woke the worker and not the end of the pause.
  queue.Pause(600000);
  PostWithGuid(queue, 0, "held");
  DataPtr data;
  std::thread worker([&] { EXPECT_TRUE(IsQuickQuit(queue.WaitNext(&data))); });
  EXPECT_TRUE(testing::WaitFor("the worker to wait", [&] { return queue.WaiterCount() == 1; }));
  queue.PostQuickQuit();
  worker.join();
  EXPECT_EQ(data, nullptr);
  EXPECT_EQ(queue.GetCount(), 1u);
  // An ended pause lets the report go at once.
  queue.Pause(0);
  EXPECT_FALSE(queue.IsPaused());
  EXPECT_EQ(GuidsTaken(queue), std::vector<std::string>{"held"});
}

}  // namespace
}  // namespace reportsdk
