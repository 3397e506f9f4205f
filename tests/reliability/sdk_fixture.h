#pragma once
// The SDK object in this process, with its logs in a folder of the test's
// own and its collectors on the loopback port of this test build.

#include <gtest/gtest.h>

#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>

#include "collector_set.h"
#include "support/scripted_env.h"
#include "support/temp_dir.h"

namespace reportsdk {
namespace reliability {

// The real backend with the application-data folder of a test, and name
// lookups of the collector host that can be held back to simulate a slow
// resolver. Lookups run on resolver threads while the test thread holds and
// releases them; mutex_ guards the flag and the counts, and every notify
// happens under it, so that nothing touches this object once the destructor
// has seen the counts at zero.
class HoldingEnv : public testing::ScriptedEnv {
 public:
  // Releases what is held and waits (at most ten seconds) until no lookup
  // runs and every address list handed out has been freed, since a resolver
  // thread that outlived its connection still uses this object.
  ~HoldingEnv() override;

  void HoldCollectorLookups();
  void ReleaseCollectorLookups();
  // Waits until count lookups of the collector host have started.
  bool WaitForHeldLookups(uint32_t count, uint32_t timeoutMs);

  int ResolveAddress(const char* host, const char* service, addrinfo** result) override;
  void FreeAddressList(addrinfo* list) override;

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  bool holding_ = false;
  uint32_t started_ = 0;
  uint32_t running_ = 0;
  uint32_t outstanding_ = 0;  // lists handed out and not yet freed
};

// Used by the test thread; the SDK objects a test makes start their own
// worker threads, which reach this fixture only through env_.
class SdkFixture : public ::testing::Test {
 protected:
  SdkFixture();

  void SetUp() override;

  std::string LogFolder() const;
  std::string ReportLogPath() const { return LogFolder() + "report.log"; }
  std::string ErrorLogPath() const { return LogFolder() + "err/report_err.log"; }

  testing::TempDir temp_;
  HoldingEnv env_;
  CollectorSet collectors_;
};

}  // namespace reliability
}  // namespace reportsdk
