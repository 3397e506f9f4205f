#pragma once
// An Env over the real backend with a clock the test sets and transport
// calls that fail, stall or slow down on request. Knobs are set before the
// code under test runs; the resolver thread only reads them.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

#include "platform/env.h"

namespace reportsdk {
namespace test_support {

class FaultyEnv : public platform::EnvWrapper {
 public:
  FaultyEnv() : EnvWrapper(platform::Env::Default()) {}

  // Clock: a manual tick count, advanced by the test or by the calls below.
  std::atomic<uint32_t> tick{100000};

  // Socket layer and lookups.
  int startupResult = 0;
  std::atomic<int> socketLayerUsers{0};  // start-ups not yet cleaned up
  int resolveResult = 0;            // non-zero: fail, after a real lookup
  bool resolveKeepsList = true;     // false: drop the list the lookup made
  uint32_t resolveAdvanceMs = 0;    // the lookup appears to take this long
  // Connection.
  bool openFails = false;
  bool nonBlockingFails = false;
  int connectError = 0;             // non-zero: connect fails with this error
  bool connectStalls = false;       // connect goes pending and never completes
  // Transfer.
  int sendLimit = 0;                // non-zero: at most this many bytes per send
  uint32_t sendAdvanceMs = 0;       // each send appears to take this long
  int sendResult = 1;               // 1: real; 0: report 0 bytes; 2: report one byte too many
  int sendError = 0;                // non-zero: send fails with this error
  int receiveLimit = 0;             // non-zero: at most this many bytes per recv
  uint32_t receiveAdvanceMs = 0;
  int receiveError = 0;             // non-zero: recv fails with this error
  bool receiveOvercounts = false;   // report more bytes than the buffer holds

  // Holds every lookup until Release.
  void HoldLookups() {
    std::lock_guard<std::mutex> lock(mutex_);
    lookupsHeld_ = true;
  }
  void ReleaseLookups() {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      lookupsHeld_ = false;
    }
    changed_.notify_all();
  }
  // Waits until count lists that lookups handed out have been freed.
  bool WaitForFreedLists(size_t count, uint32_t timeoutMs) {
    std::unique_lock<std::mutex> lock(mutex_);
    return changed_.wait_for(lock, std::chrono::milliseconds(timeoutMs),
                             [&] { return freedLists_ >= count; });
  }
  // Lists handed out and not yet freed.
  size_t LiveLists() {
    std::lock_guard<std::mutex> lock(mutex_);
    return liveLists_.size();
  }
  // The threads that looked names up, in order.
  std::vector<std::thread::id> LookupThreads() {
    std::lock_guard<std::mutex> lock(mutex_);
    return lookupThreads_;
  }
  int sends() const { return sends_; }
  int receives() const { return receives_; }

  uint32_t TickCount() override { return tick.load(); }
  int SocketStartup() override {
    if (startupResult == 0) ++socketLayerUsers;
    return startupResult;
  }
  void SocketCleanup() override { --socketLayerUsers; }

  int ResolveAddress(const char* host, const char* service, addrinfo** result) override {
    {
      std::unique_lock<std::mutex> lock(mutex_);
      lookupThreads_.push_back(std::this_thread::get_id());
      changed_.wait(lock, [&] { return !lookupsHeld_; });
    }
    const int error = EnvWrapper::ResolveAddress(host, service, result);
    tick += resolveAdvanceMs;
    if (!resolveKeepsList && *result != nullptr) {
      EnvWrapper::FreeAddressList(*result);
      *result = nullptr;
    }
    if (*result != nullptr) {
      std::lock_guard<std::mutex> lock(mutex_);
      liveLists_.insert(*result);
    }
    return error != 0 ? error : resolveResult;
  }
  void FreeAddressList(addrinfo* list) override {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      freedLists_ += liveLists_.erase(list);
    }
    EnvWrapper::FreeAddressList(list);
    changed_.notify_all();
  }

  platform::SocketHandle OpenSocket(const addrinfo* entry) override {
    return openFails ? platform::kInvalidSocket : EnvWrapper::OpenSocket(entry);
  }
  int SetNonBlocking(platform::SocketHandle socket) override {
    return nonBlockingFails ? -1 : EnvWrapper::SetNonBlocking(socket);
  }
  int ConnectSocket(platform::SocketHandle socket, const addrinfo* entry) override {
    if (connectStalls) {
      lastError_ = platform::kWsaEWouldBlock;
      return -1;
    }
    if (connectError == 0) return EnvWrapper::ConnectSocket(socket, entry);
    lastError_ = connectError;
    return -1;
  }
  int WaitConnected(platform::SocketHandle socket, uint32_t timeoutMs) override {
    if (!connectStalls) return EnvWrapper::WaitConnected(socket, timeoutMs);
    std::this_thread::sleep_for(std::chrono::milliseconds(timeoutMs));
    return 0;
  }
  int Send(platform::SocketHandle socket, const char* data, int length) override {
    ++sends_;
    tick += sendAdvanceMs;
    if (sendError != 0) {
      lastError_ = sendError;
      return -1;
    }
    if (sendResult == 0) return 0;
    if (sendResult == 2) return length + 1;
    return EnvWrapper::Send(socket, data, sendLimit > 0 && length > sendLimit ? sendLimit : length);
  }
  int Receive(platform::SocketHandle socket, char* buffer, int length) override {
    ++receives_;
    tick += receiveAdvanceMs;
    if (receiveError != 0) {
      lastError_ = receiveError;
      return -1;
    }
    const int count = EnvWrapper::Receive(
        socket, buffer, receiveLimit > 0 && length > receiveLimit ? receiveLimit : length);
    return receiveOvercounts && count > 0 ? length + 1 : count;
  }
  // An injected error is reported once; afterwards the real one again.
  int LastSocketError() override {
    const int injected = lastError_;
    lastError_ = 0;
    return injected != 0 ? injected : EnvWrapper::LastSocketError();
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  bool lookupsHeld_ = false;
  std::set<addrinfo*> liveLists_;
  size_t freedLists_ = 0;
  std::vector<std::thread::id> lookupThreads_;
  std::atomic<int> sends_{0};
  std::atomic<int> receives_{0};
  int lastError_ = 0;  // used only by the thread that owns the connection
};

}  // namespace test_support
}  // namespace reportsdk
