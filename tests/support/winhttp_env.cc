/*
 * Answers proxy queries with values the test has set and counts the threads started through it. A
 * lookup can be made to hang until Release. The destructor uses the same Release and then the
 * thread counts, so that lookups can finish before the members they use go away.
 */
#include "support/winhttp_env.h"

#include <memory>

#include "support/test_time.h"

namespace reportsdk {
namespace testing {

WinHttpEnv::WinHttpEnv(platform::Env* base) : EnvWrapper(base) {}

WinHttpEnv::~WinHttpEnv() {
  Release();
  // Polls every 5 ms until every started thread has ended, but gives up after the scaled 10
  // seconds.
  for (uint32_t waited = 0; ended_.load() != started_.load() && waited < ScaledMs(10000);
       waited += 5) {
    platform::SleepMs(5);
  }
}

uint32_t WinHttpEnv::ReadWinHttpProxySettings(platform::WinHttpProxySettings* out) {
  *out = settings;
  return settingsError;
}

uint32_t WinHttpEnv::FindProxyForUrl(const std::string& url, const platform::WinHttpProxySettings&,
                                     std::string* proxy, std::string* bypass) {
  ++finds;
  {
    platform::ScopedLock guard(lock_);
    lastUrl_ = url;
  }
  if (hang) release_.Wait(ScaledMs(30000));
  *proxy = pacProxy;
  bypass->clear();
  return pacError;
}

platform::ThreadHandle WinHttpEnv::StartThread(platform::ThreadProc proc, void* argument,
                                               uint32_t* threadId, uint32_t* error) {
  if (failThreads) {
    if (error != nullptr) *error = platform::kErrorNotEnoughMemory;
    return nullptr;
  }
  auto* counted = new Counted{this, proc, argument};
  // Counted before the thread exists, so ended_ cannot run ahead of started_; a failed start takes
  // the count back.
  ++started_;
  platform::ThreadHandle handle = EnvWrapper::StartThread(&RunCounted, counted, threadId, error);
  if (handle == nullptr) {
    --started_;
    delete counted;
  }
  return handle;
}

void WinHttpEnv::Release() {
  // Cleared before the signal, so later lookups do not wait.
  hang = false;
  release_.Set();
}

std::string WinHttpEnv::LastUrl() {
  platform::ScopedLock guard(lock_);
  return lastUrl_;
}

unsigned REPORTSDK_THREAD_CALL WinHttpEnv::RunCounted(void* argument) {
  std::unique_ptr<Counted> counted(static_cast<Counted*>(argument));
  const unsigned result = counted->proc(counted->argument);
  // Comes after proc has returned, because the destructor may finish as soon as the counts match.
  ++counted->env->ended_;
  return result;
}

}  // namespace testing
}  // namespace reportsdk
