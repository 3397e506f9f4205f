/*
 * Leaves the checks of the folder and the collectors to SetUp, because a fatal assertion there
 * skips the test body and a constructor cannot use one.
 */
#include "sdk_fixture.h"

#include "build_settings.h"

namespace reportsdk {
namespace reliability {

SdkFixture::SdkFixture() : collectors_(settings::kCollectorPort) {}

void SdkFixture::SetUp() {
  ASSERT_TRUE(temp_.valid());
  ASSERT_TRUE(collectors_.listening());
  env_.appDataFolder = temp_.text();
  env_.ResolveAs(settings::kCollectorHost, "127.0.0.1");
}

std::string SdkFixture::LogFolder() const {
  return temp_.text() + "/larkvale/zeb/log/reportsdk/";
}

}  // namespace reliability
}  // namespace reportsdk
