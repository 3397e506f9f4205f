#pragma once
// The two device values every query carries: what identifies the machine
// (mcode: the hardware address of a network adapter, a keyed digest of it, or
// nothing, as the build chooses) and a code for the operating system version
// (pcos).

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "build_settings.h"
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
  // key keys the pseudonymous digest; the other kinds ignore it.
  explicit CDeviceIdentity(platform::Env* env, DeviceIdKind kind = DeviceIdKind::kHardware,
                           std::string key = std::string())
      : env_(env), kind_(kind), key_(std::move(key)) {}
  CDeviceIdentity(const CDeviceIdentity&) = delete;
  CDeviceIdentity& operator=(const CDeviceIdentity&) = delete;

  // The process-wide instance on the default Env, of the build's device id
  // kind keyed with its key constant; created on first use and never
  // destroyed, so that teardown at process exit cannot reach a dead one.
  static CDeviceIdentity* ProcessWide();

  // Hardware: the chosen adapter's address as uppercase hex digits (two per
  // byte, at most 8 bytes). Pseudonymous: the first 12 uppercase hex digits
  // of HMAC-SHA-256 keyed with key over those address bytes, the length and
  // digits of an Ethernet address, stable for a machine and key and not
  // linkable across keys. None: empty, without asking for the adapters.
  // Empty, too, when no adapter has an address.
  std::string GetMcode();
  // The operating system code (1 to 15), or 0 when a version test failed
  // unexpectedly.
  int32_t GetPcos();

 private:
  std::string ComputeMcode();
  // The chosen adapter's address bytes, at most 8; empty when there is none.
  std::vector<uint8_t> ChosenAdapterAddress();
  int32_t ComputePcos();

  platform::Env* const env_;
  const DeviceIdKind kind_;
  const std::string key_;
  platform::CriticalSection lock_;
  bool mcodeDone_ = false;
  std::string mcode_;
  bool pcosDone_ = false;
  int32_t pcos_ = 0;
};

}  // namespace reportsdk
