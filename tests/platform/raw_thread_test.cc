#include "platform/raw_thread.h"

#include <gtest/gtest.h>

#include "platform/env.h"
#include "platform/sync.h"

namespace reportsdk {
namespace platform {
namespace {

constexpr uint32_t kLongWaitMs = 10000;
constexpr uint32_t kExitCode = 42;

// A thread that blocks until the test releases it, then reports back.
struct GatedThread {
  AutoResetEvent release;
  AutoResetEvent finished;
};

unsigned REPORTSDK_THREAD_CALL RunGated(void* argument) {
  auto* gate = static_cast<GatedThread*>(argument);
  if (!gate->release.Wait(kInfinite)) return 1;
  gate->finished.Set();
  return kExitCode;
}

TEST(RawThreadTest, ReportsStillActiveUntilItEndsThenItsExitCode) {
  GatedThread gate;
  uint32_t threadId = 0;
  ThreadHandle thread = BeginThread(RunGated, &gate, &threadId);
  ASSERT_NE(thread, nullptr);
  EXPECT_NE(threadId, 0u);

  uint32_t exitCode = 0;
  ASSERT_TRUE(GetThreadExitCode(thread, &exitCode));
  EXPECT_EQ(exitCode, kStillActive);

  // A wait with a limit runs out while the thread is blocked, and can be
  // retried as often as needed.
  EXPECT_EQ(WaitForThread(thread, 20), WaitResult::kTimeout);
  EXPECT_EQ(WaitForThread(thread, 0), WaitResult::kTimeout);

  gate.release.Set();
  EXPECT_EQ(WaitForThread(thread, kLongWaitMs), WaitResult::kSignaled);
  // An ended thread stays signalled.
  EXPECT_EQ(WaitForThread(thread, 0), WaitResult::kSignaled);
  ASSERT_TRUE(GetThreadExitCode(thread, &exitCode));
  EXPECT_EQ(exitCode, kExitCode);
  CloseThreadHandle(thread);
}

TEST(RawThreadTest, ThreadRunsOnAfterItsHandleIsClosed) {
  GatedThread gate;
  ThreadHandle thread = BeginThread(RunGated, &gate, nullptr);
  ASSERT_NE(thread, nullptr);
  CloseThreadHandle(thread);
  gate.release.Set();
  EXPECT_TRUE(gate.finished.Wait(kLongWaitMs));
}

unsigned REPORTSDK_THREAD_CALL ReturnArgument(void* argument) {
  return static_cast<unsigned>(reinterpret_cast<uintptr_t>(argument));
}

TEST(RawThreadTest, HandleClosedBeforeOrAfterTheEndFreesEverything) {
  // Which side lets go last differs from thread to thread here; the
  // sanitizer builds check that nothing leaks or is freed twice.
  constexpr int kThreads = 32;
  ThreadHandle waited[kThreads];
  for (int i = 0; i < kThreads; ++i) {
    void* code = reinterpret_cast<void*>(static_cast<uintptr_t>(i));
    ThreadHandle closedAtOnce = BeginThread(ReturnArgument, code, nullptr);
    ASSERT_NE(closedAtOnce, nullptr);
    CloseThreadHandle(closedAtOnce);
    waited[i] = BeginThread(ReturnArgument, code, nullptr);
    ASSERT_NE(waited[i], nullptr);
  }
  for (int i = 0; i < kThreads; ++i) {
    ASSERT_EQ(WaitForThread(waited[i], kLongWaitMs), WaitResult::kSignaled);
    uint32_t exitCode = kStillActive;
    EXPECT_TRUE(GetThreadExitCode(waited[i], &exitCode));
    EXPECT_EQ(exitCode, static_cast<uint32_t>(i));
    CloseThreadHandle(waited[i]);
  }
}

TEST(RawThreadTest, NullHandleFailsCleanly) {
  uint32_t exitCode = 0;
  EXPECT_FALSE(GetThreadExitCode(nullptr, &exitCode));
  EXPECT_EQ(WaitForThread(nullptr, 0), WaitResult::kFailed);
  CloseThreadHandle(nullptr);
}

TEST(RawThreadTest, SleepWaitsAtLeastRoughlyTheTimeAsked) {
  Env* env = Env::Default();
  const uint32_t start = env->TickCount();
  SleepMs(60);
  // The tick counter has a granularity of up to 16 ms on Windows.
  EXPECT_GE(static_cast<uint32_t>(env->TickCount() - start), 40u);
}

}  // namespace
}  // namespace platform
}  // namespace reportsdk
