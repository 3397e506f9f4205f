/*
 * Has the collectors listening and the old logs and spool files removed before it loads the
 * library; starting it is left to the test.
 */
#include "library_fixture.h"

#include "e2e_support.h"

namespace reportsdk {
namespace reliability {

std::string LibraryFixture::LibraryPath() {
  return e2e::EnvironmentValue("REPORTSDK_RELIABILITY_LIBRARY");
}

uint16_t LibraryFixture::Port() {
  // The leading zero turns an empty value into port 0, which SetUp refuses, where std::stoi would
  // throw; "08080" still reads as decimal 8080.
  return static_cast<uint16_t>(std::stoi("0" + e2e::EnvironmentValue("REPORTSDK_RELIABILITY_PORT")));
}

void LibraryFixture::SetUp() {
  ASSERT_NE(Port(), 0) << "REPORTSDK_RELIABILITY_PORT is not set";
  collectors_ = std::make_unique<CollectorSet>(Port());
  ASSERT_TRUE(collectors_->listening());
  e2e::RemoveLogs();
  e2e::RemoveSpoolFiles();
  std::string error;
  ASSERT_TRUE(sdk_.Load(LibraryPath(), &error)) << error;
}

bool LibraryFixture::Send(const std::string& act, const std::string& data, bool keepAlive) {
  return sdk_.Report(act.c_str(), data.data(), static_cast<uint32_t>(data.size()), keepAlive);
}

}  // namespace reliability
}  // namespace reportsdk
