#include "content/device_identity.h"

#include <algorithm>
#include <vector>

#include "platform/immortal.h"
#include "tls/hmac_sha256.h"

namespace reportsdk {
namespace {

constexpr uint32_t kInitialAdapterBufferSize = 16384;
constexpr size_t kMaxHardwareAddressLength = 8;
// Six bytes of the digest: as many hex digits as an Ethernet address has, so
// that a collector that parses mcode reads either kind alike.
constexpr size_t kPseudonymousBytes = 6;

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

std::string HexUpper(const uint8_t* bytes, size_t count) {
  static const char kHexDigits[] = "0123456789ABCDEF";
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
  static platform::Immortal<CDeviceIdentity> instance(platform::Env::Default(),
                                                      settings::kDeviceId,
                                                      std::string(settings::kKeyConstant));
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
  if (kind_ == DeviceIdKind::kNone) return std::string();
  const std::vector<uint8_t> address = ChosenAdapterAddress();
  if (address.empty()) return std::string();
  if (kind_ == DeviceIdKind::kHardware) return HexUpper(address.data(), address.size());
  const tls::Sha256Digest digest =
      tls::HmacSha256(key_, std::string(address.begin(), address.end()));
  return HexUpper(digest.data(), kPseudonymousBytes);
}

std::vector<uint8_t> CDeviceIdentity::ChosenAdapterAddress() {
  std::vector<platform::AdapterInfo> adapters;
  uint32_t requiredSize = 0;
  uint32_t result = env_->ListAdapters(kInitialAdapterBufferSize, &adapters, &requiredSize);
  if (result == platform::kErrorBufferOverflow) {
    // One retry with the size the system asked for; a list that grew again
    // in between counts as no adapters.
    adapters.clear();
    result = env_->ListAdapters(requiredSize, &adapters, &requiredSize);
  }
  if (result != platform::kErrorSuccess) return {};

  const platform::AdapterInfo* chosen = nullptr;
  for (const platform::AdapterInfo& adapter : adapters) {
    if (adapter.hardwareAddress.empty()) continue;
    if (adapter.operStatus == platform::kOperStatusUp) {
      chosen = &adapter;
      break;
    }
    // The first adapter of any status, unless one that is up follows.
    if (chosen == nullptr) chosen = &adapter;
  }
  if (chosen == nullptr) return {};
  const std::vector<uint8_t>& bytes = chosen->hardwareAddress;
  return std::vector<uint8_t>(bytes.begin(),
                              bytes.begin() + std::min(bytes.size(), kMaxHardwareAddressLength));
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
