#include "transport/http_connection.h"

#include <utility>

#include "content/decimal_text.h"
#include "transport/dns_resolver.h"
#include "transport/elapsed_time.h"
#include "transport/transport_result.h"

namespace reportsdk {
namespace {

constexpr uint32_t kDefaultIoTimeoutMs = 1000;
constexpr uint32_t kDefaultKeepAliveTimeoutMs = 60000;
constexpr uint16_t kDefaultPort = 80;

}  // namespace

CHttpConnection::CHttpConnection(bool callerOnly, platform::Env* env)
    : env_(env),
      started_(env->SocketStartup() == 0),
      socket_(platform::kInvalidSocket),
      port_(kDefaultPort),
      ioTimeoutMs_(kDefaultIoTimeoutMs),
      keepAliveTimeoutMs_(kDefaultKeepAliveTimeoutMs),
      lastKeepAliveSend_(0),
      receiveBuffer_(),
      callerOnly_(callerOnly),
      inline_(callerOnly) {}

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

std::string CHttpConnection::GetHost() { return host_; }

void CHttpConnection::Close() {
  if (socket_ != platform::kInvalidSocket) {
    env_->CloseSocket(socket_);
    socket_ = platform::kInvalidSocket;
  }
  tlsChannel_.reset();
  lastKeepAliveSend_ = 0;
}

bool CHttpConnection::CanReuseSocket(bool keepAlive) {
  uint32_t keepAliveTimeoutMs;
  {
    platform::ScopedLock guard(lock_);
    keepAliveTimeoutMs = keepAliveTimeoutMs_;
  }
  if (!keepAlive) return false;
  if (ElapsedMs(lastKeepAliveSend_, env_->TickCount()) >= keepAliveTimeoutMs) return false;
  if (tlsChannel_ != nullptr && tlsChannel_->HasUnreadInput()) return false;
  return env_->WaitReadable(socket_, 0) == 0;
}

int CHttpConnection::Connect(bool keepAlive) {
  if (!started_) return kTransportNoSockets;
  if (socket_ != platform::kInvalidSocket) {
    if (CanReuseSocket(keepAlive)) return kTransportOk;
    Close();
  }
  if (host_.empty()) return kTransportNoHost;
  if (!addressHolder_) addressHolder_ = std::make_shared<CAddrInfoHolder>(env_);
  const int resolved = inline_ ? ResolveInline() : ResolveOnThread();
  if (resolved != kTransportOk) return resolved;
  return OpenAndConnect();
}

// The lookup runs on the resolver thread and is waited for at most one I/O
// timeout. A thread left over from an earlier timed-out call is waited on
// again rather than duplicated. A lookup this call started that ended in time
// switches the connection to inline lookups.
int CHttpConnection::ResolveOnThread() {
  const bool wasRunning = resolverThread_.IsRunning();
  if (!wasRunning) {
    auto* data = new _DnsThreadData{host_, port_, addressHolder_, env_};
    resolverThread_.Start(&DnsResolverProc, data);
    if (resolverThread_.GetHandle() == nullptr) delete data;
  }
  if (resolverThread_.GetHandle() != nullptr && !resolverThread_.Join(ioTimeoutMs_)) {
    return kTransportResolverTimeout;
  }
  if (!wasRunning) inline_ = true;
  if (addressHolder_->list() == nullptr) return kTransportResolverNoAddress;
  return kTransportOk;
}

// A lookup on the calling thread that turns out slow sends the next one back
// to the resolver thread; its result is used all the same.
int CHttpConnection::ResolveInline() {
  addressHolder_->Reset(nullptr);
  const std::string service = FormatUInt16(port_);
  const uint32_t startTick = callerOnly_ ? 0 : env_->TickCount();
  addrinfo* list = nullptr;
  const int error = env_->ResolveAddress(host_.c_str(), service.c_str(), &list);
  if (!callerOnly_ && ElapsedMs(startTick, env_->TickCount()) > ioTimeoutMs_) inline_ = false;
  if (error != 0) {
    if (list != nullptr) env_->FreeAddressList(list);
    return kTransportLookupFailed;
  }
  if (list == nullptr) return kTransportLookupFailed;
  addressHolder_->Reset(list);
  return kTransportOk;
}

// Only the first address is tried, and the list is dropped once connect has
// been called: every new connection looks the host up again.
int CHttpConnection::OpenAndConnect() {
  const addrinfo* entry = addressHolder_->list();
  socket_ = env_->OpenSocket(entry);
  if (socket_ == platform::kInvalidSocket) {
    addressHolder_->Reset(nullptr);
    return kTransportSocketFailed;
  }
  if (env_->SetNonBlocking(socket_) != 0) {
    addressHolder_->Reset(nullptr);
    return kTransportNonBlockingFailed;
  }
  env_->SetNoDelay(socket_);
  const int connected = env_->ConnectSocket(socket_, entry);
  // Read before freeing the list, which may overwrite the error.
  const int error = connected == 0 ? 0 : env_->LastSocketError();
  addressHolder_->Reset(nullptr);
  if (connected == 0) return kTransportOk;
  switch (error) {
    case platform::kWsaEWouldBlock:
      return env_->WaitConnected(socket_, ioTimeoutMs_) == 1 ? kTransportOk
                                                             : kTransportConnectTimeout;
    case platform::kWsaEIsConn:
      return kTransportOk;
    default:
      return kTransportConnectFailed;
  }
}

}  // namespace reportsdk
