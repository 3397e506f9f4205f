/*
 * Drives CThread with real threads through both of its start forms, a CRunnable and a procedure
 * with an argument. Work gated by latches keeps a thread running while a test looks at its handle,
 * id and joins; work that ends by itself is polled through IsRunning. The handle outlives the
 * thread's end and is closed by a successful join or a later start, which is why exit codes are
 * read before joining. The remaining tests cover exceptions that leave Run and show that neither
 * CThread nor CRunnableHolder destroys the runnable it was given.
 */
#include "threading/thread.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <stdexcept>

#include "platform/env.h"
#include "support/bounded_wait.h"
#include "test_latch.h"

namespace reportsdk {
namespace {

// Runs until released, so that a test controls when its thread ends.
class GatedWork : public CRunnable {
 public:
  // A test waits for started to know that the thread is inside Run, and must open release before
  // an infinite join, which would otherwise never return.
  void Run() override {
    ++runs;
    started.Open();
    release.Wait();
  }

  std::atomic<int> runs{0};
  TestLatch started;
  TestLatch release;
};

class CountingWork : public CRunnable {
 public:
  void Run() override { ++runs; }
  std::atomic<int> runs{0};
};

// Not zero, so that it can't be mistaken for the exit code of a thread whose Run threw.
constexpr unsigned kProcedureExitCode = 7;

unsigned REPORTSDK_THREAD_CALL RunWorkAsProcedure(void* work) {
  static_cast<CRunnable*>(work)->Run();
  return kProcedureExitCode;
}

enum class StartForm { kRunnable, kProcedure };

void StartOn(CThread& thread, StartForm form, CRunnable* work) {
  if (form == StartForm::kRunnable) {
    thread.Start(work);
  } else {
    thread.Start(&RunWorkAsProcedure, work);
  }
}

class CThreadStartTest : public ::testing::TestWithParam<StartForm> {};

TEST_P(CThreadStartTest, StartWhileRunningStartsNothingAndKeepsTheHandle) {
  GatedWork first;
  CountingWork second;
  CThread thread;
  StartOn(thread, GetParam(), &first);
  first.started.Wait();
  const platform::ThreadHandle handle = thread.GetHandle();
  const uint32_t threadId = thread.GetThreadId();
  ASSERT_NE(handle, nullptr);

  // Both forms are tried against the running thread whichever form started it, so the two
  // parameter values cover all four combinations.
  StartOn(thread, StartForm::kRunnable, &second);
  StartOn(thread, StartForm::kProcedure, &second);
  EXPECT_EQ(thread.GetHandle(), handle);
  EXPECT_EQ(thread.GetThreadId(), threadId);
  EXPECT_TRUE(thread.IsRunning());

  first.release.Open();
  ASSERT_TRUE(thread.Join(platform::kInfinite));
  EXPECT_EQ(first.runs, 1);
  // Checked after the join, so it also shows that the refused starts were not put off until the
  // first thread ended.
  EXPECT_EQ(second.runs, 0);
}

// The second start finds the first thread ended but not joined: it closes
// the old handle itself (a leak would show under the leak checker).
TEST_P(CThreadStartTest, StartAfterTheThreadEndedStartsANewOne) {
  CountingWork work;
  CThread thread;
  StartOn(thread, GetParam(), &work);
  // Polls instead of joining, because a join would close the handle and the second start would no
  // longer find an ended thread to clean up after.
  ASSERT_TRUE(testing::WaitFor("the thread to end", [&] { return !thread.IsRunning(); }));
  ASSERT_NE(thread.GetHandle(), nullptr);

  StartOn(thread, GetParam(), &work);
  ASSERT_NE(thread.GetHandle(), nullptr);
  ASSERT_TRUE(thread.Join(platform::kInfinite));
  EXPECT_EQ(work.runs, 2);
  EXPECT_EQ(thread.GetHandle(), nullptr);
}

TEST_P(CThreadStartTest, ShortJoinFailsAndKeepsTheHandleUntilALaterJoinSucceeds) {
  GatedWork work;
  CThread thread;
  StartOn(thread, GetParam(), &work);
  work.started.Wait();

  // The work is blocked on release, so these 10 ms are bound to run out; the result does not
  // depend on timing.
  EXPECT_FALSE(thread.Join(10));
  EXPECT_NE(thread.GetHandle(), nullptr);
  EXPECT_TRUE(thread.IsRunning());

  work.release.Open();
  EXPECT_TRUE(thread.Join(platform::kInfinite));
  EXPECT_EQ(thread.GetHandle(), nullptr);
}

TEST_P(CThreadStartTest, JoinOfAFinishedThreadClosesTheHandleAndASecondJoinSucceeds) {
  CountingWork work;
  CThread thread;
  StartOn(thread, GetParam(), &work);
  // The work may have finished already, but no join has run yet, so the id must still be there.
  EXPECT_NE(thread.GetThreadId(), 0u);

  EXPECT_TRUE(thread.Join(platform::kInfinite));
  EXPECT_EQ(thread.GetHandle(), nullptr);
  EXPECT_FALSE(thread.IsRunning());
  // With no handle left there is nothing to wait for, so even a timeout of 0 reports success.
  EXPECT_TRUE(thread.Join(0));
  EXPECT_EQ(work.runs, 1);
}

// The lambda names the instances by form; without it gtest would number them.
INSTANTIATE_TEST_SUITE_P(BothForms, CThreadStartTest,
                         ::testing::Values(StartForm::kRunnable, StartForm::kProcedure),
                         [](const ::testing::TestParamInfo<StartForm>& info) {
                           return info.param == StartForm::kRunnable ? "Runnable" : "Procedure";
                         });

TEST(CThreadTest, NeverStartedIsNotRunningAndJoinsAtOnce) {
  CThread thread;
  EXPECT_FALSE(thread.IsRunning());
  EXPECT_EQ(thread.GetHandle(), nullptr);
  EXPECT_EQ(thread.GetThreadId(), 0u);
  EXPECT_TRUE(thread.Join(0));
  EXPECT_TRUE(thread.Join(platform::kInfinite));
}

TEST(CThreadTest, ProcedureExitCodeIsTheProcedureResult) {
  CountingWork work;
  CThread thread;
  thread.Start(&RunWorkAsProcedure, &work);
  // The exit code is read through the handle, which a join would close, so the end of the thread
  // is awaited by polling.
  ASSERT_TRUE(testing::WaitFor("the thread to end", [&] { return !thread.IsRunning(); }));
  uint32_t exitCode = 0;
  ASSERT_TRUE(platform::GetThreadExitCode(thread.GetHandle(), &exitCode));
  EXPECT_EQ(exitCode, kProcedureExitCode);
  EXPECT_TRUE(thread.Join(platform::kInfinite));
}

// Has no standard base class, so a handler for std::exception alone would not catch it.
struct NotAStandardException {};

struct ThrowCase {
  const char* name;
  void (*raise)();
};

class ThrowingWork : public CRunnable {
 public:
  explicit ThrowingWork(void (*raise)()) : raise_(raise) {}
  // Sets entered before raising, so the test can tell a Run that threw from one that was never
  // called.
  void Run() override {
    entered = true;
    raise_();
  }
  std::atomic<bool> entered{false};

 private:
  void (*raise_)();
};

TEST(CThreadTest, AnExceptionFromRunEndsTheThreadWithExitCodeZero) {
  const ThrowCase cases[] = {
      {"standard exception", [] { throw std::runtime_error("run failed"); }},
      {"int", [] { throw 42; }},
      {"other class", [] { throw NotAStandardException(); }},
  };
  for (const ThrowCase& c : cases) {
    SCOPED_TRACE(c.name);
    ThrowingWork work(c.raise);
    CThread thread;
    thread.Start(&work);
    ASSERT_TRUE(testing::WaitFor("the thread to end", [&] { return !thread.IsRunning(); }));
    EXPECT_TRUE(work.entered);
    // Starts as the still-active value so that the 0 checked below must come from the call.
    uint32_t exitCode = platform::kStillActive;
    ASSERT_TRUE(platform::GetThreadExitCode(thread.GetHandle(), &exitCode));
    EXPECT_EQ(exitCode, 0u);
    EXPECT_TRUE(thread.Join(platform::kInfinite));
  }
}

// The flag lives outside the object, so it can be read after the object is gone. runs can be a
// plain int because the tests call Run on their own thread or read the count after a join.
class TrackedWork : public CRunnable {
 public:
  explicit TrackedWork(bool* destroyed) : destroyed_(destroyed) {}
  ~TrackedWork() override { *destroyed_ = true; }
  void Run() override { ++runs; }
  int runs = 0;

 private:
  bool* destroyed_;
};

TEST(CRunnableHolderTest, DestroyingTheHolderLeavesTheRunnableIntact) {
  bool destroyed = false;
  TrackedWork work(&destroyed);
  std::unique_ptr<CRunnable> holder = std::make_unique<CRunnableHolder>(&work);
  holder->Run();
  EXPECT_EQ(work.runs, 1);

  holder.reset();
  EXPECT_FALSE(destroyed);
  work.Run();
  EXPECT_EQ(work.runs, 2);
}

TEST(CThreadTest, DestroyingAJoinedThreadLeavesItsRunnableIntact) {
  bool destroyed = false;
  TrackedWork work(&destroyed);
  {
    // The inner scope destroys the CThread while work is still alive, so the flag can only have
    // been set by the CThread.
    CThread thread;
    thread.Start(&work);
    ASSERT_TRUE(thread.Join(platform::kInfinite));
  }
  EXPECT_FALSE(destroyed);
  EXPECT_EQ(work.runs, 1);
}

struct DetachedProcedureState {
  TestLatch release;
  TestLatch finished;
  std::atomic<bool> ran{false};
};

unsigned REPORTSDK_THREAD_CALL RunDetachedProcedure(void* argument) {
  auto* state = static_cast<DetachedProcedureState*>(argument);
  state->release.Wait();
  state->ran = true;
  state->finished.Open();
  return 0;
}

// The procedure never reaches back into its CThread, so the thread runs on
// after the object is gone (a stray access would show under the sanitizers).
// The state may go once finished is open: the procedure touches it no more.
TEST(CThreadTest, ProcedureThreadOutlivesItsDestroyedThreadObject) {
  DetachedProcedureState state;
  auto thread = std::make_unique<CThread>();
  thread->Start(&RunDetachedProcedure, &state);
  ASSERT_NE(thread->GetHandle(), nullptr);
  ASSERT_TRUE(thread->IsRunning());
  // The procedure is still blocked on release, which opens only afterwards, so a destructor that
  // waited for the thread would hang here.
  thread.reset();

  state.release.Open();
  // Stands in for a join, as no CThread is left to join through.
  state.finished.Wait();
  EXPECT_TRUE(state.ran);
}

}  // namespace
}  // namespace reportsdk
