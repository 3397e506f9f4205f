#include "tls/win32/server_certificate.h"

#include <memory>
#include <string>

#include "tls/public_key_pin.h"

namespace reportsdk {
namespace tls {
namespace {

// SECURITY_FLAG_IGNORE_UNKNOWN_CA of the SSL policy, declared by wininet.h.
constexpr DWORD kIgnoreUnknownCa = 0x00000100;

// A verification must not wait for the network: no fetching of missing
// issuers or revocation lists, no root updates from Windows Update.
constexpr DWORD kChainFlags =
    CERT_CHAIN_CACHE_ONLY_URL_RETRIEVAL | CERT_CHAIN_DISABLE_AUTH_ROOT_AUTO_UPDATE;

// What the chain's trust status may say of a chain that is used: revocation
// is not checked (that would need the network), and a certificate may
// outlast its issuer as long as each is within its own dates.
constexpr DWORD kHarmlessChainErrors = CERT_TRUST_REVOCATION_STATUS_UNKNOWN |
                                       CERT_TRUST_IS_OFFLINE_REVOCATION |
                                       CERT_TRUST_IS_NOT_TIME_NESTED;
// With pins, also a root the system does not trust, or a chain that ends at
// a certificate whose issuer was not sent: the pin stands for the trust.
constexpr DWORD kPinnedChainErrors = CERT_TRUST_IS_UNTRUSTED_ROOT | CERT_TRUST_IS_PARTIAL_CHAIN;

struct ChainDeleter {
  void operator()(PCCERT_CHAIN_CONTEXT chain) const { CertFreeCertificateChain(chain); }
};
using ScopedChain = std::unique_ptr<const CERT_CHAIN_CONTEXT, ChainDeleter>;

struct LocalDeleter {
  void operator()(void* memory) const { LocalFree(memory); }
};
using ScopedAltNames = std::unique_ptr<CERT_ALT_NAME_INFO, LocalDeleter>;

// Host names are ASCII (the build settings allow nothing else).
std::wstring Widened(const std::string& text) { return std::wstring(text.begin(), text.end()); }

std::string SubjectPublicKeyInfoOf(PCCERT_CONTEXT certificate) {
  CERT_PUBLIC_KEY_INFO* info = &certificate->pCertInfo->SubjectPublicKeyInfo;
  DWORD size = 0;
  if (!CryptEncodeObject(X509_ASN_ENCODING, X509_PUBLIC_KEY_INFO, info, nullptr, &size)) {
    return std::string();
  }
  std::string der(size, '\0');
  if (!CryptEncodeObject(X509_ASN_ENCODING, X509_PUBLIC_KEY_INFO, info,
                         reinterpret_cast<BYTE*>(&der[0]), &size)) {
    return std::string();
  }
  der.resize(size);
  return der;
}

// The SSL policy does not read every fault that the chain engine finds
// (Wine's ignores broken basic and name constraints), so the chain's own
// status decides, for the whole chain and for each certificate in it.
bool ChainIsSound(PCCERT_CHAIN_CONTEXT chain, bool pinned) {
  const DWORD harmless = kHarmlessChainErrors | (pinned ? kPinnedChainErrors : 0);
  if ((chain->TrustStatus.dwErrorStatus & ~harmless) != 0 || chain->cChain == 0) return false;
  for (DWORD c = 0; c < chain->cChain; ++c) {
    const CERT_SIMPLE_CHAIN* simple = chain->rgpChain[c];
    if ((simple->TrustStatus.dwErrorStatus & ~harmless) != 0) return false;
    for (DWORD i = 0; i < simple->cElement; ++i) {
      if ((simple->rgpElement[i]->TrustStatus.dwErrorStatus & ~harmless) != 0) return false;
    }
  }
  return true;
}

// The leaf's subject alternative names; null when it has none.
ScopedAltNames AltNamesOf(PCCERT_CONTEXT certificate) {
  const CERT_INFO* info = certificate->pCertInfo;
  const CERT_EXTENSION* extension =
      CertFindExtension(szOID_SUBJECT_ALT_NAME2, info->cExtension, info->rgExtension);
  if (extension == nullptr) return nullptr;
  CERT_ALT_NAME_INFO* names = nullptr;
  DWORD size = 0;
  if (!CryptDecodeObjectEx(X509_ASN_ENCODING, X509_ALTERNATE_NAME, extension->Value.pbData,
                           extension->Value.cbData, CRYPT_DECODE_ALLOC_FLAG, nullptr, &names,
                           &size)) {
    return nullptr;
  }
  return ScopedAltNames(names);
}

// The address bytes of an IPv4 or IPv6 literal; empty for a host name.
std::string AddressOf(const std::string& name) {
  unsigned char address[16];
  if (inet_pton(AF_INET, name.c_str(), address) == 1) {
    return std::string(reinterpret_cast<const char*>(address), 4);
  }
  if (inet_pton(AF_INET6, name.c_str(), address) == 1) {
    return std::string(reinterpret_cast<const char*>(address), 16);
  }
  return std::string();
}

// Only the subject alternative names count, never the CN: a host name needs
// DNS names among them (the SSL policy then matches it against them, as it
// does whenever they exist), an address an IP address entry equal to it,
// which the policy does not look for.
bool AltNamesMayMatch(PCCERT_CONTEXT certificate, const std::string& address) {
  const ScopedAltNames names = AltNamesOf(certificate);
  if (names == nullptr) return false;
  for (DWORD i = 0; i < names->cAltEntry; ++i) {
    const CERT_ALT_NAME_ENTRY& entry = names->rgAltEntry[i];
    if (address.empty() && entry.dwAltNameChoice == CERT_ALT_NAME_DNS_NAME) return true;
    if (!address.empty() && entry.dwAltNameChoice == CERT_ALT_NAME_IP_ADDRESS &&
        std::string(reinterpret_cast<const char*>(entry.IPAddress.pbData),
                    entry.IPAddress.cbData) == address) {
      return true;
    }
  }
  return false;
}

// The chain the system built from the peer's certificates, linked and
// signature-checked element by element.
bool ChainIsPinned(PCCERT_CHAIN_CONTEXT chain, const std::vector<std::string>& pins) {
  if (chain->cChain == 0) return false;
  const CERT_SIMPLE_CHAIN* simple = chain->rgpChain[0];
  for (DWORD i = 0; i < simple->cElement; ++i) {
    if (IsPinned(pins, SubjectPublicKeyInfoOf(simple->rgpElement[i]->pCertContext))) return true;
  }
  return false;
}

}  // namespace

TlsFailure CheckServerCertificate(PCCERT_CONTEXT certificate, const std::string& serverName,
                                  const std::vector<std::string>& pins) {
  LPSTR usages[] = {const_cast<LPSTR>(szOID_PKIX_KP_SERVER_AUTH)};
  CERT_CHAIN_PARA chainPara = {};
  chainPara.cbSize = sizeof(chainPara);
  chainPara.RequestedUsage.dwType = USAGE_MATCH_TYPE_OR;
  chainPara.RequestedUsage.Usage.cUsageIdentifier = 1;
  chainPara.RequestedUsage.Usage.rgpszUsageIdentifier = usages;
  PCCERT_CHAIN_CONTEXT built = nullptr;
  if (!CertGetCertificateChain(nullptr, certificate, nullptr, certificate->hCertStore, &chainPara,
                               kChainFlags, nullptr, &built)) {
    return TlsFailure::kUntrusted;
  }
  const ScopedChain chain(built);

  // With pins, an unknown root is no fault: the pin stands for the trust.
  // Dates, usage, constraints, signatures and the name are checked all the
  // same.
  const bool pinned = !pins.empty();
  if (!ChainIsSound(chain.get(), pinned)) return TlsFailure::kUntrusted;
  const std::string address = AddressOf(serverName);
  std::wstring name = Widened(serverName);
  SSL_EXTRA_CERT_CHAIN_POLICY_PARA ssl = {};
  ssl.cbSize = sizeof(ssl);
  ssl.dwAuthType = AUTHTYPE_SERVER;
  ssl.fdwChecks = pinned ? kIgnoreUnknownCa : 0;
  ssl.pwszServerName = address.empty() ? &name[0] : nullptr;
  CERT_CHAIN_POLICY_PARA policy = {};
  policy.cbSize = sizeof(policy);
  policy.dwFlags = pinned ? CERT_CHAIN_POLICY_ALLOW_UNKNOWN_CA_FLAG : 0;
  policy.pvExtraPolicyPara = &ssl;
  CERT_CHAIN_POLICY_STATUS status = {};
  status.cbSize = sizeof(status);
  if (!CertVerifyCertificateChainPolicy(CERT_CHAIN_POLICY_SSL, chain.get(), &policy, &status)) {
    return TlsFailure::kUntrusted;
  }
  if (status.dwError == static_cast<DWORD>(CERT_E_CN_NO_MATCH)) return TlsFailure::kNameMismatch;
  if (status.dwError != 0) return TlsFailure::kUntrusted;
  if (!AltNamesMayMatch(certificate, address)) return TlsFailure::kNameMismatch;
  if (pinned && !ChainIsPinned(chain.get(), pins)) return TlsFailure::kPinMismatch;
  return TlsFailure::kNone;
}

}  // namespace tls
}  // namespace reportsdk
