#include "transport/endpoint_failure.h"

#include "transport/transport_result.h"

namespace reportsdk {

bool IsEndpointFailure(int code, uint32_t status) {
  if (code == kTransportHttpStatus) {
    return status == 408 || status == 429 || (status >= 500 && status <= 599);
  }
  if (code >= kTransportNoSockets && code <= kTransportReceiveTimeout) return true;
  return code >= kTransportTlsHandshakeFailed && code <= kTransportTlsPinMismatch;
}

}  // namespace reportsdk
