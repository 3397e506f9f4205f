/*
 * Checks that the queue delivers each notification once and in the right order: backlog from the
 * front, urgent ones ahead of it, blocked consumers oldest first. The consumers are real threads,
 * and the tests watch WaiterCount to learn when one has registered, because a notification sent
 * earlier would land in the backlog instead of being handed over. Results are compared as shared
 * pointers, so it matters which object arrived and not just its type.
 */
#include "threading/notification_queue.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <memory>
#include <thread>
#include <vector>

#include "platform/env.h"
#include "platform/raw_thread.h"
#include "support/bounded_wait.h"
#include "test_latch.h"

namespace reportsdk {
namespace {

using NotificationPtr = std::shared_ptr<CNotification>;

NotificationPtr MakeConnect() { return std::make_shared<CConnectNotification>(); }

// One consumer thread blocked in WaitDequeue; Start returns once it is
// registered as a waiter, so that several consumers wait in a known order.
class BlockedConsumer {
 public:
  // Compares with the count from before the thread began: with one consumer already blocked, it
  // waits for 2. This holds only if nothing is enqueued and no other consumer registers in the
  // meantime.
  void Start(CNotificationQueue& queue) {
    const size_t waitersBefore = queue.WaiterCount();
    thread_ = std::thread([this, &queue] { received_ = queue.WaitDequeue(); });
    EXPECT_TRUE(testing::WaitFor("the consumer to wait",
                                 [&] { return queue.WaiterCount() == waitersBefore + 1; }));
  }
  NotificationPtr Finish() {
    // The consumer thread writes received_ without a lock, so it may be read only after the join.
    // The join blocks until this consumer has been served, and a started consumer must be
    // finished, since destroying a joinable std::thread ends the process.
    thread_.join();
    return received_;
  }

 private:
  std::thread thread_;
  NotificationPtr received_;
};

struct EnqueueForm {
  const char* name;
  void (CNotificationQueue::*enqueue)(NotificationPtr);
};

// Member pointers let one test body run with both forms; the name goes into the trace so that a
// failure tells which form it was.
const EnqueueForm kEnqueueForms[] = {
    {"Enqueue", &CNotificationQueue::Enqueue},
    {"EnqueueUrgent", &CNotificationQueue::EnqueueUrgent},
};

TEST(CNotificationQueueTest, BacklogIsTakenFrontFirstWithoutWaiting) {
  CNotificationQueue queue;
  const NotificationPtr first = MakeConnect();
  const NotificationPtr second = std::make_shared<CQuickQuitNotification>();
  queue.Enqueue(first);
  queue.Enqueue(second);
  EXPECT_EQ(queue.QueuedCount(), 2u);

  EXPECT_EQ(queue.WaitDequeue(), first);
  EXPECT_EQ(queue.WaitDequeue(), second);
  EXPECT_EQ(queue.QueuedCount(), 0u);
  EXPECT_EQ(queue.WaiterCount(), 0u);
}

TEST(CNotificationQueueTest, UrgentGoesBeforeQueuedOnesAndTheLastUrgentComesFirst) {
  CNotificationQueue queue;
  const NotificationPtr normal1 = MakeConnect();
  const NotificationPtr normal2 = MakeConnect();
  const NotificationPtr urgent1 = std::make_shared<CQuickQuitNotification>();
  const NotificationPtr urgent2 = std::make_shared<CQuickQuitNotification>();
  queue.Enqueue(normal1);
  queue.Enqueue(normal2);
  queue.EnqueueUrgent(urgent1);
  queue.EnqueueUrgent(urgent2);

  // Each urgent one goes to the very front, so urgent2, put in last, leaves first, while the
  // normal ones keep their order behind both.
  for (const NotificationPtr& expected : {urgent2, urgent1, normal1, normal2}) {
    EXPECT_EQ(queue.WaitDequeue(), expected);
  }
}

// Either form hands its notification straight to the consumer that began
// waiting first; nothing passes through the backlog.
TEST(CNotificationQueueTest, BlockedConsumersAreServedOldestFirst) {
  for (const EnqueueForm& form : kEnqueueForms) {
    SCOPED_TRACE(form.name);
    CNotificationQueue queue;
    BlockedConsumer older;
    BlockedConsumer newer;
    older.Start(queue);
    newer.Start(queue);

    const NotificationPtr first = MakeConnect();
    const NotificationPtr second = MakeConnect();
    (queue.*form.enqueue)(first);
    // The counts are read right after the call, with no wait for the consumer. The enqueue itself
    // must therefore take the waiter off the list, not leave that to the woken thread.
    EXPECT_EQ(queue.QueuedCount(), 0u);
    EXPECT_EQ(queue.WaiterCount(), 1u);
    (queue.*form.enqueue)(second);
    EXPECT_EQ(queue.QueuedCount(), 0u);
    EXPECT_EQ(queue.WaiterCount(), 0u);

    EXPECT_EQ(older.Finish(), first);
    EXPECT_EQ(newer.Finish(), second);
  }
}

TEST(CNotificationQueueTest, EmptyPointerQueuesNothingAndWakesNobody) {
  for (const EnqueueForm& form : kEnqueueForms) {
    SCOPED_TRACE(form.name);
    CNotificationQueue queue;
    (queue.*form.enqueue)(nullptr);
    EXPECT_EQ(queue.QueuedCount(), 0u);

    BlockedConsumer consumer;
    consumer.Start(queue);
    (queue.*form.enqueue)(nullptr);
    // An empty pointer that was handed over would have ended the wait and made WaitDequeue return
    // nothing.
    EXPECT_EQ(queue.WaiterCount(), 1u);
    EXPECT_EQ(queue.QueuedCount(), 0u);

    // A real notification must still get through, which also lets the consumer thread end.
    const NotificationPtr real = MakeConnect();
    (queue.*form.enqueue)(real);
    EXPECT_EQ(consumer.Finish(), real);
  }
}

TEST(CNotificationQueueTest, ClearEmptiesTheBacklogAndLeavesConsumersBlocked) {
  CNotificationQueue queue;
  NotificationPtr dropped = MakeConnect();
  // Watches the object without keeping it alive. The enqueue below moves the test's own reference
  // away, so expired() turns true only if Clear lets go of the queue's reference.
  const std::weak_ptr<CNotification> droppedRef = dropped;
  queue.Enqueue(std::move(dropped));
  queue.EnqueueUrgent(std::make_shared<CQuickQuitNotification>());
  queue.Clear();
  EXPECT_EQ(queue.QueuedCount(), 0u);
  EXPECT_TRUE(droppedRef.expired());

  // With the backlog gone the consumer has to block, and Clear leaves it so.
  BlockedConsumer consumer;
  consumer.Start(queue);
  queue.Clear();
  EXPECT_EQ(queue.WaiterCount(), 1u);

  const NotificationPtr wake = MakeConnect();
  // Clear must not have dropped the waiter's record, or this notification would go to the backlog
  // and Finish would never return.
  queue.Enqueue(wake);
  EXPECT_EQ(consumer.Finish(), wake);
}

TEST(CNotificationQueueTest, DestructorReleasesQueuedNotifications) {
  std::weak_ptr<CNotification> queuedRef;
  {
    CNotificationQueue queue;
    NotificationPtr queued = MakeConnect();
    queuedRef = queued;
    // Moved in, so the queue holds the last reference until the end of this block.
    queue.Enqueue(std::move(queued));
    EXPECT_FALSE(queuedRef.expired());
  }
  EXPECT_TRUE(queuedRef.expired());
}

// Waits whose event fails, as when the event cannot be created or the wait
// itself errs. The consumer must neither return empty-handed nor leave its
// record registered for a producer to write into.
class FailingWaitQueue : public CNotificationQueue {
 public:
  // With false, each wait fails at once and nothing has been delivered. With true, the wait uses
  // up the signal of a real handover and only then reports failure, so the notification is already
  // there when the consumer sees the error.
  explicit FailingWaitQueue(bool waitForTheHandoverFirst)
      : waitForTheHandoverFirst_(waitForTheHandoverFirst) {}
  // Raised on the consumer's thread while the test polls it, hence atomic.
  std::atomic<int> failedWaits{0};

 protected:
  bool WaitForHandover(platform::AutoResetEvent& event, uint32_t) override {
    if (waitForTheHandoverFirst_) event.Wait(platform::kInfinite);
    ++failedWaits;
    return false;
  }

 private:
  const bool waitForTheHandoverFirst_;
};

TEST(CNotificationQueueTest, FailedWaitStillDeliversTheNotification) {
  for (bool handedOverBeforeTheFailure : {false, true}) {
    SCOPED_TRACE(handedOverBeforeTheFailure ? "handed over before the failure"
                                            : "nothing handed over yet");
    FailingWaitQueue queue(handedOverBeforeTheFailure);
    NotificationPtr received;
    std::thread consumer([&] { received = queue.WaitDequeue(); });
    // The two cases need different signs that the consumer is ready. When the handover comes
    // first, the consumer sits inside the event wait and failedWaits stays 0 until the Enqueue, so
    // only the waiter count can tell. Otherwise two failures show that it tried again after the
    // first and did not return empty-handed.
    if (handedOverBeforeTheFailure) {
      EXPECT_TRUE(testing::WaitFor("the consumer to wait", [&] { return queue.WaiterCount() == 1; }));
    } else {
      EXPECT_TRUE(testing::WaitFor("two failed waits", [&] { return queue.failedWaits >= 2; }));
    }

    const NotificationPtr sent = MakeConnect();
    queue.Enqueue(sent);
    consumer.join();
    EXPECT_EQ(received, sent);
    // Neither a leftover record nor a second copy in the backlog may remain after the failure.
    EXPECT_EQ(queue.WaiterCount(), 0u);
    EXPECT_EQ(queue.QueuedCount(), 0u);
  }
}

// Blocking waits reuse the events of earlier handovers: each must still block
// until its own notification comes, with no signal left from an earlier one.
TEST(CNotificationQueueTest, EachBlockingWaitEndsOnlyWithItsOwnHandover) {
  CNotificationQueue queue;
  // The test polls this counter while the consumer runs; got is not locked and is read only after
  // the join.
  std::atomic<int> received{0};
  std::vector<NotificationPtr> got;
  std::thread consumer([&] {
    for (int i = 0; i < 3; ++i) {
      got.push_back(queue.WaitDequeue());
      ++received;
    }
  });
  std::vector<NotificationPtr> sent;
  for (int i = 0; i < 3; ++i) {
    EXPECT_TRUE(testing::WaitFor("the consumer to wait", [&] { return queue.WaiterCount() == 1; }));
    // A wait that ended without its handover would end within this pause.
    platform::SleepMs(20);
    // In round i exactly i notifications have been sent, so a higher count means that a wait ended
    // on a stale signal.
    EXPECT_EQ(received.load(), i);
    sent.push_back(MakeConnect());
    queue.Enqueue(sent.back());
    EXPECT_TRUE(testing::WaitFor("the consumer to take the notification",
                                 [&] { return received.load() == i + 1; }));
  }
  consumer.join();
  EXPECT_EQ(got, sent);
  EXPECT_EQ(queue.QueuedCount(), 0u);
}

TEST(CNotificationQueueTest, EveryNotificationReachesExactlyOneConsumer) {
  constexpr int kProducers = 3;
  constexpr int kConsumers = 3;
  constexpr int kPerProducer = 1000;
  CNotificationQueue queue;
  // Sized before the threads start and not resized later, so each consumer can keep a reference to
  // its own element and fill it without a lock.
  std::vector<std::vector<NotificationPtr>> received(kConsumers);
  std::vector<std::thread> consumers;
  for (int c = 0; c < kConsumers; ++c) {
    consumers.emplace_back([&queue, &mine = received[c]] {
      for (;;) {
        NotificationPtr next = queue.WaitDequeue();
        // One quit notification ends one consumer, which is why as many are sent as there are
        // consumers.
        if (IsNotificationOf<CQuickQuitNotification>(next.get())) return;
        mine.push_back(std::move(next));
      }
    });
  }
  std::vector<std::vector<NotificationPtr>> sent(kProducers);
  std::vector<std::thread> producers;
  for (int p = 0; p < kProducers; ++p) {
    producers.emplace_back([&queue, &mine = sent[p]] {
      for (int i = 0; i < kPerProducer; ++i) {
        mine.push_back(MakeConnect());
        queue.Enqueue(mine.back());
      }
    });
  }
  // The quit notifications may be enqueued only once all producers are done, or a connect
  // notification could land behind them and stay in the queue.
  for (std::thread& producer : producers) producer.join();
  // Behind every connect notification, so no consumer ends early.
  for (int c = 0; c < kConsumers; ++c) queue.Enqueue(std::make_shared<CQuickQuitNotification>());
  for (std::thread& consumer : consumers) consumer.join();

  std::vector<NotificationPtr> all;
  for (const auto& mine : received) all.insert(all.end(), mine.begin(), mine.end());
  // 3 producers with 1000 each must give 3000; quit notifications are not recorded.
  ASSERT_EQ(all.size(), size_t{kProducers * kPerProducer});
  // Sorting by pointer puts a notification that was delivered twice side by side, where
  // adjacent_find sees it. The sent lists keep every object alive, so no address can be used again
  // for another one.
  std::sort(all.begin(), all.end());
  EXPECT_EQ(std::adjacent_find(all.begin(), all.end()), all.end());
  for (const auto& mine : sent) {
    for (const NotificationPtr& notification : mine) {
      EXPECT_TRUE(std::binary_search(all.begin(), all.end(), notification));
    }
  }
}

}  // namespace
}  // namespace reportsdk
