#pragma once
// The two device values every query carries: the hardware address of a network
// adapter (mcode) and a code for the operating system version (pcos).

#include <cstdint>
#include <string>

#include "platform/env.h"
#include "platform/sync.h"

namespace reportsdk {

// Works each value out once, on first use, and keeps it, empty or 0 included.
// Any thread; lock_ guards the done flags and the values, and is held while a
// value is worked out, so a concurrent first caller waits for it. Several
// contexts may share one identity: the identity lock is taken inside a
// context lock, briefly and with no other lock after it.
class CDeviceIdentity {
 public:
  explicit CDeviceIdentity(platform::Env* env) : env_(env) {}
  CDeviceIdentity(const CDeviceIdentity&) = delete;
  CDeviceIdentity& operator=(const CDeviceIdentity&) = delete;

  // The process-wide instance on the default Env, created on first use and
  // never destroyed, so that teardown at process exit cannot reach a dead one.
  static CDeviceIdentity* ProcessWide();

  // Hex digits of the chosen adapter's hardware address, or empty.
  std::string GetMcode();
  // The operating system code (1 to 15), or 0 when a version test failed
  // unexpectedly.
  int32_t GetPcos();

 private:
  std::string ComputeMcode();
  int32_t ComputePcos();

  platform::Env* const env_;
  platform::CriticalSection lock_;
  bool mcodeDone_ = false;
  std::string mcode_;
  bool pcosDone_ = false;
  int32_t pcos_ = 0;
};

}  // namespace reportsdk
