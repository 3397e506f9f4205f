// Feeds arbitrary bytes from a would-be collector to the TLS client, the way
// the exchange does, in chunks of at most one receive buffer after the
// ClientHello, and checks what a hostile peer must never achieve: a crash or
// out-of-bounds read (the sanitizers), a handshake that completes without a
// certificate that the trust store vouches for, or a failed channel that
// still takes bytes or sends data. The record framing check must be safe on
// any bytes and agree with itself on every prefix.
//
// Input: the peer's bytes.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>

#include "tls/tls_channel.h"
#include "tls/tls_records.h"
#include "transport/http_connection.h"

namespace {

using reportsdk::tls::HandshakeState;

void Require(bool condition) {
  if (!condition) std::abort();
}

reportsdk::tls::CTlsConnector& Connector() {
  static const std::unique_ptr<reportsdk::tls::CTlsConnector> connector = [] {
    reportsdk::tls::TlsOptions options;
    options.serverName = "localhost";
    return reportsdk::tls::NewTlsConnector(options);
  }();
  return *connector;
}

void CheckFraming(const char* bytes, size_t size) {
  const bool whole = reportsdk::tls::LooksLikeTlsRecords(bytes, size);
  // A stream that can be TLS stays so when cut short.
  if (whole) Require(reportsdk::tls::LooksLikeTlsRecords(bytes, size / 2));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const char* bytes = reinterpret_cast<const char*>(data);
  CheckFraming(bytes, size);

  std::unique_ptr<reportsdk::tls::CTlsChannel> channel = Connector().NewChannel();
  Require(channel != nullptr);
  Require(channel->Handshake() == HandshakeState::kNeedInput);
  Require(!channel->TakeOutput().empty());  // the ClientHello

  HandshakeState state = HandshakeState::kNeedInput;
  for (size_t offset = 0; offset < size && state == HandshakeState::kNeedInput;) {
    const size_t chunk = size - offset < reportsdk::CHttpConnection::kReceiveBufferSize
                             ? size - offset
                             : reportsdk::CHttpConnection::kReceiveBufferSize;
    if (!channel->Feed(bytes + offset, chunk)) {
      state = HandshakeState::kFailed;
      break;
    }
    offset += chunk;
    state = channel->Handshake();
    channel->TakeOutput();
  }
  // Made-up bytes never carry a certificate for localhost from a trusted CA.
  Require(state != HandshakeState::kDone);
  if (state == HandshakeState::kFailed) {
    Require(channel->Failure() != reportsdk::tls::TlsFailure::kNone);
    Require(!channel->Feed("x", 1));
    Require(!channel->Encrypt("GET / HTTP/1.1\r\n\r\n"));
  }
  return 0;
}
