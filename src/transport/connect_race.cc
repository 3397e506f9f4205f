#include "transport/connect_race.h"

#include <algorithm>

#include "platform/address_list.h"
#include "transport/deadline_wait.h"
#include "transport/elapsed_time.h"
#include "transport/transport_result.h"

namespace reportsdk {
namespace {

// The connects in flight, each closed unless it is handed out as the winner.
class PendingConnects {
 public:
  explicit PendingConnects(platform::Env* env) : env_(env) {}
  ~PendingConnects() {
    for (platform::SocketHandle socket : sockets_) env_->CloseSocket(socket);
  }
  PendingConnects(const PendingConnects&) = delete;
  PendingConnects& operator=(const PendingConnects&) = delete;

  bool empty() const { return sockets_.empty(); }
  size_t size() const { return sockets_.size(); }
  void Add(platform::SocketHandle socket) { sockets_.push_back(socket); }
  void Drop(size_t index) {
    env_->CloseSocket(sockets_[index]);
    sockets_.erase(sockets_.begin() + static_cast<std::ptrdiff_t>(index));
  }
  platform::SocketHandle Take(size_t index) {
    const platform::SocketHandle socket = sockets_[index];
    sockets_.erase(sockets_.begin() + static_cast<std::ptrdiff_t>(index));
    return socket;
  }
  // 1, 0 or -1 as Env::WaitAnyConnected; *which is within the list unless
  // the wait itself failed.
  int Wait(uint32_t timeoutMs, size_t* which) {
    return env_->WaitAnyConnected(sockets_.data(), sockets_.size(), timeoutMs, which);
  }

 private:
  platform::Env* const env_;
  std::vector<platform::SocketHandle> sockets_;
};

enum class Start { kConnected, kPending, kFailed };

// Opens a socket for one address and begins its connect. On kFailed *code
// tells how far it got; on kConnected and kPending *socket holds it.
Start BeginConnect(platform::Env* env, const addrinfo* entry, platform::SocketHandle* socket,
                   int* code) {
  *socket = env->OpenSocket(entry);
  if (*socket == platform::kInvalidSocket) {
    *code = kTransportSocketFailed;
    return Start::kFailed;
  }
  if (env->SetNonBlocking(*socket) != 0) {
    env->CloseSocket(*socket);
    *code = kTransportNonBlockingFailed;
    return Start::kFailed;
  }
  env->SetNoDelay(*socket);
  if (env->ConnectSocket(*socket, entry) == 0) return Start::kConnected;
  switch (env->LastSocketError()) {
    case platform::kWsaEWouldBlock:
      return Start::kPending;
    case platform::kWsaEIsConn:
      return Start::kConnected;
    default:
      env->CloseSocket(*socket);
      *code = kTransportConnectFailed;
      return Start::kFailed;
  }
}

}  // namespace

std::vector<const addrinfo*> ConnectOrder(const addrinfo* list) {
  std::vector<const addrinfo*> six;
  std::vector<const addrinfo*> four;
  for (const addrinfo* entry = list; entry != nullptr; entry = platform::NextAddress(entry)) {
    const platform::AddressFamily family = platform::FamilyOf(entry);
    if (family == platform::AddressFamily::kIPv6) six.push_back(entry);
    if (family == platform::AddressFamily::kIPv4) four.push_back(entry);
  }
  std::vector<const addrinfo*> order;
  for (size_t i = 0; i < std::max(six.size(), four.size()); ++i) {
    if (i < six.size()) order.push_back(six[i]);
    if (i < four.size()) order.push_back(four[i]);
  }
  return order;
}

int RaceConnect(platform::Env* env, const addrinfo* list, uint32_t ioTimeoutMs,
                const CQuitDeadline* quitDeadline, platform::SocketHandle* connected) {
  const std::vector<const addrinfo*> order = ConnectOrder(list);
  PendingConnects pending(env);
  size_t next = 0;
  int furthest = order.empty() ? kTransportSocketFailed : 0;
  uint32_t elapsedMs = 0;
  uint32_t sinceStartMs = 0;
  for (;;) {
    // One more connect when none is in flight or the last one is slow.
    while (next < order.size() && (pending.empty() || sinceStartMs >= kConnectAttemptDelayMs)) {
      platform::SocketHandle socket = platform::kInvalidSocket;
      int code = 0;
      const Start started = BeginConnect(env, order[next++], &socket, &code);
      if (started == Start::kConnected) {
        *connected = socket;
        return kTransportOk;
      }
      if (started == Start::kFailed) {
        furthest = std::max(furthest, code);
        continue;
      }
      pending.Add(socket);
      sinceStartMs = 0;
    }
    if (pending.empty()) return furthest;
    if (elapsedMs >= ioTimeoutMs) return kTransportConnectTimeout;
    uint32_t waitMs = ioTimeoutMs - elapsedMs;
    if (next < order.size()) waitMs = std::min(waitMs, kConnectAttemptDelayMs - sinceStartMs);
    if (quitDeadline != nullptr) {
      const uint32_t remaining = quitDeadline->RemainingMs();
      if (remaining == 0) return kTransportQuitDeadline;
      waitMs = std::min({waitMs, kQuitCheckSliceMs, remaining});
    }
    const uint32_t before = env->TickCount();
    size_t which = 0;
    const int ended = pending.Wait(waitMs, &which);
    // A wait that ran out has waited its whole length; one that ended early
    // has waited what the clock says, at most that.
    const uint32_t spentMs =
        ended == 0 ? waitMs : std::min(waitMs, ElapsedMs(before, env->TickCount()));
    elapsedMs += spentMs;
    sinceStartMs += spentMs;
    if (ended > 0) {
      *connected = pending.Take(which);
      return kTransportOk;
    }
    if (ended < 0) {
      furthest = kTransportConnectTimeout;
      if (which >= pending.size()) return furthest;
      pending.Drop(which);
      // A failed connect makes way for the next address at once.
      sinceStartMs = kConnectAttemptDelayMs;
    }
  }
}

}  // namespace reportsdk
