#pragma once
// Carries a TLS channel's bytes over a blocking loopback socket, every wait
// and every byte count bounded, so that the backends can be tested against
// real peers without the transport. Used by the test thread.

#include <cstdint>
#include <memory>
#include <string>

#include "support/test_socket.h"
#include "tls/tls_channel.h"

namespace reportsdk {
namespace test_support {

class ChannelDriver {
 public:
  // A silent peer fails a wait after this long.
  static constexpr uint32_t kWaitMs = 5000;
  // A handshake or a response longer than this fails.
  static constexpr size_t kMaxBytes = 256 * 1024;

  ChannelDriver(const tls::TlsOptions& options, uint16_t port);
  ~ChannelDriver();
  ChannelDriver(const ChannelDriver&) = delete;
  ChannelDriver& operator=(const ChannelDriver&) = delete;

  bool connected() const { return socket_ != kNoSocket && channel_ != nullptr; }
  tls::CTlsChannel& channel() { return *channel_; }

  // Runs the handshake to its end. kNeedInput means it did not end: the peer
  // closed, went silent or sent too much.
  tls::HandshakeState Handshake();
  // Sends request and reads one response with a Content-Length (or none)
  // into *response; false when the channel or the peer failed first.
  bool Exchange(const std::string& request, std::string* response);
  // Waits up to waitMs for bytes and decrypts what arrives: kOk when
  // nothing came or it decrypted, kClosed after a close_notify.
  tls::ReadState ReadFor(uint32_t waitMs, std::string* plaintext);

 private:
  bool Flush();
  // Receives one chunk into the channel: false when the peer is silent or
  // gone, or the channel refuses the bytes.
  bool ReceiveInto(uint32_t waitMs);

  std::unique_ptr<tls::CTlsConnector> connector_;
  std::unique_ptr<tls::CTlsChannel> channel_;
  RawSocket socket_;
  size_t received_ = 0;
};

}  // namespace test_support
}  // namespace reportsdk
