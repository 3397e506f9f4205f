/*
 * Pumps bytes between a TLS channel and a socket for tests. Each operation alternates between
 * Flush, which sends what the channel has produced, and a receive that feeds the channel what the
 * peer sent, until the channel reports a result or a limit is hit. The byte count restarts with
 * each handshake and each exchange.
 */
#include "channel_driver.h"

#include <cstdlib>

namespace reportsdk {
namespace test_support {

ChannelDriver::ChannelDriver(const tls::TlsOptions& options, uint16_t port)
    : connector_(tls::NewTlsConnector(options)),
      channel_(connector_->NewChannel()),
      socket_(ConnectTo("127.0.0.1", port)) {}

ChannelDriver::~ChannelDriver() {
  // The channel goes before the socket is closed, and before the connector that made it, which is
  // destroyed later as a member.
  channel_.reset();
  CloseRawSocket(socket_);
}

bool ChannelDriver::Flush() {
  const std::string output = channel_->TakeOutput();
  return output.empty() || SendAll(socket_, output.data(), output.size());
}

bool ChannelDriver::ReceiveInto(uint32_t waitMs) {
  // The limit is checked before reading, so the total may pass it by up to one 4096-byte chunk.
  if (received_ > kMaxBytes || WaitSocketReadable(socket_, waitMs) != 1) return false;
  char buffer[4096];
  const int count = ReceiveSome(socket_, buffer, static_cast<int>(sizeof buffer));
  if (count <= 0) return false;
  received_ += static_cast<size_t>(count);
  return channel_->Feed(buffer, static_cast<size_t>(count));
}

tls::HandshakeState ChannelDriver::Handshake() {
  received_ = 0;
  for (;;) {
    const tls::HandshakeState state = channel_->Handshake();
    // Flushed before the state is examined, because a finished or failed handshake may still have
    // output for the peer.
    const bool sent = Flush();
    if (state != tls::HandshakeState::kNeedInput) return state;
    if (!sent) return state;
    if (!ReceiveInto(kWaitMs)) {
      // Bytes the channel refused end the handshake as failed.
      return channel_->Failure() != tls::TlsFailure::kNone ? tls::HandshakeState::kFailed : state;
    }
  }
}

bool ChannelDriver::Exchange(const std::string& request, std::string* response) {
  response->clear();
  received_ = 0;
  if (!channel_->Encrypt(request) || !Flush()) return false;
  for (;;) {
    if (channel_->Decrypt(response) == tls::ReadState::kFailed) return false;
    const size_t headerEnd = response->find("\r\n\r\n");
    if (headerEnd != std::string::npos) {
      size_t length = 0;
      const size_t at = response->find("Content-Length: ");
      if (at != std::string::npos && at < headerEnd) {
        // 16 is the length of "Content-Length: ". With headerEnd at 40 and a length of 5, the
        // response is complete at 40 + 4 + 5 = 49 bytes.
        length = std::strtoul(response->c_str() + at + 16, nullptr, 10);
      }
      if (response->size() >= headerEnd + 4 + length) return true;
    }
    if (!Flush() || !ReceiveInto(kWaitMs)) return false;
  }
}

tls::ReadState ChannelDriver::ReadFor(uint32_t waitMs, std::string* plaintext) {
  if (WaitSocketReadable(socket_, waitMs) == 1) {
    char buffer[4096];
    const int count = ReceiveSome(socket_, buffer, static_cast<int>(sizeof buffer));
    if (count > 0 && !channel_->Feed(buffer, static_cast<size_t>(count))) {
      return tls::ReadState::kFailed;
    }
  }
  return channel_->Decrypt(plaintext);
}

}  // namespace test_support
}  // namespace reportsdk
