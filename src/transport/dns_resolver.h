#pragma once
// Name lookup on a resolver thread of its own, so that a slow lookup cannot
// hold the worker longer than its bounded wait.

#include <cstdint>
#include <memory>
#include <string>

#include "platform/env.h"
#include "platform/raw_thread.h"
#include "transport/addr_info_holder.h"

namespace reportsdk {

// What the resolver thread works on. Created by the connection, owned and
// freed by the thread from the moment it starts.
struct _DnsThreadData {
  std::string host;
  uint16_t port;
  std::shared_ptr<CAddrInfoHolder> holder;
  platform::Env* env;  // outlives every thread
};

// Looks data->host up and stores the list in the holder (nothing on failure),
// holding a socket-layer start-up of its own for the whole lookup. Takes
// ownership of the _DnsThreadData. Always returns 0.
unsigned REPORTSDK_THREAD_CALL DnsResolverProc(void* data);

}  // namespace reportsdk
