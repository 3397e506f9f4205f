/*
 * Opens a loopback TCP listener whose descriptor is its only state, negative after any failed
 * setup step.
 */
#include "silent_collector.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace reportsdk {
namespace bench {

SilentCollector::SilentCollector(uint16_t port) {
  socket_ = socket(AF_INET, SOCK_STREAM, 0);
  if (socket_ < 0) return;
  const int reuse = 1;
  // Without this, bind can fail while an earlier run's connections linger in TIME_WAIT.
  setsockopt(socket_, SOL_SOCKET, SO_REUSEADDR, &reuse, sizeof reuse);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (bind(socket_, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
      listen(socket_, SOMAXCONN) != 0) {
    Close();
  }
}

SilentCollector::~SilentCollector() { Close(); }

void SilentCollector::Close() {
  if (socket_ < 0) return;
  close(socket_);
  // Keeps the destructor from closing a reused descriptor number after an explicit Close.
  socket_ = -1;
}

}  // namespace bench
}  // namespace reportsdk
