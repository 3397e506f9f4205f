#pragma once
// The SDK object in this process, with its logs in a folder of the test's
// own and its collectors on the loopback port of this test build.

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "collector_set.h"
#include "support/fake_env.h"
#include "support/temp_dir.h"

namespace reportsdk {
namespace reliability {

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
  testing::FakeEnv env_;
  CollectorSet collectors_;
};

}  // namespace reliability
}  // namespace reportsdk
