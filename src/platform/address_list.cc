/*
 * Reads an address entry's family and successor here, where the system's addrinfo is defined, so
 * that callers can walk a list knowing just the forward declaration.
 */
#include "platform/address_list.h"

#if defined(_WIN32)
#include "platform/win32/windows_boot.h"

#include <ws2tcpip.h>
#else
#include <netdb.h>
#include <sys/socket.h>
#endif

namespace reportsdk {
namespace platform {

AddressFamily FamilyOf(const addrinfo* entry) {
  switch (entry->ai_family) {
    case AF_INET:
      return AddressFamily::kIPv4;
    case AF_INET6:
      return AddressFamily::kIPv6;
    default:
      return AddressFamily::kOther;
  }
}

const addrinfo* NextAddress(const addrinfo* entry) { return entry->ai_next; }

}  // namespace platform
}  // namespace reportsdk
