#pragma once
// SHA-256 (FIPS 180-4), for the digests of pinned public keys. One portable
// implementation serves both backends, so a pin matches the same key bytes on
// every system.

#include <array>
#include <cstdint>
#include <string>

namespace reportsdk {
namespace tls {

using Sha256Digest = std::array<uint8_t, 32>;

Sha256Digest Sha256(const std::string& bytes);

}  // namespace tls
}  // namespace reportsdk
