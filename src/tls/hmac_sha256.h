#pragma once
// HMAC-SHA-256 (RFC 2104 over FIPS 180-4), for identifiers that must be
// stable for one key and unlinkable without it. Stateless; any thread.

#include <string>

#include "tls/sha256.h"

namespace reportsdk {
namespace tls {

Sha256Digest HmacSha256(const std::string& key, const std::string& message);

}  // namespace tls
}  // namespace reportsdk
