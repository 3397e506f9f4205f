#include "transport/http_connection.h"

#include <utility>

#include "content/decimal_text.h"
#include "content/host_text.h"
#include "transport/connect_race.h"
#include "transport/dns_resolver.h"
#include "transport/elapsed_time.h"
#include "transport/transport_result.h"

namespace reportsdk {
namespace {

constexpr uint32_t kDefaultIoTimeoutMs = 1000;

constexpr uint32_t kDefaultKeepAliveTimeoutMs = 60000;
// A kept socket whose last request went out less than this long ago is reused
// without a look for what came in on it: a collector keeps a connection it
// has just agreed to keep for seconds (nginx for 75), and under Wine the look
// is two of the six server round trips of a report. An older one is looked at.
constexpr uint32_t kFreshKeptSocketMs = 10;
constexpr uint16_t kDefaultPort = 80;

}  // namespace

CHttpConnection::CHttpConnection(platform::Env* env, const CQuitDeadline* quitDeadline)
    : env_(env),
      started_(env->SocketStartup() == 0),
      socket_(platform::kInvalidSocket),
      port_(kDefaultPort),
      ioTimeoutMs_(kDefaultIoTimeoutMs),
      keepAliveTimeoutMs_(kDefaultKeepAliveTimeoutMs),
      lastKeepAliveSend_(0),
      receiveBuffer_(),
      quitDeadline_(quitDeadline) {}

CHttpConnection::~CHttpConnection() {
  if (started_) {
    env_->SocketCleanup();
    started_ = false;
  }
  addressHolder_.reset();
}

void CHttpConnection::Configure(const std::string& host, uint16_t port, uint32_t ioTimeoutMs,
                                uint32_t keepAliveTimeoutMs) {
  host_ = host;
  port_ = port;
  ioTimeoutMs_ = ioTimeoutMs;
  platform::ScopedLock guard(lock_);
  keepAliveTimeoutMs_ = keepAliveTimeoutMs;
}

void CHttpConnection::UseTls(std::unique_ptr<tls::CTlsConnector> connector) {
  tlsChannel_.reset();
  tlsConnector_ = std::move(connector);
}

void CHttpConnection::SetKeepAliveTimeoutMs(uint32_t keepAliveTimeoutMs) {
  platform::ScopedLock guard(lock_);
  keepAliveTimeoutMs_ = keepAliveTimeoutMs;
}

void CHttpConnection::UseProxy(const ProxyRoute& route) {
  if (route.host != proxy_.host || route.port != proxy_.port) Close();
  proxy_ = route;
}

std::string CHttpConnection::GetHost() { return host_; }

void CHttpConnection::Close() {
  if (socket_ != platform::kInvalidSocket) {
    env_->CloseSocket(socket_);
    socket_ = platform::kInvalidSocket;
  }
  tlsChannel_.reset();
  tunnelOpen_ = false;
  lastKeepAliveSend_ = 0;
}

bool CHttpConnection::CanReuseSocket(bool keepAlive) {
  uint32_t keepAliveTimeoutMs;
  {
    platform::ScopedLock guard(lock_);
    keepAliveTimeoutMs = keepAliveTimeoutMs_;
  }
  if (!keepAlive) return false;
  const uint32_t idleMs = ElapsedMs(lastKeepAliveSend_, env_->TickCount());
  if (idleMs >= keepAliveTimeoutMs) return false;
  if (tlsChannel_ != nullptr && tlsChannel_->HasUnreadInput()) return false;
  if (idleMs < kFreshKeptSocketMs) return true;
  // Whatever a recv finds on an idle socket, bytes or the end, makes it
  // stale; the socket is closed then, so what it read does not matter.
  const int bufferSize = static_cast<int>(kReceiveBufferSize);
  return env_->ReceiveNow(socket_, receiveBuffer_, bufferSize) == platform::kNothingArrived;
}

int CHttpConnection::Connect(bool keepAlive) {
  if (!started_) return kTransportNoSockets;
  if (socket_ != platform::kInvalidSocket) {
    if (CanReuseSocket(keepAlive)) return kTransportOk;
    Close();
  }
  if (host_.empty()) return kTransportNoHost;
  if (!addressHolder_) addressHolder_ = std::make_shared<CAddrInfoHolder>(env_);
  const std::string& peer = PeerHost();
  const bool literal = IsDottedIPv4(peer) || IsIPv6Text(peer);
  const int resolved = literal ? ResolveNumeric() : ResolveOnThread();
  if (resolved != kTransportOk) return resolved;
  return OpenAndConnect();
}

// The lookup of a host name runs on the resolver thread and is waited for at
// most one I/O timeout, since the system resolver may take as long as it
// likes. A thread left over from an earlier timed-out call is waited on
// again rather than duplicated, and its result is used.
int CHttpConnection::ResolveOnThread() {
  if (!resolverThread_.IsRunning()) {
    auto* data = new _DnsThreadData{PeerHost(), PeerPort(), addressHolder_, env_};
    resolverThread_.Start(&DnsResolverProc, data);
    if (resolverThread_.GetHandle() == nullptr) delete data;
  }
  if (resolverThread_.GetHandle() != nullptr) {
    const WaitOutcome ended = WaitWithinDeadline(quitDeadline_, ioTimeoutMs_, [this](uint32_t ms) {
      return resolverThread_.Join(ms) ? 1 : 0;
    });
    if (ended == WaitOutcome::kQuitDeadline) return kTransportQuitDeadline;
    if (ended != WaitOutcome::kReady) return kTransportResolverTimeout;
  }
  if (addressHolder_->list() == nullptr) return kTransportResolverNoAddress;
  return kTransportOk;
}

// An address literal, dotted IPv4 or IPv6 (every fallback address), is read
// by the resolver at once, without asking a name server, so it is looked up
// on this thread.
int CHttpConnection::ResolveNumeric() {
  addressHolder_->Reset(nullptr);
  const std::string service = FormatUInt16(PeerPort());
  addrinfo* list = nullptr;
  const int error = env_->ResolveAddress(PeerHost().c_str(), service.c_str(), &list);
  if (error != 0) {
    if (list != nullptr) env_->FreeAddressList(list);
    return kTransportLookupFailed;
  }
  if (list == nullptr) return kTransportLookupFailed;
  addressHolder_->Reset(list);
  return kTransportOk;
}

// Every address of the lookup may be tried (see RaceConnect), and the list
// is dropped once the race is over: every new connection looks the host up
// again.
int CHttpConnection::OpenAndConnect() {
  const int result =
      RaceConnect(env_, addressHolder_->list(), ioTimeoutMs_, quitDeadline_, &socket_);
  addressHolder_->Reset(nullptr);
  return result;
}

WaitOutcome CHttpConnection::WaitReadable(uint32_t timeoutMs) {
  return WaitWithinDeadline(quitDeadline_, timeoutMs,
                            [this](uint32_t ms) { return env_->WaitReadable(socket_, ms); });
}

WaitOutcome CHttpConnection::WaitWritable(uint32_t timeoutMs) {
  return WaitWithinDeadline(quitDeadline_, timeoutMs,
                            [this](uint32_t ms) { return env_->WaitWritable(socket_, ms); });
}

bool CHttpConnection::QuitDeadlinePassed() const {
  return quitDeadline_ != nullptr && quitDeadline_->HasPassed();
}

}  // namespace reportsdk
