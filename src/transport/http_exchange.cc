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

}  // namespace

int Transact(CHttpConnection& connection, bool keepAlive, bool isPost, const std::string& target,
             const std::string& body, uint32_t* statusCode, bool* serverKeepAlive) {
  uint32_t receivedStatus = 0;
  bool receivedKeepAlive = false;
  int result = connection.Connect(keepAlive);
  if (result == kTransportOk) {
    const uint32_t exchangeStartTick = connection.env_->TickCount();
    result = SendRequest(connection, isPost, target, keepAlive, body, exchangeStartTick);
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

int SendRequest(CHttpConnection& connection, bool isPost, const std::string& target,
                bool keepAlive, const std::string& body, uint32_t exchangeStartTick) {
  platform::Env* env = connection.env_;
  const platform::SocketHandle socket = connection.socket_;
  const uint32_t ioTimeoutMs = connection.ioTimeoutMs_;
  const std::string request = BuildRequestText(isPost, target, keepAlive, connection.host_, body);

  uint32_t progressTick = env->TickCount();
  size_t sent = 0;
  bool failed = false;
  while (sent < request.size()) {
    const WaitOutcome writable = connection.WaitWritable(ioTimeoutMs);
    if (writable == WaitOutcome::kQuitDeadline) return kTransportQuitDeadline;
    if (writable != WaitOutcome::kReady) break;
    const size_t remainder = request.size() - sent;
    const int chunk = remainder > static_cast<size_t>(INT_MAX) ? INT_MAX
                                                                : static_cast<int>(remainder);
    const int count = env->Send(socket, request.data() + sent, chunk);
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
    if (sent < request.size()) {
      if (connection.QuitDeadlinePassed()) return kTransportQuitDeadline;
      if (ExchangeTooLong(exchangeStartTick, progressTick)) break;
    }
  }
  if (sent == request.size()) {
    if (keepAlive) connection.lastKeepAliveSend_ = env->TickCount();
    return kTransportOk;
  }
  return failed ? kTransportSendFailed : kTransportSendTimeout;
}

int ReceiveResponse(CHttpConnection& connection, uint32_t* statusCode, bool* serverKeepAlive,
                    uint32_t exchangeStartTick) {
  platform::Env* env = connection.env_;
  const platform::SocketHandle socket = connection.socket_;
  const uint32_t ioTimeoutMs = connection.ioTimeoutMs_;
  char* buffer = connection.receiveBuffer_;
  const int bufferSize = static_cast<int>(CHttpConnection::kReceiveBufferSize);

  std::string responseText;
  HttpResponseState state{};
  uint32_t progressTick = env->TickCount();
  for (;;) {
    const WaitOutcome readable = connection.WaitReadable(ioTimeoutMs);
    if (readable == WaitOutcome::kQuitDeadline) return kTransportQuitDeadline;
    if (readable != WaitOutcome::kReady) return kTransportReceiveTimeout;
    const int count = env->Receive(socket, buffer, bufferSize);
    if (count < 0) {
      const int error = env->LastSocketError();
      const uint32_t now = env->TickCount();
      if (error != platform::kWsaEWouldBlock) return kTransportReceiveFailed;
      if (ElapsedMs(progressTick, now) >= ioTimeoutMs || ExchangeTooLong(exchangeStartTick, now)) {
        return kTransportReceiveTimeout;
      }
    } else {
      if (count == 0 || count > bufferSize) return kTransportReceiveFailed;
      responseText.append(buffer, static_cast<size_t>(count));
      int result = kTransportOk;
      if (ParseResponse(responseText, state, &result)) {
        if (result != kTransportOk) return result;
        *statusCode = state.statusCode;
        *serverKeepAlive = state.keepAlive;
        return state.statusCode == kStatusOk ? kTransportOk : kTransportHttpStatus;
      }
      progressTick = env->TickCount();
      // A peer that keeps sending never lets a wait run out: the quit and
      // the exchange bound are looked at after every piece.
      if (connection.QuitDeadlinePassed()) return kTransportQuitDeadline;
      if (ExchangeTooLong(exchangeStartTick, progressTick)) return kTransportReceiveTimeout;
    }
  }
}

}  // namespace reportsdk
