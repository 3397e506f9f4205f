#pragma once
// Public-key pins: the base64 text of the SHA-256 digest of a certificate's
// DER-encoded SubjectPublicKeyInfo, as
//   openssl x509 -pubkey -noout | openssl pkey -pubin -outform der |
//   openssl dgst -sha256 -binary | base64
// prints it. Pinning the key rather than the certificate lets a collector
// renew its certificate with the same key.

#include <string>
#include <vector>

namespace reportsdk {
namespace tls {

// 44 characters of standard base64 ending in one '='.
std::string PinOf(const std::string& subjectPublicKeyInfo);

// Whether the key's pin is one of pins.
bool IsPinned(const std::vector<std::string>& pins, const std::string& subjectPublicKeyInfo);

}  // namespace tls
}  // namespace reportsdk
