#include "tls/win32/server_certificate.h"

#include <memory>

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

struct ChainDeleter {
  void operator()(PCCERT_CHAIN_CONTEXT chain) const { CertFreeCertificateChain(chain); }
};
using ScopedChain = std::unique_ptr<const CERT_CHAIN_CONTEXT, ChainDeleter>;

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
  // Dates, usage and the name are checked all the same.
  const bool pinned = !pins.empty();
  std::wstring name = Widened(serverName);
  SSL_EXTRA_CERT_CHAIN_POLICY_PARA ssl = {};
  ssl.cbSize = sizeof(ssl);
  ssl.dwAuthType = AUTHTYPE_SERVER;
  ssl.fdwChecks = pinned ? kIgnoreUnknownCa : 0;
  ssl.pwszServerName = &name[0];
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
  if (pinned && !ChainIsPinned(chain.get(), pins)) return TlsFailure::kPinMismatch;
  return TlsFailure::kNone;
}

}  // namespace tls
}  // namespace reportsdk
