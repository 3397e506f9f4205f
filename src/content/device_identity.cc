#include "content/device_identity.h"

#include <algorithm>
#include <vector>

#include "platform/immortal.h"

namespace reportsdk {
namespace {

constexpr uint32_t kInitialAdapterBufferSize = 16384;
constexpr size_t kMaxHardwareAddressLength = 8;

struct VersionRow {
  uint32_t major;
  uint32_t minor;
  int32_t workstationCode;
  int32_t serverCode;
};

// Newest first; the first test that holds decides. The pairs are not ordered
// alike: for 6.0 and 5.2 the workstation has the lower code, from 6.1 on the
// server has it.
constexpr VersionRow kVersionRows[] = {
    {10, 0, 15, 14}, {6, 3, 13, 12}, {6, 2, 11, 10}, {6, 1, 9, 8},
    {6, 0, 6, 7},    {5, 2, 4, 5},   {5, 1, 3, 3},   {5, 0, 2, 2},
};
constexpr int32_t kNoVersionHolds = 1;
constexpr int32_t kVersionTestFailed = 0;

// Only systems from 5.2 on are asked whether they are servers.
bool HasServerEdition(const VersionRow& row) {
  return row.major > 5 || (row.major == 5 && row.minor >= 2);
}

std::string HexUpper(const std::vector<uint8_t>& bytes) {
  static const char kHexDigits[] = "0123456789ABCDEF";
  const size_t count = std::min(bytes.size(), kMaxHardwareAddressLength);
  std::string text;
  text.reserve(2 * count);
  for (size_t i = 0; i < count; ++i) {
    text += kHexDigits[bytes[i] >> 4];
    text += kHexDigits[bytes[i] & 0x0F];
  }
  return text;
}

}  // namespace

CDeviceIdentity* CDeviceIdentity::ProcessWide() {
  static platform::Immortal<CDeviceIdentity> instance(platform::Env::Default());
  return instance.get();
}

std::string CDeviceIdentity::GetMcode() {
  platform::ScopedLock hold(lock_);
  if (!mcodeDone_) {
    mcodeDone_ = true;
    mcode_ = ComputeMcode();
  }
  return mcode_;
}

int32_t CDeviceIdentity::GetPcos() {
  platform::ScopedLock hold(lock_);
  if (!pcosDone_) {
    pcosDone_ = true;
    pcos_ = ComputePcos();
  }
  return pcos_;
}

std::string CDeviceIdentity::ComputeMcode() {
  std::vector<platform::AdapterInfo> adapters;
  uint32_t requiredSize = 0;
  uint32_t result = env_->ListAdapters(kInitialAdapterBufferSize, &adapters, &requiredSize);
  if (result == platform::kErrorBufferOverflow) {
    // One retry with the size the system asked for; a list that grew again
    // in between counts as no adapters.
    adapters.clear();
    result = env_->ListAdapters(requiredSize, &adapters, &requiredSize);
  }
  if (result != platform::kErrorSuccess) return std::string();

  const platform::AdapterInfo* fallback = nullptr;
  for (const platform::AdapterInfo& adapter : adapters) {
    if (adapter.hardwareAddress.empty()) continue;
    if (adapter.operStatus == platform::kOperStatusUp) return HexUpper(adapter.hardwareAddress);
    if (fallback == nullptr) fallback = &adapter;
  }
  return fallback != nullptr ? HexUpper(fallback->hardwareAddress) : std::string();
}

int32_t CDeviceIdentity::ComputePcos() {
  for (const VersionRow& row : kVersionRows) {
    const uint32_t result = env_->VerifyVersionAtLeast(row.major, row.minor);
    if (result == platform::kErrorOldWinVersion) continue;
    if (result != platform::kErrorSuccess) return kVersionTestFailed;
    if (!HasServerEdition(row)) return row.workstationCode;
    // Any answer but "older" (an unexpected error included) means workstation.
    const bool server = env_->VerifyWorkstation() == platform::kErrorOldWinVersion;
    return server ? row.serverCode : row.workstationCode;
  }
  return kNoVersionHolds;
}

}  // namespace reportsdk
