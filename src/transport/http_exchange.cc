#include "transport/http_exchange.h"

#include <climits>

#include "transport/elapsed_time.h"
#include "transport/http_request.h"
#include "transport/http_response_parser.h"
#include "transport/transport_result.h"

namespace reportsdk {
namespace {

constexpr uint32_t kStatusOk = 200;

bool ExchangeTooLong(uint32_t exchangeStartTick, uint32_t nowTick) {
  return ElapsedMs(exchangeStartTick, nowTick) > kExchangeLimitMs;
}

// The socket side of one exchange: every wait of the handshake, the request
// and the response goes through here, bounded by the I/O timeout (restarted
// by progress) and the exchange's time limit.
struct SocketIo {
  platform::Env* env;
  platform::SocketHandle socket;
  uint32_t ioTimeoutMs;
  char* buffer;  // the connection's receive buffer
  uint32_t exchangeStartTick;

  // Writes all bytes: 0, 10 (send failed or miscounted) or 11 (no progress
  // within the I/O timeout, or the exchange ran out of time).
  int SendAll(const std::string& bytes) const {
    uint32_t progressTick = env->TickCount();
    size_t sent = 0;
    bool failed = false;
    while (sent < bytes.size()) {
      if (env->WaitWritable(socket, ioTimeoutMs) != 1) break;
      const size_t remainder = bytes.size() - sent;
      const int chunk = remainder > static_cast<size_t>(INT_MAX) ? INT_MAX
                                                                  : static_cast<int>(remainder);
      const int count = env->Send(socket, bytes.data() + sent, chunk);
      if (count < 0) {
        const int error = env->LastSocketError();
        const uint32_t now = env->TickCount();
        if (error != platform::kWsaEWouldBlock) {
          failed = true;
          break;
        }
        if (ElapsedMs(progressTick, now) >= ioTimeoutMs || ExchangeTooLong(exchangeStartTick, now)) {
          break;
        }
        continue;
      }
      if (count == 0 || count > chunk) {
        failed = true;
        break;
      }
      sent += static_cast<size_t>(count);
      progressTick = env->TickCount();
      if (sent < bytes.size() && ExchangeTooLong(exchangeStartTick, progressTick)) break;
    }
    if (sent == bytes.size()) return kTransportOk;
    return failed ? kTransportSendFailed : kTransportSendTimeout;
  }

  // Reads the next bytes into buffer: 0 with *count set, 12 (recv failed or
  // the peer closed) or 13 (nothing within the I/O timeout, or the exchange
  // ran out of time). The I/O timeout counts from this call, which callers
  // make after each progress.
  int ReceiveSome(int* count) const {
    const int bufferSize = static_cast<int>(CHttpConnection::kReceiveBufferSize);
    const uint32_t progressTick = env->TickCount();
    for (;;) {
      if (env->WaitReadable(socket, ioTimeoutMs) != 1) return kTransportReceiveTimeout;
      const int received = env->Receive(socket, buffer, bufferSize);
      if (received < 0) {
        const int error = env->LastSocketError();
        const uint32_t now = env->TickCount();
        if (error != platform::kWsaEWouldBlock) return kTransportReceiveFailed;
        if (ElapsedMs(progressTick, now) >= ioTimeoutMs || ExchangeTooLong(exchangeStartTick, now)) {
          return kTransportReceiveTimeout;
        }
        continue;
      }
      if (received == 0 || received > bufferSize) return kTransportReceiveFailed;
      *count = received;
      return kTransportOk;
    }
  }
};

int HandshakeCode(tls::TlsFailure failure) {
  switch (failure) {
    case tls::TlsFailure::kUntrusted:
      return kTransportTlsUntrusted;
    case tls::TlsFailure::kNameMismatch:
      return kTransportTlsNameMismatch;
    case tls::TlsFailure::kPinMismatch:
      return kTransportTlsPinMismatch;
    default:
      return kTransportTlsHandshakeFailed;
  }
}

}  // namespace

int Transact(CHttpConnection& connection, bool keepAlive, bool isPost, const std::string& target,
             const std::string& body, uint32_t* statusCode, bool* serverKeepAlive) {
  uint32_t receivedStatus = 0;
  bool receivedKeepAlive = false;
  int result = connection.Connect(keepAlive);
  if (result == kTransportOk) {
    const uint32_t exchangeStartTick = connection.env_->TickCount();
    result = StartTls(connection, exchangeStartTick);
    if (result == kTransportOk) {
      result = SendRequest(connection, isPost, target, keepAlive, body, exchangeStartTick);
    }
    if (result == kTransportOk) {
      result = ReceiveResponse(connection, &receivedStatus, &receivedKeepAlive, exchangeStartTick);
    }
  }
  if (result == kTransportOk || result == kTransportHttpStatus) {
    *statusCode = receivedStatus;
    *serverKeepAlive = receivedKeepAlive;
  }
  if (result == kTransportOk && keepAlive && receivedKeepAlive) return kTransportOk;
  connection.Close();
  return result;
}

int StartTls(CHttpConnection& connection, uint32_t exchangeStartTick) {
  if (connection.tlsConnector_ == nullptr || connection.tlsChannel_ != nullptr) {
    return kTransportOk;
  }
  connection.tlsChannel_ = connection.tlsConnector_->NewChannel();
  if (connection.tlsChannel_ == nullptr) return kTransportTlsHandshakeFailed;
  tls::CTlsChannel& channel = *connection.tlsChannel_;
  const SocketIo io{connection.env_, connection.socket_, connection.ioTimeoutMs_,
                    connection.receiveBuffer_, exchangeStartTick};
  size_t received = 0;
  for (;;) {
    const tls::HandshakeState state = channel.Handshake();
    // Also after a failure: the alert tells the peer why.
    const std::string output = channel.TakeOutput();
    const int sent = output.empty() ? kTransportOk : io.SendAll(output);
    if (state == tls::HandshakeState::kFailed) return HandshakeCode(channel.Failure());
    if (sent != kTransportOk) return sent;
    if (state == tls::HandshakeState::kDone) return kTransportOk;
    int count = 0;
    const int result = io.ReceiveSome(&count);
    if (result != kTransportOk) return result;
    received += static_cast<size_t>(count);
    if (received > kMaxHandshakeBytes) return kTransportTlsHandshakeFailed;
    if (!channel.Feed(io.buffer, static_cast<size_t>(count))) {
      return HandshakeCode(channel.Failure());
    }
    if (ExchangeTooLong(exchangeStartTick, connection.env_->TickCount())) {
      return kTransportReceiveTimeout;
    }
  }
}

int SendRequest(CHttpConnection& connection, bool isPost, const std::string& target,
                bool keepAlive, const std::string& body, uint32_t exchangeStartTick) {
  const std::string request = BuildRequestText(isPost, target, keepAlive, connection.host_, body);
  const SocketIo io{connection.env_, connection.socket_, connection.ioTimeoutMs_,
                    connection.receiveBuffer_, exchangeStartTick};
  int result;
  if (connection.tlsChannel_ != nullptr) {
    // Output left from reading (a TLS key update, say) goes first, in order.
    if (!connection.tlsChannel_->Encrypt(request)) return kTransportSendFailed;
    result = io.SendAll(connection.tlsChannel_->TakeOutput());
  } else {
    result = io.SendAll(request);
  }
  if (result != kTransportOk) return result;
  if (keepAlive) connection.lastKeepAliveSend_ = connection.env_->TickCount();
  return kTransportOk;
}

int ReceiveResponse(CHttpConnection& connection, uint32_t* statusCode, bool* serverKeepAlive,
                    uint32_t exchangeStartTick) {
  const SocketIo io{connection.env_, connection.socket_, connection.ioTimeoutMs_,
                    connection.receiveBuffer_, exchangeStartTick};
  tls::CTlsChannel* channel = connection.tlsChannel_.get();
  std::string responseText;
  HttpResponseState state{};
  for (;;) {
    int count = 0;
    const int received = io.ReceiveSome(&count);
    if (received != kTransportOk) return received;
    bool closed = false;
    if (channel == nullptr) {
      responseText.append(io.buffer, static_cast<size_t>(count));
    } else {
      if (!channel->Feed(io.buffer, static_cast<size_t>(count))) return kTransportReceiveFailed;
      const tls::ReadState read = channel->Decrypt(&responseText);
      if (read == tls::ReadState::kFailed) return kTransportReceiveFailed;
      closed = read == tls::ReadState::kClosed;
    }
    int result = kTransportOk;
    if (ParseResponse(responseText, state, &result)) {
      if (result != kTransportOk) return result;
      *statusCode = state.statusCode;
      *serverKeepAlive = state.keepAlive;
      return state.statusCode == kStatusOk ? kTransportOk : kTransportHttpStatus;
    }
    // A close_notify before the end of the response is a peer that closed.
    if (closed) return kTransportReceiveFailed;
    if (ExchangeTooLong(exchangeStartTick, connection.env_->TickCount())) {
      return kTransportReceiveTimeout;
    }
  }
}

}  // namespace reportsdk
