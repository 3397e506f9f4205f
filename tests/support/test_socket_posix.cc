/*
 * Gives tests blocking stream sockets on POSIX, passed around as RawSocket values with kNoSocket
 * standing for failure. Listening sockets and merely bound ones come from one routine that binds
 * and reports the port really obtained, while clients build the address the same way and connect.
 * Waits, sends and receives that a signal interrupts are started again. The caller owns each
 * socket it gets and ends it with CloseRawSocket.
 */
#include <arpa/inet.h>
#include <cerrno>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include "support/socket_address.h"
#include "support/test_socket.h"

namespace reportsdk {
namespace test_support {
namespace {

int FdOf(RawSocket socket) { return static_cast<int>(socket); }

// A negative backlog binds without listening. Port 0 lets the system choose a port, and boundPort
// is written only on success.
RawSocket OpenBound(const std::string& address, uint16_t port, int backlog,
                    uint16_t* boundPort) {
  sockaddr_storage local;
  socklen_t length;
  if (!FillAddress(address, port, &local, &length)) return kNoSocket;
  const int fd = socket(local.ss_family, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return kNoSocket;
  // A fixed port must be reusable right after an earlier test let go of it.
  const int reuse = 1;
  setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &reuse, sizeof(reuse));
  // The chain stops at the first failure, so listen needs a successful bind. getsockname then
  // overwrites local, which is how a port chosen by the system becomes known.
  if (bind(fd, reinterpret_cast<sockaddr*>(&local), length) != 0 ||
      (backlog >= 0 && listen(fd, backlog) != 0) ||
      getsockname(fd, reinterpret_cast<sockaddr*>(&local), &length) != 0) {
    close(fd);
    return kNoSocket;
  }
  *boundPort = PortOf(local);
  return static_cast<RawSocket>(fd);
}

}  // namespace

RawSocket OpenListener(const std::string& address, uint16_t port, uint16_t* boundPort,
                       int backlog) {
  return OpenBound(address, port, backlog, boundPort);
}

RawSocket OpenBoundSocket(const std::string& address, uint16_t* boundPort) {
  return OpenBound(address, 0, -1, boundPort);
}

// Gives 1 when a read would not block, 0 on timeout and a negative value on error.
int WaitSocketReadable(RawSocket socket, uint32_t timeoutMs) {
  pollfd entry{FdOf(socket), POLLIN, 0};
  int ready;
  do {
    ready = poll(&entry, 1, static_cast<int>(timeoutMs));
  } while (ready < 0 && errno == EINTR);
  return ready;
}

RawSocket AcceptConnection(RawSocket listener) {
  const int fd = accept4(FdOf(listener), nullptr, nullptr, SOCK_CLOEXEC);
  if (fd < 0) return kNoSocket;
  // A peer that stops reading must not hold a sending test thread forever.
  timeval limit{kSendLimitMs / 1000, 0};
  // With this limit a send that can move nothing fails, and SendAll returns false.
  setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof(limit));
  return static_cast<RawSocket>(fd);
}

RawSocket ConnectTo(const std::string& address, uint16_t port) {
  sockaddr_storage remote;
  socklen_t length;
  if (!FillAddress(address, port, &remote, &length)) return kNoSocket;
  const int fd = socket(remote.ss_family, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return kNoSocket;
  if (connect(fd, reinterpret_cast<sockaddr*>(&remote), length) != 0) {
    close(fd);
    return kNoSocket;
  }
  return static_cast<RawSocket>(fd);
}

bool SendAll(RawSocket socket, const char* data, size_t length) {
  while (length > 0) {
    // send may take only part of the data, hence the loop. MSG_NOSIGNAL turns a closed peer into
    // an error; otherwise SIGPIPE would by default end the test process.
    const ssize_t sent = send(FdOf(socket), data, length, MSG_NOSIGNAL);
    if (sent < 0 && errno == EINTR) continue;
    if (sent <= 0) return false;
    data += sent;
    length -= static_cast<size_t>(sent);
  }
  return true;
}

// One read, possibly shorter than length; 0 means the peer has closed its sending side.
int ReceiveSome(RawSocket socket, char* buffer, int length) {
  ssize_t received;
  do {
    received = recv(FdOf(socket), buffer, static_cast<size_t>(length), 0);
  } while (received < 0 && errno == EINTR);
  return static_cast<int>(received);
}

void CloseRawSocket(RawSocket socket) {
  if (socket != kNoSocket) close(FdOf(socket));
}

}  // namespace test_support
}  // namespace reportsdk
