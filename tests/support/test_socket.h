#pragma once
// Blocking loopback sockets for test peers: listen, accept, send, receive,
// and a plain connect for tests that drive a protocol by hand. The product's
// platform layer only connects without blocking, so tests that need the other
// side bring this small shim, one file per backend.

#include <cstddef>
#include <cstdint>
#include <string>

namespace reportsdk {
namespace test_support {

using RawSocket = std::uintptr_t;
constexpr RawSocket kNoSocket = ~RawSocket(0);

// Addresses are dotted IPv4 or IPv6 texts (without brackets).
// A TCP socket listening on address:port (port 0 picks a free one) with the
// given backlog, with the bound port in *boundPort. kNoSocket when it cannot
// be opened.
RawSocket OpenListener(const std::string& address, uint16_t port, uint16_t* boundPort,
                       int backlog = 16);
// A TCP socket bound to a free port on address but not listening, so that
// connections to that port are refused for as long as it stays open.
RawSocket OpenBoundSocket(const std::string& address, uint16_t* boundPort);
// 1 when the socket is readable (data, a close or a pending connection),
// 0 when the time ran out, -1 on error.
int WaitSocketReadable(RawSocket socket, uint32_t timeoutMs);
// Sends on an accepted socket give up after this long without progress.
constexpr uint32_t kSendLimitMs = 5000;
RawSocket AcceptConnection(RawSocket listener);
// A blocking connection to address:port, or kNoSocket.
RawSocket ConnectTo(const std::string& address, uint16_t port);
// Writes every byte (never raising SIGPIPE); false when the peer is gone or
// stopped reading.
bool SendAll(RawSocket socket, const char* data, size_t length);
// recv: the count, 0 when the peer closed, -1 on error.
int ReceiveSome(RawSocket socket, char* buffer, int length);
void CloseRawSocket(RawSocket socket);

}  // namespace test_support
}  // namespace reportsdk
