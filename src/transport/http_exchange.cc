#include "transport/http_exchange.h"

#include <climits>
#include <utility>

#include "content/decimal_text.h"
#include "content/host_text.h"
#include "transport/elapsed_time.h"
#include "transport/http_request.h"
#include "transport/http_response_parser.h"
#include "transport/proxy_tunnel.h"
#include "transport/transport_result.h"

namespace reportsdk {
namespace {

constexpr uint32_t kStatusOk = 200;
constexpr uint32_t kStatusProxyAuth = 407;
constexpr uint32_t kStatusBadGateway = 502;
constexpr uint32_t kStatusGatewayTimeout = 504;
constexpr uint16_t kDefaultHttpPort = 80;

bool ExchangeTooLong(uint32_t exchangeStartTick, uint32_t nowTick) {
  return ElapsedMs(exchangeStartTick, nowTick) > kExchangeLimitMs;
}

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
             const std::string& body, uint32_t* statusCode, bool* serverKeepAlive,
             std::string* retryAfter) {
  uint32_t receivedStatus = 0;
  bool receivedKeepAlive = false;
  connection.proxyAuthScheme_.clear();
  std::string receivedRetryAfter;
  int result = connection.Connect(keepAlive);
  if (result == kTransportOk) {
    const uint32_t exchangeStartTick = connection.env_->TickCount();
    result = OpenTunnel(connection, exchangeStartTick, &receivedStatus);
    if (result == kTransportOk) result = StartTls(connection, exchangeStartTick);
    if (result == kTransportOk) {
      result = SendRequest(connection, isPost, target, keepAlive, body, exchangeStartTick);
    }
    if (result == kTransportOk) {
      result = ReceiveResponse(connection, &receivedStatus, &receivedKeepAlive, exchangeStartTick,
                               &receivedRetryAfter);
    }
  }
  const bool proxyAnswered =
      (result == kTransportProxyAuth || result == kTransportProxyRefused) && receivedStatus != 0;
  if (result == kTransportOk || result == kTransportHttpStatus || proxyAnswered) {
    *statusCode = receivedStatus;
    *serverKeepAlive = receivedKeepAlive;
    if (retryAfter != nullptr) *retryAfter = std::move(receivedRetryAfter);
  }
  if (result == kTransportOk && keepAlive && receivedKeepAlive) return kTransportOk;
  connection.Close();
  // Settings that could not be read sent the attempt direct; its failure
  // is told as theirs.
  if (result != kTransportOk && connection.proxy_.unreadable) return kTransportProxyUnreadable;
  return result;
}

int StartTls(CHttpConnection& connection, uint32_t exchangeStartTick) {
  if (connection.tlsConnector_ == nullptr || connection.tlsChannel_ != nullptr) {
    return kTransportOk;
  }
  connection.tlsChannel_ = connection.tlsConnector_->NewChannel();
  if (connection.tlsChannel_ == nullptr) return kTransportTlsHandshakeFailed;
  tls::CTlsChannel& channel = *connection.tlsChannel_;
  size_t received = 0;
  for (;;) {
    const tls::HandshakeState state = channel.Handshake();
    // Also after a failure: the alert tells the peer why.
    const std::string output = channel.TakeOutput();
    const int sent = output.empty() ? kTransportOk : connection.SendAll(output, exchangeStartTick);
    if (state == tls::HandshakeState::kFailed) return HandshakeCode(channel.Failure());
    if (sent != kTransportOk) return sent;
    if (state == tls::HandshakeState::kDone) return kTransportOk;
    size_t count = 0;
    const int result = connection.ReceiveSome(exchangeStartTick, &count);
    if (result != kTransportOk) return result;
    received += count;
    if (received > kMaxHandshakeBytes) return kTransportTlsHandshakeFailed;
    if (!channel.Feed(connection.receiveBuffer_, count)) return HandshakeCode(channel.Failure());
    const int timeLeft = connection.TimeAfterPiece(exchangeStartTick);
    if (timeLeft != kTransportOk) return timeLeft;
  }
}

int SendRequest(CHttpConnection& connection, bool isPost, const std::string& target,
                bool keepAlive, const std::string& body, uint32_t exchangeStartTick) {
  // Through a proxy plain HTTP names the whole URI; in a tunnel it does not.
  std::string origin;
  if (!connection.proxy_.host.empty() && connection.tlsConnector_ == nullptr) {
    origin = "http://" + HostForUri(connection.host_);
    if (connection.port_ != kDefaultHttpPort) origin += ":" + FormatUInt16(connection.port_);
  }
  const std::string request =
      BuildRequestText(isPost, origin, target, keepAlive, HostForUri(connection.host_), body);
  int result;
  if (connection.tlsChannel_ != nullptr) {
    // Output left from reading (a TLS key update, say) goes first, in order.
    if (!connection.tlsChannel_->Encrypt(request)) return kTransportSendFailed;
    result = connection.SendAll(connection.tlsChannel_->TakeOutput(), exchangeStartTick);
  } else {
    result = connection.SendAll(request, exchangeStartTick);
  }
  if (result != kTransportOk) return result;
  if (keepAlive) connection.lastKeepAliveSend_ = connection.env_->TickCount();
  return kTransportOk;
}

int ReceiveResponse(CHttpConnection& connection, uint32_t* statusCode, bool* serverKeepAlive,
                    uint32_t exchangeStartTick, std::string* retryAfter) {
  tls::CTlsChannel* channel = connection.tlsChannel_.get();
  const char* buffer = connection.receiveBuffer_;
  std::string responseText;
  HttpResponseState state{};
  for (;;) {
    size_t count = 0;
    const int received = connection.ReceiveSome(exchangeStartTick, &count);
    if (received != kTransportOk) return received;
    bool closed = false;
    if (channel == nullptr) {
      responseText.append(buffer, count);
    } else {
      if (!channel->Feed(buffer, count)) return kTransportReceiveFailed;
      const tls::ReadState read = channel->Decrypt(&responseText);
      if (read == tls::ReadState::kFailed) return kTransportReceiveFailed;
      closed = read == tls::ReadState::kClosed;
    }
    int result = kTransportOk;
    if (ParseResponse(responseText, state, &result)) {
      if (result != kTransportOk) return result;
      *statusCode = state.statusCode;
      // A connection is kept only where this response ended is known;
      // otherwise the rest of its body would be read as the next response.
      *serverKeepAlive = state.keepAlive && ResponseLengthKnown(state);
      if (retryAfter != nullptr) *retryAfter = state.retryAfter;
      if (state.statusCode == kStatusOk) return kTransportOk;
      if (!connection.proxy_.host.empty() && channel == nullptr) {
        // The proxy's own answers: it wants credentials, or could not reach
        // the collector.
        if (state.statusCode == kStatusProxyAuth) {
          connection.proxyAuthScheme_ = ProxyAuthSchemeOf(responseText);
          return kTransportProxyAuth;
        }
        if (state.statusCode == kStatusBadGateway || state.statusCode == kStatusGatewayTimeout) {
          return kTransportProxyRefused;
        }
      }
      return kTransportHttpStatus;
    }
    // A close_notify before the end of the response is a peer that closed.
    if (closed) return kTransportReceiveFailed;
    const int timeLeft = connection.TimeAfterPiece(exchangeStartTick);
    if (timeLeft != kTransportOk) return timeLeft;
  }
}

// A peer that keeps sending never lets a wait run out, so the quit and the
// exchange bound are looked at after every piece.
int CHttpConnection::TimeAfterPiece(uint32_t exchangeStartTick) {
  if (QuitDeadlinePassed()) return kTransportQuitDeadline;
  if (ExchangeTooLong(exchangeStartTick, env_->TickCount())) return kTransportReceiveTimeout;
  return kTransportOk;
}

// Each send is tried at once and waited for only when the socket cannot take
// more: the socket is nearly always writable, and under Wine every readiness
// check is two server round trips. A passed quit deadline is looked at before
// every try, as a wait would, so nothing is sent after it.
int CHttpConnection::SendAll(const std::string& bytes, uint32_t exchangeStartTick) {
  uint32_t progressTick = env_->TickCount();
  size_t sent = 0;
  bool failed = false;
  while (sent < bytes.size()) {
    if (QuitDeadlinePassed()) return kTransportQuitDeadline;
    const size_t remainder = bytes.size() - sent;
    const int chunk = remainder > static_cast<size_t>(INT_MAX) ? INT_MAX
                                                                : static_cast<int>(remainder);
    const int count = env_->Send(socket_, bytes.data() + sent, chunk);
    if (count < 0) {
      const int error = env_->LastSocketError();
      const uint32_t now = env_->TickCount();
      if (error != platform::kWsaEWouldBlock) {
        failed = true;
        break;
      }
      if (ElapsedMs(progressTick, now) >= ioTimeoutMs_ || ExchangeTooLong(exchangeStartTick, now)) {
        break;
      }
      const WaitOutcome writable = WaitWritable(ioTimeoutMs_);
      if (writable == WaitOutcome::kQuitDeadline) return kTransportQuitDeadline;
      if (writable != WaitOutcome::kReady) break;
      continue;
    }
    if (count == 0 || count > chunk) {
      failed = true;
      break;
    }
    sent += static_cast<size_t>(count);
    progressTick = env_->TickCount();
    if (sent < bytes.size() && ExchangeTooLong(exchangeStartTick, progressTick)) break;
  }
  if (sent == bytes.size()) return kTransportOk;
  return failed ? kTransportSendFailed : kTransportSendTimeout;
}

// The I/O timeout counts from this call, which callers make after each
// piece of progress. A recv is tried first and the socket waited for only
// when nothing has arrived: an answer is usually there by the time it is
// looked for, and under Wine the readiness check costs more than the recv.
int CHttpConnection::ReceiveSome(uint32_t exchangeStartTick, size_t* count) {
  const int bufferSize = static_cast<int>(kReceiveBufferSize);
  const uint32_t progressTick = env_->TickCount();
  if (QuitDeadlinePassed()) return kTransportQuitDeadline;
  int received = env_->ReceiveNow(socket_, receiveBuffer_, bufferSize);
  while (received == platform::kNothingArrived) {
    const WaitOutcome readable = WaitReadable(ioTimeoutMs_);
    if (readable == WaitOutcome::kQuitDeadline) return kTransportQuitDeadline;
    if (readable != WaitOutcome::kReady) return kTransportReceiveTimeout;
    received = env_->Receive(socket_, receiveBuffer_, bufferSize);
    if (received >= 0) break;
    const int error = env_->LastSocketError();
    const uint32_t now = env_->TickCount();
    if (error != platform::kWsaEWouldBlock) return kTransportReceiveFailed;
    if (ElapsedMs(progressTick, now) >= ioTimeoutMs_ || ExchangeTooLong(exchangeStartTick, now)) {
      return kTransportReceiveTimeout;
    }
    received = platform::kNothingArrived;
  }
  if (received <= 0 || received > bufferSize) return kTransportReceiveFailed;
  *count = static_cast<size_t>(received);
  return kTransportOk;
}

}  // namespace reportsdk
