#pragma once
// One operating-system thread at a time, started on a runnable or on a plain
// thread procedure. A thread is never stopped from outside: it ends when its
// work returns, and its owner waits for that with Join.

#include <cstdint>
#include <memory>

#include "platform/env.h"
#include "platform/raw_thread.h"
#include "threading/runnable.h"

namespace reportsdk {

// Used by one owner thread at a time; no lock. The started thread reads only
// holder_, which Start never replaces while that thread runs.
//
// A thread started on a runnable calls through the holder this object owns, so
// the owner must Join it before destroying the CThread. A thread started on a
// procedure never touches the CThread, which may then be destroyed while the
// thread runs on.
class CThread {
 public:
  // env starts the threads.
  explicit CThread(platform::Env* env = platform::Env::Default());
  // Closes the handle if one is held and releases the holder; never waits.
  ~CThread();
  CThread(const CThread&) = delete;
  CThread& operator=(const CThread&) = delete;

  // Both forms do nothing while the last thread started still runs. A failed
  // start leaves the handle null and the system's code in GetStartError.
  void Start(CRunnable* runnable);
  void Start(platform::ThreadProc procedure, void* argument);

  // Whether the last thread started still runs; false when none was started
  // or its exit code cannot be read.
  bool IsRunning();
  // Waits at most the given time (platform::kInfinite allowed) for the last
  // thread started to end. True, with the handle closed, when it has ended or
  // when there is no thread; false when the wait ran out or failed, and the
  // handle stays held.
  bool Join(uint32_t milliseconds);

  platform::ThreadHandle GetHandle() const { return handle_; }
  uint32_t GetThreadId() const { return threadId_; }
  uint32_t GetStartError() const { return startError_; }

 private:
  static unsigned REPORTSDK_THREAD_CALL RunHolder(void* self);
  void CloseEndedHandle();

  platform::Env* const env_;
  std::shared_ptr<CRunnableHolder> holder_;
  platform::ThreadHandle handle_;
  uint32_t threadId_;
  uint32_t startError_ = 0;
};

}  // namespace reportsdk
