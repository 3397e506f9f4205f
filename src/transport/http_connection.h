#pragma once
// One TCP connection from a connection worker to a collector endpoint, with
// its bounded name lookup, timed non-blocking connect and keep-alive reuse.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "platform/env.h"
#include "platform/sync.h"
#include "threading/quit_deadline.h"
#include "threading/thread.h"
#include "tls/tls_channel.h"
#include "transport/addr_info_holder.h"
#include "transport/deadline_wait.h"
#include "transport/proxy_route.h"

namespace reportsdk {

// Used by the one worker thread that owns it; the host's thread may call
// SetKeepAliveTimeoutMs at any time, so lock_ guards keepAliveTimeoutMs_.
// A resolver thread shares only the address holder. The owner closes the
// socket before destroying the connection.
//
// Every wait is bounded by the I/O timeout, the name lookup included: a host
// name is looked up on a resolver thread that is waited for at most that
// long (an address literal, dotted IPv4 or IPv6, needs no lookup and is read
// at once). The connect races the addresses of the lookup, IPv6 first
// (transport/connect_race.h), within the same I/O timeout. With a
// quit deadline every wait also ends when the deadline passes. With UseTls
// every new socket carries a TLS channel, whose handshake the exchange runs
// through the same waits before the request.
class CHttpConnection {
 public:
  static constexpr size_t kReceiveBufferSize = 1024;

  // Starts the socket layer; when that fails, Connect returns 1 every time.
  // quitDeadline, when given, outlives the connection.
  explicit CHttpConnection(platform::Env* env = platform::Env::Default(),
                           const CQuitDeadline* quitDeadline = nullptr);
  // Ends this object's socket-layer use and lets go of the resolver thread,
  // which finishes on its own if it still runs. Does not close the socket.
  ~CHttpConnection();
  CHttpConnection(const CHttpConnection&) = delete;
  CHttpConnection& operator=(const CHttpConnection&) = delete;

  void Configure(const std::string& host, uint16_t port, uint32_t ioTimeoutMs,
                 uint32_t keepAliveTimeoutMs);
  // From now on every request goes over TLS through this connector, whatever
  // host text Configure sets: the name TLS checks is the connector's.
  void UseTls(std::unique_ptr<tls::CTlsConnector> connector);
  // Takes effect at the next Connect. Any thread.
  void SetKeepAliveTimeoutMs(uint32_t keepAliveTimeoutMs);
  // The way to the configured host from the next new socket on: through an
  // HTTP proxy (plain HTTP with the absolute URI as the request target, TLS
  // inside a CONNECT tunnel) or, with an empty route host, direct. An open
  // socket on another way is closed.
  void UseProxy(const ProxyRoute& route);

  // 0 when a socket is ready (a kept one reused, or a new one connected),
  // otherwise a connect-stage code from 1 to 9, or 16 when the quit deadline
  // ended the lookup or the connect.
  int Connect(bool keepAlive);
  // Closes the socket, if open, and forgets the last keep-alive send.
  void Close();
  std::string GetHost();
  // After a 21: the scheme the proxy asked for (its Proxy-Authenticate
  // header's first word, printable and short), else empty.
  std::string ProxyAuthScheme() const { return proxyAuthScheme_; }

 private:
  // The exchange runs over the socket, buffer and timeouts held here. These
  // declare the functions of transport/http_exchange.h, which callers include.
  friend int Transact(CHttpConnection& connection, bool keepAlive, bool isPost,
                      const std::string& target, const std::string& body, uint32_t* statusCode,
                      bool* serverKeepAlive, std::string* retryAfter);
  friend int SendRequest(CHttpConnection& connection, bool isPost, const std::string& target,
                         bool keepAlive, const std::string& body, uint32_t exchangeStartTick);
  friend int ReceiveResponse(CHttpConnection& connection, uint32_t* statusCode,
                             bool* serverKeepAlive, uint32_t exchangeStartTick,
                             std::string* retryAfter);
  friend int StartTls(CHttpConnection& connection, uint32_t exchangeStartTick);
  friend int OpenTunnel(CHttpConnection& connection, uint32_t exchangeStartTick,
                        uint32_t* status);

  // Whether the open socket may carry the next request: keep-alive wanted,
  // idle for less than the keep-alive timeout, nothing waiting in its TLS
  // channel (a close_notify, or any record that came unasked), and, once it
  // has been idle for a few milliseconds, nothing waiting to be read on it (a
  // collector that closed an idle connection makes it readable).
  bool CanReuseSocket(bool keepAlive);
  // The host and port a new socket connects to: the proxy's, or the host's.
  const std::string& PeerHost() const { return proxy_.host.empty() ? host_ : proxy_.host; }
  uint16_t PeerPort() const { return proxy_.host.empty() ? port_ : proxy_.port; }
  int ResolveOnThread();
  int ResolveNumeric();
  int OpenAndConnect();
  // One wait of the exchange, bounded by timeoutMs and the quit deadline.
  WaitOutcome WaitReadable(uint32_t timeoutMs);
  WaitOutcome WaitWritable(uint32_t timeoutMs);
  bool QuitDeadlinePassed() const;
  // The socket side of the exchange (http_exchange.cc), for the handshake,
  // the request and the response alike: every wait is bounded by the I/O
  // timeout (restarted by progress), the quit deadline and the exchange's
  // time limit counted from exchangeStartTick.
  // Writes all bytes: 0, 10 (send failed or miscounted), 11 (no progress in
  // time, or the exchange ran out of time) or 16.
  int SendAll(const std::string& bytes, uint32_t exchangeStartTick);
  // Reads the next bytes into receiveBuffer_: 0 with *count set, 12 (recv
  // failed or the peer closed), 13 (nothing in time, or the exchange ran out
  // of time) or 16.
  int ReceiveSome(uint32_t exchangeStartTick, size_t* count);
  // After a piece that came in: 16 once the quit deadline has passed, 13 once
  // the exchange has run out of time, else 0.
  int TimeAfterPiece(uint32_t exchangeStartTick);

  platform::Env* const env_;
  bool started_;
  platform::SocketHandle socket_;
  std::string host_;
  uint16_t port_;
  uint32_t ioTimeoutMs_;
  uint32_t keepAliveTimeoutMs_;
  uint32_t lastKeepAliveSend_;  // tick when the last keep-alive request was fully sent; 0 = none
  char receiveBuffer_[kReceiveBufferSize];
  platform::CriticalSection lock_;
  const CQuitDeadline* const quitDeadline_;  // null: waits end only with their timeouts
  CThread resolverThread_;
  std::shared_ptr<CAddrInfoHolder> addressHolder_;
  std::unique_ptr<tls::CTlsConnector> tlsConnector_;  // null: plain HTTP
  std::unique_ptr<tls::CTlsChannel> tlsChannel_;      // of the open socket, once its handshake began
  ProxyRoute proxy_;                                  // host empty: direct
  bool tunnelOpen_ = false;         // the open socket's CONNECT tunnel stands
  std::string proxyAuthScheme_;     // of the last 21
};

}  // namespace reportsdk
