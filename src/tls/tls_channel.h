#pragma once
// A TLS client over bytes that the caller carries between the channel and its
// socket. The channel never touches a socket, never waits and never reads a
// clock, so the transport keeps every wait, time bound and byte bound of an
// exchange in one place for plain and TLS connections alike. One backend per
// system: win32/ (Schannel with crypt32's chain and name checks) and posix/
// (OpenSSL's libssl over memory BIOs).

#include <cstddef>
#include <memory>
#include <string>
#include <vector>

namespace reportsdk {
namespace tls {

// Why a handshake ended without a usable connection.
enum class TlsFailure {
  kNone,
  kHandshake,     // the peer's bytes are not TLS, no TLS 1.2 or later or no forward-secret
                  // suite was agreed, or it failed
  kUntrusted,     // the chain leads to no trusted root, a certificate is outside its dates,
                  // or the chain breaks its constraints or signatures
  kNameMismatch,  // no subject alternative name of the collector's certificate carries the
                  // collector host name (its CN never counts)
  kPinMismatch,   // no certificate of the chain carries a pinned key
};

enum class HandshakeState {
  kNeedInput,  // send the output, then feed what the peer answers
  kDone,       // the peer is verified; application data may follow
  kFailed,     // see Failure(); the connection cannot be used
};

enum class ReadState {
  kOk,      // every complete record fed so far is decrypted
  kClosed,  // the peer sent close_notify
  kFailed,  // a record did not decrypt, or the peer sent an alert
};

// One TLS connection's state. Used by the thread that owns the connection.
class CTlsChannel {
 public:
  virtual ~CTlsChannel() = default;

  // Bytes received from the socket, in order. False when they would overflow
  // the channel's bounded input (a record longer than TLS allows, or bytes
  // that are no TLS records); the channel has then failed.
  virtual bool Feed(const char* data, size_t length) = 0;
  // Moves the handshake on with what has been fed.
  virtual HandshakeState Handshake() = 0;
  virtual TlsFailure Failure() const = 0;

  // After kDone: appends the records that carry plaintext to the output.
  virtual bool Encrypt(const std::string& plaintext) = 0;
  // After kDone: appends the plaintext of every complete record fed so far.
  virtual ReadState Decrypt(std::string* plaintext) = 0;
  // Bytes fed and not yet turned into plaintext, or plaintext not yet handed
  // out: on an idle kept-alive connection, a sign that the peer has spoken
  // (a close_notify, or any other record).
  virtual bool HasUnreadInput() const = 0;

  // Bytes for the socket, in order; the caller sends all of them before any
  // later output.
  virtual std::string TakeOutput() = 0;
};

struct TlsOptions {
  // The collector host name: sent as the server name (SNI) and checked
  // against the certificate, whatever address the socket went to.
  std::string serverName;
  // Base64 SHA-256 digests of SubjectPublicKeyInfo structures. Empty: the
  // system's trust store decides. Otherwise a chain is accepted only when one
  // of its certificates carries one of these keys; names, dates, constraints
  // and signatures still hold.
  std::vector<std::string> pins;
};

// Makes a channel for each new socket of one connection and holds what they
// share (credentials, trust settings), set up on first use so that building
// a connector costs the host's thread nothing. Used by the connection's thread.
class CTlsConnector {
 public:
  virtual ~CTlsConnector() = default;
  // Null when the system cannot start a TLS client now; a later call tries again.
  virtual std::unique_ptr<CTlsChannel> NewChannel() = 0;
};

// The backend of this build.
std::unique_ptr<CTlsConnector> NewTlsConnector(const TlsOptions& options);

using TlsConnectorFactory = std::unique_ptr<CTlsConnector> (*)(const TlsOptions& options);

}  // namespace tls
}  // namespace reportsdk
