// The POSIX backend: OpenSSL's libssl over two memory BIOs, so that every
// byte passes through the caller's bounded exchange.

#include <arpa/inet.h>
#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <openssl/x509_vfy.h>
#include <openssl/x509v3.h>

#include <climits>

#include "tls/public_key_pin.h"
#include "tls/tls_channel.h"

namespace reportsdk {
namespace tls {
namespace {

// What one Decrypt call reads from the library at a time.
constexpr int kReadChunk = 4096;

// The suites offered: ECDHE with AES-GCM or ChaCha20-Poly1305 up to TLS 1.2,
// and TLS 1.3's, all of which are forward-secret AEAD suites.
constexpr char kTls12Suites[] = "ECDHE+AESGCM:ECDHE+CHACHA20";
constexpr char kTls13Suites[] =
    "TLS_AES_256_GCM_SHA384:TLS_CHACHA20_POLY1305_SHA256:TLS_AES_128_GCM_SHA256";

// Where each SSL object keeps its channel, for the verification callbacks.
int ChannelIndex() {
  static const int index = SSL_get_ex_new_index(0, nullptr, nullptr, nullptr, nullptr);
  return index;
}

bool IsIpLiteral(const std::string& name) {
  unsigned char address[16];
  return inet_pton(AF_INET, name.c_str(), address) == 1 ||
         inet_pton(AF_INET6, name.c_str(), address) == 1;
}

// The chain did not reach a trusted root. With pins the pin decides instead.
bool IsIssuerError(int error) {
  switch (error) {
    case X509_V_ERR_DEPTH_ZERO_SELF_SIGNED_CERT:
    case X509_V_ERR_SELF_SIGNED_CERT_IN_CHAIN:
    case X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT:
    case X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT_LOCALLY:
    case X509_V_ERR_UNABLE_TO_VERIFY_LEAF_SIGNATURE:
    case X509_V_ERR_CERT_UNTRUSTED:
      return true;
    default:
      return false;
  }
}

std::string SubjectPublicKeyInfoOf(X509* certificate) {
  unsigned char* der = nullptr;
  const int length = i2d_X509_PUBKEY(X509_get_X509_PUBKEY(certificate), &der);
  if (length <= 0) return std::string();
  std::string bytes(reinterpret_cast<const char*>(der), static_cast<size_t>(length));
  OPENSSL_free(der);
  return bytes;
}

// One TLS connection over two memory BIOs. Used by the thread that owns its
// connection, no lock; OpenSSL's callbacks run inside its calls.
class OpenSslChannel final : public CTlsChannel {
 public:
  OpenSslChannel(SSL* ssl, const TlsOptions& options)
      : ssl_(ssl), input_(BIO_new(BIO_s_mem())), output_(BIO_new(BIO_s_mem())),
        pins_(options.pins) {
    if (input_ != nullptr && output_ != nullptr) {
      // An empty memory BIO asks to be retried instead of reading as the end.
      BIO_set_mem_eof_return(input_, -1);
      BIO_set_mem_eof_return(output_, -1);
      SSL_set_bio(ssl_, input_, output_);
      attached_ = true;
    }
  }
  ~OpenSslChannel() override {
    SSL_free(ssl_);  // with the BIOs once they are attached
    if (!attached_) {
      BIO_free(input_);
      BIO_free(output_);
    }
  }
  OpenSslChannel(const OpenSslChannel&) = delete;
  OpenSslChannel& operator=(const OpenSslChannel&) = delete;

  // False when the objects could not be made or the names not set.
  bool Set(const std::string& serverName) {
    if (!attached_) return false;
    SSL_set_connect_state(ssl_);
    if (SSL_set_ex_data(ssl_, ChannelIndex(), this) != 1) return false;
    // The name is checked for an IP literal too, but sent as SNI only when it
    // is a host name, as SNI allows. It matches the subject alternative names
    // alone (a DNS name, or an IP address for an address), never the CN.
    if (!IsIpLiteral(serverName) && SSL_set_tlsext_host_name(ssl_, serverName.c_str()) != 1) {
      return false;
    }
    SSL_set_hostflags(ssl_, X509_CHECK_FLAG_NEVER_CHECK_SUBJECT);
    return SSL_set1_host(ssl_, serverName.c_str()) == 1;
  }

  bool Feed(const char* data, size_t length) override {
    if (failure_ != TlsFailure::kNone) return false;
    if (length == 0) return true;
    if (length > static_cast<size_t>(INT_MAX) ||
        BIO_write(input_, data, static_cast<int>(length)) != static_cast<int>(length)) {
      failure_ = TlsFailure::kHandshake;
      return false;
    }
    return true;
  }

  HandshakeState Handshake() override {
    if (failure_ != TlsFailure::kNone) return HandshakeState::kFailed;
    ERR_clear_error();
    const int result = SSL_do_handshake(ssl_);
    if (result == 1) return HandshakeState::kDone;
    if (SSL_get_error(ssl_, result) == SSL_ERROR_WANT_READ) return HandshakeState::kNeedInput;
    failure_ = verifyFailure_ != TlsFailure::kNone ? verifyFailure_ : TlsFailure::kHandshake;
    ERR_clear_error();
    return HandshakeState::kFailed;
  }

  TlsFailure Failure() const override { return failure_; }

  bool Encrypt(const std::string& plaintext) override {
    size_t written = 0;
    ERR_clear_error();
    while (written < plaintext.size()) {
      const size_t left = plaintext.size() - written;
      const int chunk = left > static_cast<size_t>(INT_MAX) ? INT_MAX : static_cast<int>(left);
      const int count = SSL_write(ssl_, plaintext.data() + written, chunk);
      if (count <= 0) {
        ERR_clear_error();
        return false;
      }
      written += static_cast<size_t>(count);
    }
    return true;
  }

  ReadState Decrypt(std::string* plaintext) override {
    if (closed_) return ReadState::kClosed;
    char buffer[kReadChunk];
    ERR_clear_error();
    for (;;) {
      const int count = SSL_read(ssl_, buffer, kReadChunk);
      if (count > 0) {
        plaintext->append(buffer, static_cast<size_t>(count));
        continue;
      }
      const int error = SSL_get_error(ssl_, count);
      ERR_clear_error();
      if (error == SSL_ERROR_WANT_READ) return ReadState::kOk;
      if (error == SSL_ERROR_ZERO_RETURN) {
        closed_ = true;
        return ReadState::kClosed;
      }
      return ReadState::kFailed;
    }
  }

  bool HasUnreadInput() const override {
    return closed_ || BIO_ctrl_pending(input_) > 0 || SSL_has_pending(ssl_) == 1;
  }

  std::string TakeOutput() override {
    std::string bytes;
    char* data = nullptr;
    const long length = BIO_get_mem_data(output_, &data);
    if (length > 0) bytes.assign(data, static_cast<size_t>(length));
    (void)BIO_reset(output_);
    return bytes;
  }

  // Called by OpenSSL for every error it finds in the chain. Returns 1 to go
  // on despite the error: only a missing trusted root, and only with pins.
  int OnVerifyError(int error) {
    if (IsIssuerError(error) && !pins_.empty()) return 1;
    if (verifyFailure_ == TlsFailure::kNone) {
      verifyFailure_ = error == X509_V_ERR_HOSTNAME_MISMATCH ||
                               error == X509_V_ERR_IP_ADDRESS_MISMATCH
                           ? TlsFailure::kNameMismatch
                           : TlsFailure::kUntrusted;
    }
    return 0;
  }

  // After the chain passed: with pins, one of its certificates must carry a
  // pinned key. The chain is the one OpenSSL built and verified link by link,
  // so a pinned certificate that the peer merely sent along does not count.
  bool ChainIsPinned(X509_STORE_CTX* store) {
    if (pins_.empty()) return true;
    STACK_OF(X509)* chain = X509_STORE_CTX_get0_chain(store);
    for (int i = 0; chain != nullptr && i < sk_X509_num(chain); ++i) {
      if (IsPinned(pins_, SubjectPublicKeyInfoOf(sk_X509_value(chain, i)))) return true;
    }
    verifyFailure_ = TlsFailure::kPinMismatch;
    return false;
  }

 private:
  SSL* ssl_;
  BIO* input_;   // bytes from the peer
  BIO* output_;  // bytes for the peer
  bool attached_ = false;  // the SSL object owns the BIOs
  const std::vector<std::string> pins_;
  TlsFailure failure_ = TlsFailure::kNone;
  TlsFailure verifyFailure_ = TlsFailure::kNone;  // what the verification found
  bool closed_ = false;                            // close_notify seen
};

OpenSslChannel* ChannelOf(X509_STORE_CTX* store) {
  auto* ssl = static_cast<SSL*>(
      X509_STORE_CTX_get_ex_data(store, SSL_get_ex_data_X509_STORE_CTX_idx()));
  if (ssl == nullptr) return nullptr;
  return static_cast<OpenSslChannel*>(SSL_get_ex_data(ssl, ChannelIndex()));
}

int VerifyCallback(int ok, X509_STORE_CTX* store) {
  if (ok == 1) return 1;
  OpenSslChannel* channel = ChannelOf(store);
  return channel != nullptr ? channel->OnVerifyError(X509_STORE_CTX_get_error(store)) : 0;
}

// The whole verification of the peer's chain: OpenSSL's own (with the
// callback above), then the pins.
int VerifyChain(X509_STORE_CTX* store, void*) {
  OpenSslChannel* channel = ChannelOf(store);
  if (channel == nullptr || X509_verify_cert(store) != 1) return 0;
  if (channel->ChainIsPinned(store)) return 1;
  X509_STORE_CTX_set_error(store, X509_V_ERR_APPLICATION_VERIFICATION);
  return 0;
}

// The SSL_CTX of one connection's channels, made on first use and shared by
// them through OpenSSL's reference count. Used by that connection's thread.
class OpenSslConnector final : public CTlsConnector {
 public:
  explicit OpenSslConnector(const TlsOptions& options) : options_(options) {}
  ~OpenSslConnector() override {
    if (context_ != nullptr) SSL_CTX_free(context_);
  }
  OpenSslConnector(const OpenSslConnector&) = delete;
  OpenSslConnector& operator=(const OpenSslConnector&) = delete;

  std::unique_ptr<CTlsChannel> NewChannel() override {
    if (context_ == nullptr) context_ = NewContext();
    if (context_ == nullptr) return nullptr;
    SSL* ssl = SSL_new(context_);
    if (ssl == nullptr) return nullptr;
    auto channel = std::make_unique<OpenSslChannel>(ssl, options_);
    if (!channel->Set(options_.serverName)) return nullptr;
    return channel;
  }

 private:
  // TLS 1.2 at least, only forward-secret AEAD suites, the system's trust
  // store (which SSL_CERT_FILE and SSL_CERT_DIR may replace), the peer always
  // verified, no renegotiation.
  // OpenSSL sets itself up without an exit handler of its own: a host that
  // calls exit() while a worker is inside an exchange would otherwise free
  // OpenSSL's state under that worker. (A host that set OpenSSL up first
  // keeps its own choice.)
  static SSL_CTX* NewContext() {
    if (OPENSSL_init_ssl(OPENSSL_INIT_NO_ATEXIT, nullptr) != 1) return nullptr;
    SSL_CTX* context = SSL_CTX_new(TLS_client_method());
    if (context == nullptr) return nullptr;
    if (SSL_CTX_set_min_proto_version(context, TLS1_2_VERSION) != 1 ||
        SSL_CTX_set_cipher_list(context, kTls12Suites) != 1 ||
        SSL_CTX_set_ciphersuites(context, kTls13Suites) != 1) {
      SSL_CTX_free(context);
      return nullptr;
    }
    // Without a readable store every chain is untrusted, which the
    // verification reports.
    SSL_CTX_set_default_verify_paths(context);
    ERR_clear_error();
    SSL_CTX_set_options(context, SSL_OP_NO_RENEGOTIATION);
    SSL_CTX_set_verify(context, SSL_VERIFY_PEER, &VerifyCallback);
    SSL_CTX_set_cert_verify_callback(context, &VerifyChain, nullptr);
    return context;
  }

  const TlsOptions options_;
  SSL_CTX* context_ = nullptr;
};

}  // namespace

std::unique_ptr<CTlsConnector> NewTlsConnector(const TlsOptions& options) {
  return std::make_unique<OpenSslConnector>(options);
}

}  // namespace tls
}  // namespace reportsdk
