/*
 * Gives tests blocking TCP sockets through Winsock, with SOCKET handles carried as RawSocket
 * values and kNoSocket for failure. The two routines that create sockets from nothing start
 * Winsock first; the others work on a socket that already exists and rely on that start. Binding,
 * with or without listening, goes through one routine that reports the port really obtained. The
 * caller closes what it receives with CloseRawSocket.
 */
#define WIN32_LEAN_AND_MEAN
#define NOMINMAX
#include <winsock2.h>
#include <ws2tcpip.h>

#include "support/socket_address.h"
#include "support/test_socket.h"

namespace reportsdk {
namespace test_support {
namespace {

SOCKET HandleOf(RawSocket socket) { return static_cast<SOCKET>(socket); }

// Winsock stays started for the life of the test process.
bool StartWinsock() {
  // A function-local static is initialised once even when threads race here. A failed start is
  // remembered too, so later calls fail without trying again.
  static const bool started = [] {
    WSADATA data;
    return WSAStartup(MAKEWORD(2, 2), &data) == 0;
  }();
  return started;
}

// A negative backlog leaves the socket bound but not listening, and a failure after creation
// closes the handle before returning.
RawSocket OpenBound(const std::string& address, uint16_t port, int backlog,
                    uint16_t* boundPort) {
  if (!StartWinsock()) return kNoSocket;
  sockaddr_storage local;
  int length;
  if (!FillAddress(address, port, &local, &length)) return kNoSocket;
  const SOCKET handle = socket(local.ss_family, SOCK_STREAM, IPPROTO_TCP);
  if (handle == INVALID_SOCKET) return kNoSocket;
  // length goes in as the size of the address and comes back from getsockname as the size written.
  // With port 0, local holds the chosen port only after that call.
  if (bind(handle, reinterpret_cast<sockaddr*>(&local), length) != 0 ||
      (backlog >= 0 && listen(handle, backlog) != 0) ||
      getsockname(handle, reinterpret_cast<sockaddr*>(&local), &length) != 0) {
    closesocket(handle);
    return kNoSocket;
  }
  *boundPort = PortOf(local);
  return static_cast<RawSocket>(handle);
}

}  // namespace

RawSocket OpenListener(const std::string& address, uint16_t port, uint16_t* boundPort,
                       int backlog) {
  return OpenBound(address, port, backlog, boundPort);
}

RawSocket OpenBoundSocket(const std::string& address, uint16_t* boundPort) {
  return OpenBound(address, 0, -1, boundPort);
}

// Returns 1 when readable, 0 on timeout and -1 on error.
int WaitSocketReadable(RawSocket socket, uint32_t timeoutMs) {
  fd_set readSet;
  FD_ZERO(&readSet);
  FD_SET(HandleOf(socket), &readSet);
  timeval wait;
  // timeval wants seconds and microseconds apart: 2500 ms becomes 2 s and 500000 us.
  wait.tv_sec = static_cast<long>(timeoutMs / 1000);
  wait.tv_usec = static_cast<long>((timeoutMs % 1000) * 1000);
  // Winsock ignores the first argument of select, so 0 will do.
  const int ready = select(0, &readSet, nullptr, nullptr, &wait);
  return ready == SOCKET_ERROR ? -1 : ready;
}

RawSocket AcceptConnection(RawSocket listener) {
  const SOCKET handle = accept(HandleOf(listener), nullptr, nullptr);
  if (handle == INVALID_SOCKET) return kNoSocket;
  // A peer that stops reading must not hold a sending test thread forever.
  const DWORD limit = kSendLimitMs;
  // Winsock takes this limit as a DWORD in milliseconds, not as a timeval.
  setsockopt(handle, SOL_SOCKET, SO_SNDTIMEO, reinterpret_cast<const char*>(&limit),
             sizeof(limit));
  return static_cast<RawSocket>(handle);
}

RawSocket ConnectTo(const std::string& address, uint16_t port) {
  if (!StartWinsock()) return kNoSocket;
  sockaddr_storage remote;
  int length;
  if (!FillAddress(address, port, &remote, &length)) return kNoSocket;
  const SOCKET handle = socket(remote.ss_family, SOCK_STREAM, IPPROTO_TCP);
  if (handle == INVALID_SOCKET) return kNoSocket;
  if (connect(handle, reinterpret_cast<sockaddr*>(&remote), length) != 0) {
    closesocket(handle);
    return kNoSocket;
  }
  return static_cast<RawSocket>(handle);
}

bool SendAll(RawSocket socket, const char* data, size_t length) {
  while (length > 0) {
    // send takes an int length, so the data goes out in bounded parts: 150000 bytes are offered as
    // 65536, 65536 and 18928 if each send takes its whole part.
    const int part = length > 65536 ? 65536 : static_cast<int>(length);
    const int sent = send(HandleOf(socket), data, part, 0);
    if (sent <= 0) return false;
    data += sent;
    length -= static_cast<size_t>(sent);
  }
  return true;
}

// 0 means the peer closed the connection in order; errors become -1.
int ReceiveSome(RawSocket socket, char* buffer, int length) {
  const int received = recv(HandleOf(socket), buffer, length, 0);
  return received == SOCKET_ERROR ? -1 : received;
}

void CloseRawSocket(RawSocket socket) {
  if (socket != kNoSocket) closesocket(HandleOf(socket));
}

}  // namespace test_support
}  // namespace reportsdk
