#include "transport/dns_resolver.h"

#include "content/decimal_text.h"

namespace reportsdk {

unsigned REPORTSDK_THREAD_CALL DnsResolverProc(void* data) {
  std::unique_ptr<_DnsThreadData> owned(static_cast<_DnsThreadData*>(data));
  try {
    if (owned->host.empty() || !owned->holder) return 0;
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
