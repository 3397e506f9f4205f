#include "transport/dns_resolver.h"

#include "content/decimal_text.h"

namespace reportsdk {
namespace {

// One start-up and clean-up pair of the socket layer (WSAStartup and
// WSACleanup), for as long as the object lives.
class SocketLayerUse {
 public:
  explicit SocketLayerUse(platform::Env* env) : env_(env), started_(env->SocketStartup() == 0) {}
  ~SocketLayerUse() {
    if (started_) env_->SocketCleanup();
  }
  SocketLayerUse(const SocketLayerUse&) = delete;
  SocketLayerUse& operator=(const SocketLayerUse&) = delete;
  bool started() const { return started_; }

 private:
  platform::Env* const env_;
  const bool started_;
};

}  // namespace

unsigned REPORTSDK_THREAD_CALL DnsResolverProc(void* data) {
  std::unique_ptr<_DnsThreadData> owned(static_cast<_DnsThreadData*>(data));
  // The thread's own socket-layer reference: the connection that started it
  // may be gone, and with the last connection's clean-up the socket layer,
  // before the lookup ends.
  const SocketLayerUse sockets(owned->env);
  try {
    if (!sockets.started() || owned->host.empty() || !owned->holder) return 0;
    owned->holder->Reset(nullptr);
    addrinfo* list = nullptr;
    const std::string service = FormatUInt16(owned->port);
    if (owned->env->ResolveAddress(owned->host.c_str(), service.c_str(), &list) != 0) {
      if (list != nullptr) owned->env->FreeAddressList(list);
      return 0;
    }
    if (list != nullptr) owned->holder->Reset(list);
  } catch (...) {
    // A thread procedure ends its thread quietly; the waiting connection sees
    // no address and reports that.
  }
  return 0;
}

}  // namespace reportsdk
