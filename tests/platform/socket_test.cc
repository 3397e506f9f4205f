#include <string>

#include <gtest/gtest.h>

#include "platform/env.h"
#include "platform/raw_thread.h"
#include "support/test_socket.h"

namespace reportsdk {
namespace platform {
namespace {

constexpr uint32_t kLongWaitMs = 5000;
// A refused connect takes the whole wait on Windows; keep it short.
constexpr uint32_t kRefusedWaitMs = 300;

class SocketTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(env_->SocketStartup(), 0);
    listener_ = test_support::OpenListener("127.0.0.1", 0, &listenerPort_);
    ASSERT_NE(listener_, test_support::kNoSocket);
  }
  void TearDown() override {
    for (SocketHandle socket : {client_, server_}) env_->CloseSocket(socket);
    CloseListener();
    env_->SocketCleanup();
  }

  // Stops listening, so that connects to listenerPort_ are refused.
  void CloseListener() {
    test_support::CloseRawSocket(listener_);
    listener_ = test_support::kNoSocket;
  }

  // Starts a non-blocking connect of client_ to 127.0.0.1:port, the way the
  // transport does it.
  void StartConnect(uint16_t port) {
    addrinfo* list = nullptr;
    ASSERT_EQ(env_->ResolveAddress("127.0.0.1", std::to_string(port).c_str(), &list), 0);
    ASSERT_NE(list, nullptr);
    client_ = env_->OpenSocket(list);
    ASSERT_NE(client_, kInvalidSocket);
    EXPECT_EQ(env_->SetNonBlocking(client_), 0);
    EXPECT_EQ(env_->SetNoDelay(client_), 0);
    if (env_->ConnectSocket(client_, list) != 0) {
      EXPECT_EQ(env_->LastSocketError(), kWsaEWouldBlock);
    }
    env_->FreeAddressList(list);
  }

  // A connected pair: client_ non-blocking, server_ blocking.
  void Connect() {
    ASSERT_NO_FATAL_FAILURE(StartConnect(listenerPort_));
    ASSERT_EQ(env_->WaitConnected(client_, kLongWaitMs), 1);
    // The shim's sockets are the platform's own handles, closed by Env.
    server_ = test_support::AcceptConnection(listener_);
    ASSERT_NE(server_, kInvalidSocket);
  }

  Env* env_ = Env::Default();
  test_support::RawSocket listener_ = test_support::kNoSocket;
  uint16_t listenerPort_ = 0;
  SocketHandle client_ = kInvalidSocket;
  SocketHandle server_ = kInvalidSocket;
};

TEST_F(SocketTest, ConnectToAListenerSucceeds) {
  ASSERT_NO_FATAL_FAILURE(Connect());
  EXPECT_EQ(env_->WaitWritable(client_, kLongWaitMs), 1);
}

TEST_F(SocketTest, RefusedConnectIsNeverConnected) {
  const uint16_t closedPort = listenerPort_;
  CloseListener();
  ASSERT_NO_FATAL_FAILURE(StartConnect(closedPort));
  // Failed (POSIX learns of the refusal) or timed out (Windows never does).
  EXPECT_LE(env_->WaitConnected(client_, kRefusedWaitMs), 0);
}

TEST_F(SocketTest, SendAndReceiveRoundTrip) {
  ASSERT_NO_FATAL_FAILURE(Connect());
  const std::string request = "GET /c.gif HTTP/1.1\r\n\r\n";
  ASSERT_EQ(env_->WaitWritable(client_, kLongWaitMs), 1);
  ASSERT_EQ(env_->Send(client_, request.data(), static_cast<int>(request.size())),
            static_cast<int>(request.size()));

  std::string received;
  char buffer[64];
  while (received.size() < request.size()) {
    const int count = env_->Receive(server_, buffer, sizeof(buffer));
    ASSERT_GT(count, 0);
    received.append(buffer, static_cast<size_t>(count));
  }
  EXPECT_EQ(received, request);

  const std::string response = "HTTP/1.1 200 OK\r\n";
  ASSERT_EQ(env_->Send(server_, response.data(), static_cast<int>(response.size())),
            static_cast<int>(response.size()));
  received.clear();
  while (received.size() < response.size()) {
    ASSERT_EQ(env_->WaitReadable(client_, kLongWaitMs), 1);
    const int count = env_->Receive(client_, buffer, sizeof(buffer));
    ASSERT_GT(count, 0);
    received.append(buffer, static_cast<size_t>(count));
  }
  EXPECT_EQ(received, response);
}

TEST_F(SocketTest, ReceiveWithoutDataWouldBlock) {
  ASSERT_NO_FATAL_FAILURE(Connect());
  EXPECT_EQ(env_->WaitReadable(client_, 20), 0);
  char buffer[16];
  EXPECT_EQ(env_->Receive(client_, buffer, sizeof(buffer)), -1);
  EXPECT_EQ(env_->LastSocketError(), kWsaEWouldBlock);
}

TEST_F(SocketTest, PeerThatClosedEndsTheStreamAndFailsSendsQuietly) {
  ASSERT_NO_FATAL_FAILURE(Connect());
  env_->CloseSocket(server_);
  server_ = kInvalidSocket;

  ASSERT_EQ(env_->WaitReadable(client_, kLongWaitMs), 1);
  char buffer[16];
  EXPECT_EQ(env_->Receive(client_, buffer, sizeof(buffer)), 0);

  // The first send after the close may still be accepted; the peer's reset
  // makes a later one fail. A raised SIGPIPE would end the test program here.
  const char data[] = "data";
  bool failed = false;
  for (int attempt = 0; attempt < 200 && !failed; ++attempt) {
    failed = env_->Send(client_, data, sizeof(data)) == -1;
    if (!failed) SleepMs(5);
  }
  EXPECT_TRUE(failed);
  EXPECT_NE(env_->LastSocketError(), kWsaEWouldBlock);
}

// What a readiness check and a recv together tell, asked at once, as the
// backend answers it and as a wrapper makes it of its WaitReadable and
// Receive: nothing yet, the bytes that came, the end of the stream.
TEST_F(SocketTest, ReceiveNowTellsNothingBytesAndTheEnd) {
  EnvWrapper wrapper(env_);
  for (Env* env : {env_, static_cast<Env*>(&wrapper)}) {
    SCOPED_TRACE(env == env_ ? "backend" : "wrapper");
    ASSERT_NO_FATAL_FAILURE(Connect());
    char buffer[16];
    EXPECT_EQ(env->ReceiveNow(client_, buffer, sizeof(buffer)), kNothingArrived);

    const std::string bytes = "HTTP/1.1";
    ASSERT_EQ(env_->Send(server_, bytes.data(), static_cast<int>(bytes.size())),
              static_cast<int>(bytes.size()));
    ASSERT_EQ(env_->WaitReadable(client_, kLongWaitMs), 1);
    ASSERT_EQ(env->ReceiveNow(client_, buffer, sizeof(buffer)), static_cast<int>(bytes.size()));
    EXPECT_EQ(std::string(buffer, bytes.size()), bytes);
    EXPECT_EQ(env->ReceiveNow(client_, buffer, sizeof(buffer)), kNothingArrived);

    env_->CloseSocket(server_);
    server_ = kInvalidSocket;
    ASSERT_EQ(env_->WaitReadable(client_, kLongWaitMs), 1);
    EXPECT_EQ(env->ReceiveNow(client_, buffer, sizeof(buffer)), 0);
    env_->CloseSocket(client_);
    client_ = kInvalidSocket;
  }
}

TEST_F(SocketTest, ResolveFailureLeavesNoList) {
  addrinfo* list = reinterpret_cast<addrinfo*>(this);
  EXPECT_NE(env_->ResolveAddress("127.0.0.1", "no-such-service-name", &list), 0);
  EXPECT_EQ(list, nullptr);
}

}  // namespace
}  // namespace platform
}  // namespace reportsdk
