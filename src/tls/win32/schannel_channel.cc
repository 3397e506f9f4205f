// The Windows backend: Schannel through SSPI over buffers in memory, with the
// certificate checked by crypt32 (server_certificate.cc). Only system DLLs:
// secur32 and crypt32.

#include "platform/win32/windows_boot.h"

#define SECURITY_WIN32
#include <schannel.h>
#include <security.h>
#include <sspi.h>
#include <wincrypt.h>

#include <cstring>

#include "tls/tls_channel.h"
#include "tls/tls_records.h"
#include "tls/win32/server_certificate.h"

namespace reportsdk {
namespace tls {
namespace {

// Schannel checks nothing itself (server_certificate.cc does, without the
// network) and offers no client certificate.
constexpr ULONG kContextFlags = ISC_REQ_SEQUENCE_DETECT | ISC_REQ_REPLAY_DETECT |
                                ISC_REQ_CONFIDENTIALITY | ISC_REQ_ALLOCATE_MEMORY |
                                ISC_REQ_STREAM | ISC_REQ_MANUAL_CRED_VALIDATION;

bool Succeeded(SECURITY_STATUS status) { return status == SEC_E_OK; }

// One TLS connection. Used by the thread that owns its connection, no lock;
// lives no longer than the connector whose credentials and options it uses.
class SchannelChannel final : public CTlsChannel {
 public:
  SchannelChannel(CredHandle* credentials, const TlsOptions& options)
      : credentials_(credentials), options_(options) {}
  ~SchannelChannel() override {
    if (haveContext_) DeleteSecurityContext(&context_);
  }
  SchannelChannel(const SchannelChannel&) = delete;
  SchannelChannel& operator=(const SchannelChannel&) = delete;

  bool Feed(const char* data, size_t length) override {
    if (failure_ != TlsFailure::kNone) return false;
    input_.append(data, length);
    if (!LooksLikeTlsRecords(input_.data(), input_.size())) {
      failure_ = TlsFailure::kHandshake;
      return false;
    }
    return true;
  }

  HandshakeState Handshake() override {
    if (failure_ != TlsFailure::kNone) return HandshakeState::kFailed;
    if (done_) return HandshakeState::kDone;
    ULONG flags = kContextFlags;
    for (;;) {
      if (haveContext_ && input_.empty()) return HandshakeState::kNeedInput;
      SecBuffer in[2] = {};
      in[0].BufferType = SECBUFFER_TOKEN;
      in[0].cbBuffer = static_cast<ULONG>(input_.size());
      in[0].pvBuffer = input_.empty() ? nullptr : &input_[0];
      in[1].BufferType = SECBUFFER_EMPTY;
      SecBufferDesc inDesc = {SECBUFFER_VERSION, 2, in};
      SecBuffer out = {};
      out.BufferType = SECBUFFER_TOKEN;
      SecBufferDesc outDesc = {SECBUFFER_VERSION, 1, &out};
      ULONG attributes = 0;
      const SECURITY_STATUS status = InitializeSecurityContextA(
          credentials_, haveContext_ ? &context_ : nullptr,
          const_cast<SEC_CHAR*>(options_.serverName.c_str()), flags, 0, 0,
          haveContext_ ? &inDesc : nullptr, 0, haveContext_ ? nullptr : &context_, &outDesc,
          &attributes, nullptr);
      if (!haveContext_ && (status == SEC_I_CONTINUE_NEEDED || Succeeded(status))) {
        haveContext_ = true;
      }
      if (out.pvBuffer != nullptr) {
        output_.append(static_cast<const char*>(out.pvBuffer), out.cbBuffer);
        FreeContextBuffer(out.pvBuffer);
      }
      if (status == SEC_E_INCOMPLETE_MESSAGE) return HandshakeState::kNeedInput;
      if (status == SEC_I_INCOMPLETE_CREDENTIALS && (flags & ISC_REQ_USE_SUPPLIED_CREDS) == 0) {
        // The server asked for a client certificate: go on without one.
        flags |= ISC_REQ_USE_SUPPLIED_CREDS;
        continue;
      }
      if (status != SEC_I_CONTINUE_NEEDED && !Succeeded(status)) return Fail(TlsFailure::kHandshake);
      KeepExtra(in[1]);
      if (Succeeded(status)) return Finish();
    }
  }

  TlsFailure Failure() const override { return failure_; }

  bool Encrypt(const std::string& plaintext) override {
    if (!done_) return false;
    size_t offset = 0;
    while (offset < plaintext.size()) {
      const size_t chunk = plaintext.size() - offset < sizes_.cbMaximumMessage
                               ? plaintext.size() - offset
                               : sizes_.cbMaximumMessage;
      std::string record(sizes_.cbHeader + chunk + sizes_.cbTrailer, '\0');
      std::memcpy(&record[sizes_.cbHeader], plaintext.data() + offset, chunk);
      SecBuffer buffers[4] = {};
      buffers[0] = {sizes_.cbHeader, SECBUFFER_STREAM_HEADER, &record[0]};
      buffers[1] = {static_cast<ULONG>(chunk), SECBUFFER_DATA, &record[sizes_.cbHeader]};
      buffers[2] = {sizes_.cbTrailer, SECBUFFER_STREAM_TRAILER, &record[sizes_.cbHeader + chunk]};
      buffers[3].BufferType = SECBUFFER_EMPTY;
      SecBufferDesc desc = {SECBUFFER_VERSION, 4, buffers};
      if (!Succeeded(EncryptMessage(&context_, 0, &desc, 0))) return false;
      output_.append(record.data(), buffers[0].cbBuffer + buffers[1].cbBuffer + buffers[2].cbBuffer);
      offset += chunk;
    }
    return true;
  }

  ReadState Decrypt(std::string* plaintext) override {
    if (closed_) return ReadState::kClosed;
    if (!done_) return ReadState::kFailed;
    while (!input_.empty()) {
      // Schannel reports close_notify as SEC_I_CONTEXT_EXPIRED, Wine's as an
      // empty record: either way an alert ends the connection.
      const bool alert = static_cast<unsigned char>(input_[0]) == kAlertContentType;
      SecBuffer buffers[4] = {};
      buffers[0] = {static_cast<ULONG>(input_.size()), SECBUFFER_DATA, &input_[0]};
      for (int i = 1; i < 4; ++i) buffers[i].BufferType = SECBUFFER_EMPTY;
      SecBufferDesc desc = {SECBUFFER_VERSION, 4, buffers};
      const SECURITY_STATUS status = DecryptMessage(&context_, &desc, 0, nullptr);
      if (status == SEC_E_INCOMPLETE_MESSAGE) return ReadState::kOk;
      if (status == SEC_I_CONTEXT_EXPIRED || (alert && Succeeded(status))) {
        closed_ = true;
        return ReadState::kClosed;
      }
      // A renegotiation is refused like any other record that does not decrypt.
      if (!Succeeded(status)) return ReadState::kFailed;
      const SecBuffer* extra = nullptr;
      for (const SecBuffer& buffer : buffers) {
        if (buffer.BufferType == SECBUFFER_DATA && buffer.pvBuffer != nullptr) {
          plaintext->append(static_cast<const char*>(buffer.pvBuffer), buffer.cbBuffer);
        } else if (buffer.BufferType == SECBUFFER_EXTRA) {
          extra = &buffer;
        }
      }
      // Without an extra buffer every byte of the input was used.
      KeepExtra(extra != nullptr ? *extra : SecBuffer{});
    }
    return ReadState::kOk;
  }

  bool HasUnreadInput() const override { return closed_ || !input_.empty(); }

  std::string TakeOutput() override {
    std::string bytes;
    bytes.swap(output_);
    return bytes;
  }

 private:
  HandshakeState Fail(TlsFailure failure) {
    failure_ = failure;
    return HandshakeState::kFailed;
  }

  // Schannel's credentials cannot leave out the suites without forward
  // secrecy (and Wine's ignore any list of algorithms), so the agreed key
  // exchange is checked instead: an ephemeral (EC)DH one, as Schannel and
  // Wine report for ECDHE and DHE suites.
  bool IsForwardSecret() {
    SecPkgContext_ConnectionInfo info = {};
    if (!Succeeded(QueryContextAttributesA(&context_, SECPKG_ATTR_CONNECTION_INFO, &info))) {
      return false;
    }
    return info.aiExch == CALG_ECDH_EPHEM || info.aiExch == CALG_DH_EPHEM;
  }

  // Bytes after the message just processed belong to the next one.
  void KeepExtra(const SecBuffer& extra) {
    if (extra.BufferType == SECBUFFER_EXTRA && extra.cbBuffer <= input_.size()) {
      input_.erase(0, input_.size() - extra.cbBuffer);
    } else {
      input_.clear();
    }
  }

  HandshakeState Finish() {
    if (!Succeeded(QueryContextAttributesA(&context_, SECPKG_ATTR_STREAM_SIZES, &sizes_)) ||
        sizes_.cbMaximumMessage == 0 || !IsForwardSecret()) {
      return Fail(TlsFailure::kHandshake);
    }
    PCCERT_CONTEXT certificate = nullptr;
    if (!Succeeded(QueryContextAttributesA(&context_, SECPKG_ATTR_REMOTE_CERT_CONTEXT,
                                           &certificate)) ||
        certificate == nullptr) {
      return Fail(TlsFailure::kHandshake);
    }
    const TlsFailure failure =
        CheckServerCertificate(certificate, options_.serverName, options_.pins);
    CertFreeCertificateContext(certificate);
    if (failure != TlsFailure::kNone) return Fail(failure);
    done_ = true;
    return HandshakeState::kDone;
  }

  CredHandle* const credentials_;
  const TlsOptions& options_;
  CtxtHandle context_ = {};
  bool haveContext_ = false;
  SecPkgContext_StreamSizes sizes_ = {};
  std::string input_;   // received, from a record boundary on, not yet processed
  std::string output_;  // for the peer
  TlsFailure failure_ = TlsFailure::kNone;
  bool done_ = false;
  bool closed_ = false;  // close_notify seen
};

// The credentials of one connection's channels, acquired on first use. Used
// by that connection's thread.
class SchannelConnector final : public CTlsConnector {
 public:
  explicit SchannelConnector(const TlsOptions& options) : options_(options) {}
  ~SchannelConnector() override {
    if (haveCredentials_) FreeCredentialsHandle(&credentials_);
  }
  SchannelConnector(const SchannelConnector&) = delete;
  SchannelConnector& operator=(const SchannelConnector&) = delete;

  std::unique_ptr<CTlsChannel> NewChannel() override {
    if (!haveCredentials_) haveCredentials_ = Acquire();
    if (!haveCredentials_) return nullptr;
    return std::make_unique<SchannelChannel>(&credentials_, options_);
  }

 private:
  // TLS 1.2: with these credentials Schannel offers nothing older, and
  // nothing newer, which it speaks only through another credential layout
  // that older systems lack. Strong crypto leaves out the weak ciphers (RC4,
  // 3DES and the like); a suite without forward secrecy is refused after the
  // handshake (IsForwardSecret).
  bool Acquire() {
    SCHANNEL_CRED settings = {};
    settings.dwVersion = SCHANNEL_CRED_VERSION;
    settings.grbitEnabledProtocols = SP_PROT_TLS1_2_CLIENT;
    settings.dwFlags =
        SCH_CRED_MANUAL_CRED_VALIDATION | SCH_CRED_NO_DEFAULT_CREDS | SCH_USE_STRONG_CRYPTO;
    return Succeeded(AcquireCredentialsHandleA(
        nullptr, const_cast<SEC_CHAR*>(UNISP_NAME_A), SECPKG_CRED_OUTBOUND, nullptr, &settings,
        nullptr, nullptr, &credentials_, nullptr));
  }

  const TlsOptions options_;
  CredHandle credentials_ = {};
  bool haveCredentials_ = false;
};

}  // namespace

std::unique_ptr<CTlsConnector> NewTlsConnector(const TlsOptions& options) {
  return std::make_unique<SchannelConnector>(options);
}

}  // namespace tls
}  // namespace reportsdk
