/*
 * Exercises the locks and events of the platform layer with real threads. Each test keeps its
 * shared state on its own stack and passes its address to the threads, so it waits for them to end
 * before it returns. Threads and test keep in step through events and atomic counters, and the
 * waits for an expected wake-up are mostly limited or polled.
 */
#include "platform/sync.h"

#include <atomic>

#include <gtest/gtest.h>

#include "platform/env.h"
#include "platform/raw_thread.h"

namespace reportsdk {
namespace platform {
namespace {

constexpr uint32_t kLongWaitMs = 10000;

struct CountingState {
  CriticalSection lock;
  std::atomic<int> inside{0};
  std::atomic<int> overlaps{0};
  int counter = 0;  // guarded by lock, deliberately not atomic
};

constexpr int kIncrementsPerThread = 20000;

// fetch_add returns the value before the addition, so anything but 0 means another thread was
// inside at the same moment. A broken lock could also lose updates of the plain counter, which
// gives the test a second sign.
unsigned REPORTSDK_THREAD_CALL CountUnderLock(void* argument) {
  auto* state = static_cast<CountingState*>(argument);
  for (int i = 0; i < kIncrementsPerThread; ++i) {
    ScopedLock hold(state->lock);
    if (state->inside.fetch_add(1) != 0) state->overlaps.fetch_add(1);
    ++state->counter;
    state->inside.fetch_sub(1);
  }
  return 0;
}

TEST(CriticalSectionTest, AdmitsOneThreadAtATime) {
  constexpr int kThreads = 4;
  CountingState state;
  ThreadHandle threads[kThreads];
  for (ThreadHandle& thread : threads) {
    thread = BeginThread(CountUnderLock, &state, nullptr);
    ASSERT_NE(thread, nullptr);
  }
  for (ThreadHandle thread : threads) {
    EXPECT_EQ(WaitForThread(thread, kInfinite), WaitResult::kSignaled);
    CloseThreadHandle(thread);
  }
  EXPECT_EQ(state.overlaps.load(), 0);
  ScopedLock hold(state.lock);
  // 4 threads of 20000 rounds make 80000; a lost increment leaves less.
  EXPECT_EQ(state.counter, kThreads * kIncrementsPerThread);
}

struct HeldLock {
  CriticalSection lock;
  AutoResetEvent held;
  AutoResetEvent release;
};

// Signals held only once it owns the lock, so whoever sees the event knows the lock is taken. The
// limited wait lets the thread end even if release is never set.
unsigned REPORTSDK_THREAD_CALL HoldUntilReleased(void* argument) {
  auto* state = static_cast<HeldLock*>(argument);
  ScopedLock hold(state->lock);
  state->held.Set();
  state->release.Wait(kLongWaitMs);
  return 0;
}

TEST(CriticalSectionTest, TryEnterTakesOnlyAFreeLock) {
  HeldLock state;
  {
    // The inner scope gives the lock back before the holder starts; otherwise the holder would
    // block on it and never signal held.
    ScopedTryLock free(state.lock);
    EXPECT_TRUE(free.held());
  }
  const ThreadHandle holder = BeginThread(HoldUntilReleased, &state, nullptr);
  ASSERT_NE(holder, nullptr);
  ASSERT_TRUE(state.held.Wait(kLongWaitMs));
  {
    ScopedTryLock taken(state.lock);
    EXPECT_FALSE(taken.held());
  }
  state.release.Set();
  EXPECT_EQ(WaitForThread(holder, kInfinite), WaitResult::kSignaled);
  CloseThreadHandle(holder);
  ScopedTryLock freeAgain(state.lock);
  EXPECT_TRUE(freeAgain.held());
}

TEST(AutoResetEventTest, StartsUnsignalledAndTimesOut) {
  AutoResetEvent event;
  ASSERT_TRUE(event.valid());
  EXPECT_FALSE(event.Wait(0));
  EXPECT_FALSE(event.Wait(30));
}

TEST(AutoResetEventTest, SetWithoutWaiterStaysSignalledForOneWait) {
  AutoResetEvent event;
  ASSERT_TRUE(event.valid());
  // A second Set before anyone waits adds nothing: the event is a flag, not
  // a counter.
  event.Set();
  event.Set();
  EXPECT_TRUE(event.Wait(0));
  EXPECT_FALSE(event.Wait(0));
  event.Set();
  // The signal is already pending, so even an unlimited wait returns at once.
  EXPECT_TRUE(event.Wait(kInfinite));
}

struct WaiterState {
  AutoResetEvent wake;
  std::atomic<int> woken{0};
};

unsigned REPORTSDK_THREAD_CALL WaitThenCount(void* argument) {
  auto* state = static_cast<WaiterState*>(argument);
  if (!state->wake.Wait(kInfinite)) return 1;
  state->woken.fetch_add(1);
  return 0;
}

// Polls about every 5 ms, up to some 2000 times, and looks once more after the last sleep.
bool WaitForCount(const std::atomic<int>& value, int expected) {
  for (uint32_t waited = 0; waited < kLongWaitMs; waited += 5) {
    if (value.load() == expected) return true;
    SleepMs(5);
  }
  return value.load() == expected;
}

// It does not matter whether the threads are waiting yet when Set is called, since the event stays
// signalled until one wait takes it.
TEST(AutoResetEventTest, OneSetReleasesOneWaiter) {
  WaiterState state;
  ASSERT_TRUE(state.wake.valid());
  ThreadHandle first = BeginThread(WaitThenCount, &state, nullptr);
  ThreadHandle second = BeginThread(WaitThenCount, &state, nullptr);
  ASSERT_NE(first, nullptr);
  ASSERT_NE(second, nullptr);

  state.wake.Set();
  EXPECT_TRUE(WaitForCount(state.woken, 1));
  // Gives the second waiter time to wake wrongly; without the pause the check could pass before it
  // got to run.
  SleepMs(100);
  EXPECT_EQ(state.woken.load(), 1) << "one Set released more than one waiter";

  // Comes only after the first waiter has counted itself. Two Sets in a row could merge into one
  // signal and leave a thread waiting for good.
  state.wake.Set();
  EXPECT_TRUE(WaitForCount(state.woken, 2));
  for (ThreadHandle thread : {first, second}) {
    EXPECT_EQ(WaitForThread(thread, kInfinite), WaitResult::kSignaled);
    // Starts at a value other than the expected 0, so a call that wrote nothing would be noticed.
    uint32_t exitCode = kStillActive;
    EXPECT_TRUE(GetThreadExitCode(thread, &exitCode));
    EXPECT_EQ(exitCode, 0u);
    CloseThreadHandle(thread);
  }
}

}  // namespace
}  // namespace platform
}  // namespace reportsdk
