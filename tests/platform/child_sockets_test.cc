// A forked child closes the sockets the library had open in its parent, so
// that a connection ends for its peer when the parent closes it, not when
// the last child that inherited it exits.

#include <arpa/inet.h>
#include <dirent.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

#include <gtest/gtest.h>

#include "platform/env.h"
#include "support/test_socket.h"

namespace reportsdk {
namespace platform {
namespace {

using test_support::RawSocket;

// How many descriptors of this process are connected to 127.0.0.1:port.
int ConnectionsTo(uint16_t port) {
  int found = 0;
  DIR* folder = opendir("/proc/self/fd");
  if (folder == nullptr) return -1;
  while (const dirent* entry = readdir(folder)) {
    if (entry->d_name[0] < '0' || entry->d_name[0] > '9') continue;
    sockaddr_in peer{};
    socklen_t length = sizeof peer;
    if (getpeername(std::atoi(entry->d_name), reinterpret_cast<sockaddr*>(&peer), &length) == 0 &&
        peer.sin_family == AF_INET && ntohs(peer.sin_port) == port) {
      ++found;
    }
  }
  closedir(folder);
  return found;
}

TEST(ChildSocketsTest, ConnectionEndsForItsPeerWhenTheParentClosesItWhileAChildLives) {
  Env* env = Env::Default();
  uint16_t port = 0;
  const RawSocket listener = test_support::OpenListener("127.0.0.1", 0, &port);
  ASSERT_NE(listener, test_support::kNoSocket);
  addrinfo* list = nullptr;
  ASSERT_EQ(env->ResolveAddress("127.0.0.1", std::to_string(port).c_str(), &list), 0);
  const SocketHandle socket = env->OpenSocket(list);
  ASSERT_NE(socket, kInvalidSocket);
  ASSERT_EQ(env->ConnectSocket(socket, list), 0);
  env->FreeAddressList(list);
  const RawSocket peer = test_support::AcceptConnection(listener);
  ASSERT_NE(peer, test_support::kNoSocket);
  ASSERT_EQ(ConnectionsTo(port), 1);

  // The child reports what it holds through its exit code, and lives until
  // the parent lets it go.
  int release[2];
  ASSERT_EQ(pipe(release), 0);
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    close(release[1]);
    const int held = ConnectionsTo(port);
    char ignored;
    while (read(release[0], &ignored, 1) > 0) {
    }
    _exit(held);
  }
  close(release[0]);

  // The parent's connection still carries bytes, and its close reaches the
  // peer while the child still runs.
  ASSERT_EQ(env->Send(socket, "ping", 4), 4);
  char buffer[8];
  ASSERT_EQ(test_support::WaitSocketReadable(peer, 10000), 1);
  EXPECT_EQ(test_support::ReceiveSome(peer, buffer, sizeof buffer), 4);
  env->CloseSocket(socket);
  const bool peerSawTheEnd = test_support::WaitSocketReadable(peer, 10000) == 1 &&
                             test_support::ReceiveSome(peer, buffer, sizeof buffer) == 0;

  close(release[1]);
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0) << "descriptors of the parent's connection in the child";
  EXPECT_TRUE(peerSawTheEnd) << "the connection stayed open while the child lived";
  test_support::CloseRawSocket(peer);
  test_support::CloseRawSocket(listener);
}

}  // namespace
}  // namespace platform
}  // namespace reportsdk
