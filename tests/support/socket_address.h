#pragma once
// Socket addresses from address texts, for both backends of the test socket
// shim. Include after the system's socket headers (<ws2tcpip.h>, or
// <arpa/inet.h> and <netinet/in.h>), which declare what these use.

#include <cstdint>
#include <string>

namespace reportsdk {
namespace test_support {

// address as a socket address of its family (a ':' makes it IPv6), with its
// size in *length (socklen_t, or int on Windows).
template <typename Length>
bool FillAddress(const std::string& address, uint16_t port, sockaddr_storage* storage,
                 Length* length) {
  *storage = sockaddr_storage{};
  if (address.find(':') != std::string::npos) {
    auto* six = reinterpret_cast<sockaddr_in6*>(storage);
    six->sin6_family = AF_INET6;
    six->sin6_port = htons(port);
    *length = sizeof(*six);
    return inet_pton(AF_INET6, address.c_str(), &six->sin6_addr) == 1;
  }
  auto* four = reinterpret_cast<sockaddr_in*>(storage);
  four->sin_family = AF_INET;
  four->sin_port = htons(port);
  *length = sizeof(*four);
  return inet_pton(AF_INET, address.c_str(), &four->sin_addr) == 1;
}

inline uint16_t PortOf(const sockaddr_storage& storage) {
  return ntohs(storage.ss_family == AF_INET6
                   ? reinterpret_cast<const sockaddr_in6&>(storage).sin6_port
                   : reinterpret_cast<const sockaddr_in&>(storage).sin_port);
}

}  // namespace test_support
}  // namespace reportsdk
