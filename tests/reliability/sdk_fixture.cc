#include "sdk_fixture.h"

#include <chrono>
#include <cstring>

#include "build_settings.h"
#include "support/test_time.h"

namespace reportsdk {
namespace reliability {

HoldingEnv::~HoldingEnv() {
  std::unique_lock<std::mutex> lock(mutex_);
  holding_ = false;
  changed_.notify_all();
  changed_.wait_for(lock, std::chrono::milliseconds(testing::ScaledMs(10000)),
                    [&] { return running_ == 0 && outstanding_ == 0; });
}

void HoldingEnv::HoldCollectorLookups() {
  std::lock_guard<std::mutex> lock(mutex_);
  holding_ = true;
}

void HoldingEnv::ReleaseCollectorLookups() {
  std::lock_guard<std::mutex> lock(mutex_);
  holding_ = false;
  changed_.notify_all();
}

bool HoldingEnv::WaitForHeldLookups(uint32_t count, uint32_t timeoutMs) {
  std::unique_lock<std::mutex> lock(mutex_);
  return changed_.wait_for(lock, std::chrono::milliseconds(testing::ScaledMs(timeoutMs)),
                           [&] { return started_ >= count; });
}

int HoldingEnv::ResolveAddress(const char* host, const char* service, addrinfo** result) {
  const bool collector = std::strcmp(host, settings::kCollectorHost) == 0;
  {
    std::unique_lock<std::mutex> lock(mutex_);
    ++running_;
    if (collector && holding_) {
      ++started_;
      changed_.notify_all();
      changed_.wait(lock, [&] { return !holding_; });
    }
  }
  const int error = ScriptedEnv::ResolveAddress(host, service, result);
  std::lock_guard<std::mutex> lock(mutex_);
  if (*result != nullptr) ++outstanding_;
  --running_;
  changed_.notify_all();
  return error;
}

void HoldingEnv::FreeAddressList(addrinfo* list) {
  ScriptedEnv::FreeAddressList(list);
  std::lock_guard<std::mutex> lock(mutex_);
  if (list != nullptr) --outstanding_;
  changed_.notify_all();
}

SdkFixture::SdkFixture() : collectors_(settings::kCollectorPort) {}

void SdkFixture::SetUp() {
  ASSERT_TRUE(temp_.valid());
  ASSERT_TRUE(collectors_.listening());
  env_.appDataFolder = temp_.text();
  env_.resolveAs[settings::kCollectorHost] = "127.0.0.1";
}

std::string SdkFixture::LogFolder() const {
  return temp_.text() + "/larkvale/zeb/log/reportsdk/";
}

}  // namespace reliability
}  // namespace reportsdk
