/*
 * Starts, polls and joins one operating-system thread through a single owned handle. Both Start
 * forms do nothing while that thread runs, and otherwise close the handle of an ended one before
 * storing the next. A runnable is reached through holder_, a plain procedure directly.
 */
#include "threading/thread.h"

namespace reportsdk {

CThread::CThread(platform::Env* env) : env_(env), handle_(nullptr), threadId_(0) {}

CThread::~CThread() {
  if (handle_ != nullptr) platform::CloseThreadHandle(handle_);
}

void CThread::Start(CRunnable* runnable) {
  if (IsRunning()) return;
  // Set before the thread starts, because RunHolder reads holder_ on the new thread, possibly
  // before StartThread has returned here.
  holder_ = std::make_shared<CRunnableHolder>(runnable);
  CloseEndedHandle();
  handle_ = env_->StartThread(&CThread::RunHolder, this, &threadId_, &startError_);
  if (handle_ == nullptr) holder_.reset();
}

void CThread::Start(platform::ThreadProc procedure, void* argument) {
  if (IsRunning()) return;
  CloseEndedHandle();
  handle_ = env_->StartThread(procedure, argument, &threadId_, &startError_);
}

bool CThread::IsRunning() {
  if (handle_ == nullptr) return false;
  uint32_t exitCode = 0;
  return platform::GetThreadExitCode(handle_, &exitCode) && exitCode == platform::kStillActive;
}

bool CThread::Join(uint32_t milliseconds) {
  if (handle_ == nullptr) return true;
  if (platform::WaitForThread(handle_, milliseconds) != platform::WaitResult::kSignaled) {
    // The handle stays held, so the owner can call Join again and IsRunning still answers for this
    // thread.
    return false;
  }
  platform::CloseThreadHandle(handle_);
  handle_ = nullptr;
  return true;
}

// An exception must not leave a thread procedure: it would end the process.
// The thread ends quietly instead, and its owner sees it no longer running.
unsigned REPORTSDK_THREAD_CALL CThread::RunHolder(void* self) {
  try {
    static_cast<CThread*>(self)->holder_->Run();
  } catch (...) {
  }
  return 0;
}

void CThread::CloseEndedHandle() {
  if (handle_ == nullptr) return;
  platform::CloseThreadHandle(handle_);
  handle_ = nullptr;
}

}  // namespace reportsdk
