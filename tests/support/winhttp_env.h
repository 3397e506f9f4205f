#pragma once
// WinHTTP as a test sets it, on every backend: the settings, and what
// WinHttpGetProxyForUrl answers (after waiting for release when hang is
// set), over another Env (the default one unless given). Any thread.

#include <atomic>
#include <string>

#include "platform/env.h"
#include "platform/sync.h"

namespace reportsdk {
namespace testing {

class WinHttpEnv : public platform::EnvWrapper {
 public:
  explicit WinHttpEnv(platform::Env* base = platform::Env::Default());
  // A lookup thread that a finder let go of may still run on this Env.
  ~WinHttpEnv() override;

  platform::ProxySource SystemProxySource() override { return platform::ProxySource::kWinHttp; }
  uint32_t ReadWinHttpProxySettings(platform::WinHttpProxySettings* out) override;
  uint32_t FindProxyForUrl(const std::string& url, const platform::WinHttpProxySettings&,
                           std::string* proxy, std::string* bypass) override;
  platform::ThreadHandle StartThread(platform::ThreadProc proc, void* argument,
                                     uint32_t* threadId, uint32_t* error) override;
  void Release();
  std::string LastUrl();

  platform::WinHttpProxySettings settings;
  uint32_t settingsError = 0;
  std::string pacProxy;
  uint32_t pacError = 0;
  std::atomic<bool> hang{false};
  std::atomic<bool> failThreads{false};
  std::atomic<int> finds{0};

 private:
  struct Counted {
    WinHttpEnv* env;
    platform::ThreadProc proc;
    void* argument;
  };
  static unsigned REPORTSDK_THREAD_CALL RunCounted(void* argument);

  std::atomic<int> started_{0};
  std::atomic<int> ended_{0};
  platform::AutoResetEvent release_;
  platform::CriticalSection lock_;  // guards lastUrl_
  std::string lastUrl_;
};

}  // namespace testing
}  // namespace reportsdk
