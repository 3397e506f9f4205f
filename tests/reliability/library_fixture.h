#pragma once
// The shared library as a host loads it, with the collector and the fallback
// addresses it was built for on loopback, and its logs in the real
// application-data folder (which these tests share with the other end-to-end
// tests, so they never run beside them).

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>

#include "collector_set.h"
#include "sdk_library.h"

namespace reportsdk {
namespace reliability {

// Used by the test thread and, in the soak, by host threads that call the
// exports, which the library serialises itself.
class LibraryFixture : public ::testing::Test {
 protected:
  void SetUp() override;

  // Report with data given as bytes.
  bool Send(const std::string& act, const std::string& data, bool keepAlive);

  static std::string LibraryPath();
  static uint16_t Port();

  std::unique_ptr<CollectorSet> collectors_;
  reportsdk_tools::SdkLibrary sdk_;
};

}  // namespace reliability
}  // namespace reportsdk
