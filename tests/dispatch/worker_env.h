#pragma once
// An Env for tests in which worker threads run: a clock, GUIDs, a log folder
// and a peer that the test controls, and faults and holds it can switch on.
// Every knob may be changed by the test thread while workers read it.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <mutex>
#include <set>
#include <stdexcept>
#include <string>
#include <utility>

#include "platform/env.h"
#include "support/test_time.h"

namespace reportsdk {
namespace test_support {

// Holds every thread that reaches it while it is closed, until the test
// opens it. Opens itself when destroyed, so no thread stays held.
class Gate {
 public:
  Gate() = default;
  ~Gate() { Open(); }
  Gate(const Gate&) = delete;
  Gate& operator=(const Gate&) = delete;

  void Close() { CloseAfter(0); }
  // Lets that many more threads through, then closes.
  void CloseAfter(size_t passes) {
    std::lock_guard<std::mutex> lock(mutex_);
    passesLeft_ = passes;
    closed_ = passes == 0;
  }
  void Open() {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      closed_ = false;
      passesLeft_ = 0;
    }
    changed_.notify_all();
  }
  void Pass() {
    std::unique_lock<std::mutex> lock(mutex_);
    if (passesLeft_ > 0 && --passesLeft_ == 0) {
      closed_ = true;
      return;
    }
    if (!closed_) return;
    ++held_;
    changed_.notify_all();
    changed_.wait(lock, [&] { return !closed_; });
  }
  // Waits until count threads in all have been held here.
  bool WaitForHeld(size_t count, uint32_t timeoutMs = 20000) {
    std::unique_lock<std::mutex> lock(mutex_);
    return changed_.wait_for(lock, std::chrono::milliseconds(testing::ScaledMs(timeoutMs)),
                             [&] { return held_ >= count; });
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  bool closed_ = false;
  size_t passesLeft_ = 0;
  size_t held_ = 0;
};

class WorkerEnv : public platform::EnvWrapper {
 public:
  // Calendar seconds that the clock shows until a test moves it.
  static constexpr int64_t kStartTime = 1700000000;
  // Every log line carries the stamp "2024/03/05 07:08:09.010".
  static constexpr platform::LocalTime kLocalTime{2024, 3, 5, 7, 8, 9, 10};
  // kLocalTime in milliseconds since 1970: the system clock and the local
  // offset give that stamp too as long as the calendar time stays put.
  static constexpr int64_t kLocalTimeMs = 1709622489010;

  explicit WorkerEnv(std::string appDataFolder)
      : EnvWrapper(platform::Env::Default()), appDataFolder_(std::move(appDataFolder)) {}

  static constexpr uint32_t kErrorNotEnoughMemory = 8;
  std::atomic<int64_t> calendarTime{kStartTime};
  // Non-zero: every lookup, whatever host it asks for, answers 127.0.0.1 on
  // this port, so that reports for any host reach a loopback peer.
  std::atomic<uint16_t> redirectPort{0};
  // Socket creation fails (after passing socketGate): no traffic at all.
  std::atomic<bool> failSockets{false};
  // The next that many sends / file-kind queries throw.
  std::atomic<int> throwingSends{0};
  std::atomic<int> throwingFileKinds{0};
  // The next that many thread starts fail as a thread limit makes them fail.
  std::atomic<int> failingThreadStarts{0};
  std::atomic<int> threadStartsTried{0};
  Gate socketGate;  // passed by every socket creation
  Gate sendGate;    // passed by every send
  Gate clockGate;   // passed by every calendar-time read
  Gate appendGate;  // passed by every log write

  // GUIDs count up: the n-th made has data1 = n and all else zero.
  uint32_t guidsMade() const { return guidsMade_.load(); }
  int socketStartups() const { return socketStartups_.load(); }
  int socketCleanups() const { return socketCleanups_.load(); }
  // Start-ups not yet cleaned up: each connection holds one, and so does a
  // resolver thread while it runs.
  int socketLayerUsers() const { return socketStartups_.load() - socketCleanups_.load(); }
  size_t OpenSocketCount() {
    std::lock_guard<std::mutex> lock(socketsMutex_);
    return openSockets_.size();
  }

  // The environment's proxy settings (none) also in a Windows build: a
  // WinHTTP lookup would be one more thread than a test counts.
  platform::ProxySource SystemProxySource() override {
    return platform::ProxySource::kEnvironment;
  }
  int64_t CalendarTime() override {
    clockGate.Pass();
    return calendarTime.load();
  }
  platform::LocalTime LocalNow() override { return kLocalTime; }
  int64_t SystemTimeMs() override { return calendarTime.load() * 1000; }
  int64_t LocalOffsetMs() override { return kLocalTimeMs - SystemTimeMs(); }
  bool AppendToStreamFile(std::FILE* stream, const char* bytes, size_t length) override {
    appendGate.Pass();
    return EnvWrapper::AppendToStreamFile(stream, bytes, length);
  }
  void CreateGuid(platform::Guid* guid) override { guid->data1 = ++guidsMade_; }
  bool AppDataFolder(std::string* path) override {
    *path = appDataFolder_;
    return true;
  }
  bool LocalAppDataFolder(std::string* path) override { return AppDataFolder(path); }
  platform::FileKind GetFileKind(const std::string& path) override {
    if (TakeOne(throwingFileKinds)) throw std::runtime_error("file kind");
    return EnvWrapper::GetFileKind(path);
  }

  int SocketStartup() override {
    ++socketStartups_;
    return EnvWrapper::SocketStartup();
  }
  void SocketCleanup() override {
    ++socketCleanups_;
    EnvWrapper::SocketCleanup();
  }
  int ResolveAddress(const char* host, const char* service, addrinfo** result) override {
    const uint16_t port = redirectPort.load();
    if (port == 0) return EnvWrapper::ResolveAddress(host, service, result);
    return EnvWrapper::ResolveAddress("127.0.0.1", std::to_string(port).c_str(), result);
  }
  platform::SocketHandle OpenSocket(const addrinfo* entry) override {
    socketGate.Pass();
    if (failSockets.load()) return platform::kInvalidSocket;
    const platform::SocketHandle socket = EnvWrapper::OpenSocket(entry);
    if (socket != platform::kInvalidSocket) {
      std::lock_guard<std::mutex> lock(socketsMutex_);
      openSockets_.insert(socket);
    }
    return socket;
  }
  void CloseSocket(platform::SocketHandle socket) override {
    {
      std::lock_guard<std::mutex> lock(socketsMutex_);
      openSockets_.erase(socket);
    }
    EnvWrapper::CloseSocket(socket);
  }
  platform::ThreadHandle StartThread(platform::ThreadProc proc, void* argument,
                                     uint32_t* threadId, uint32_t* error) override {
    ++threadStartsTried;
    if (TakeOne(failingThreadStarts)) {
      *error = kErrorNotEnoughMemory;
      return nullptr;
    }
    return EnvWrapper::StartThread(proc, argument, threadId, error);
  }
  int Send(platform::SocketHandle socket, const char* data, int length) override {
    sendGate.Pass();
    if (TakeOne(throwingSends)) throw std::runtime_error("send");
    return EnvWrapper::Send(socket, data, length);
  }

 private:
  static bool TakeOne(std::atomic<int>& budget) {
    int left = budget.load();
    while (left > 0) {
      if (budget.compare_exchange_weak(left, left - 1)) return true;
    }
    return false;
  }

  const std::string appDataFolder_;
  std::atomic<uint32_t> guidsMade_{0};
  std::atomic<int> socketStartups_{0};
  std::atomic<int> socketCleanups_{0};
  std::mutex socketsMutex_;
  std::set<platform::SocketHandle> openSockets_;
};

}  // namespace test_support
}  // namespace reportsdk
