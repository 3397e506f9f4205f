#include "transport/endpoint_failure.h"

#include "transport/transport_result.h"

namespace reportsdk {

bool IsEndpointFailure(int code, uint32_t status) {
  if (code == kTransportHttpStatus) {
    return status == 408 || status == 429 || (status >= 500 && status <= 599);
  }
  if (code >= kTransportNoSockets && code <= kTransportReceiveTimeout) return true;
  // A proxy that wants credentials, refuses the tunnel or cannot reach the
  // collector, or settings that sent the attempt direct, fail every report
  // alike.
  return code >= kTransportTlsHandshakeFailed && code <= kTransportProxyUnreadable;
}

}  // namespace reportsdk
