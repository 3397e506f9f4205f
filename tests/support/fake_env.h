#pragma once
// The tests' one fake environment: the real backend, except for what a test
// sets. It scripts the clocks, the GUIDs, the application-data folders and
// the name lookups; injects failures into chosen calls (thread starts, file
// kinds, the socket layer, lookups, connects, sends and receives); holds
// threads at gates; and counts what the code under test used. Every knob may
// be changed by the test thread while workers read it.

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "platform/env.h"
#include "support/gate.h"

namespace reportsdk {
namespace testing {

// A value a call answers instead of the real backend's while it is set. Any
// thread reads it; its mutex guards the value.
template <typename T>
class Knob {
 public:
  Knob() = default;
  Knob(const Knob&) = delete;
  Knob& operator=(const Knob&) = delete;

  Knob& operator=(T value) {
    std::lock_guard<std::mutex> lock(mutex_);
    value_ = std::move(value);
    return *this;
  }
  // Moves a set value on; an unset one stays unset.
  Knob& operator+=(T delta) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (value_) *value_ += delta;
    return *this;
  }
  void reset() {
    std::lock_guard<std::mutex> lock(mutex_);
    value_.reset();
  }
  std::optional<T> get() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return value_;
  }

 private:
  mutable std::mutex mutex_;
  std::optional<T> value_;
};

class FakeEnv : public platform::EnvWrapper {
 public:
  // What the clocks show in a fake made for workers, until a test moves them:
  // calendar seconds, and the stamp "2024/03/05 07:08:09.010" on every log
  // line. kLocalTimeMs is that stamp in milliseconds since 1970.
  static constexpr int64_t kStartTime = 1700000000;
  static constexpr platform::LocalTime kLocalTime{2024, 3, 5, 7, 8, 9, 10};
  static constexpr int64_t kLocalTimeMs = 1709622489010;
  // A tick count a test that moves the tick itself may start from.
  static constexpr uint32_t kStartTick = 100000;
  // The code a failed thread start gives (ERROR_NOT_ENOUGH_MEMORY).
  static constexpr uint32_t kErrorNotEnoughMemory = 8;

  // Everything as the real backend answers it.
  FakeEnv();
  // For code whose worker threads run: the calendar clock at kStartTime, the
  // local clock at kLocalTime, the system clock following the calendar one
  // (and the local offset keeping the stamp), counting GUIDs, and every
  // profile folder at appDataFolder.
  explicit FakeEnv(std::string appDataFolder);
  // Waits for WaitForLookupsToEnd, since a resolver thread that outlived its
  // connection still uses this object. A derived fake that resolver threads
  // may outlive its user calls that itself first, in its own destructor or
  // its owner's: once this one runs, the object is no longer the derived one.
  ~FakeEnv() override;
  // Releases held lookups and waits (at most timeoutMs, scaled) until no
  // lookup runs and every address list handed out has been freed.
  bool WaitForLookupsToEnd(uint32_t timeoutMs = 10000);

  // Clocks. Unset: the real one.
  Knob<int64_t> calendarTime;
  Knob<platform::LocalTime> localTime;
  Knob<int64_t> systemTimeMs;   // unset in a worker fake: calendarTime * 1000
  Knob<int64_t> localOffsetMs;  // unset in a worker fake: kLocalTimeMs - SystemTimeMs()
  Knob<uint32_t> tickCount;     // moved on by the advances below when set

  // GUIDs: when counting, the n-th made has data1 = n and all else zero.
  std::atomic<bool> countingGuids{false};
  uint32_t guidsMade() const { return guidsMade_.load(); }

  // Profile folders. Set: AppDataFolder answers it (an empty text included).
  // Unset with noAppData: AppDataFolder fails. LocalAppDataFolder unset
  // answers as AppDataFolder does whenever either is scripted, so that one
  // scratch folder holds all a test's files.
  Knob<std::string> appDataFolder;
  Knob<std::string> localAppDataFolder;
  std::atomic<bool> noAppData{false};

  // Proxy settings: set, the environment's (none in tests) also in a Windows
  // build, since a WinHTTP lookup would be one more thread than a test
  // counts. Set in a worker fake.
  std::atomic<bool> environmentProxy{false};

  // Thread starts: the next that many fail as a thread limit makes them fail.
  std::atomic<int> failingThreadStarts{0};
  std::atomic<int> threadStartsTried{0};
  // File kinds: the next that many queries throw.
  std::atomic<int> throwingFileKinds{0};

  // Lookups. A host of resolveAs is looked up as the address text it maps
  // to; with redirectPort non-zero every lookup answers 127.0.0.1 on that
  // port. Then the real lookup, after which resolveResult (non-zero) fails
  // it, resolveKeepsList false drops its list, and the tick count moves on
  // resolveAdvanceMs.
  void ResolveAs(const std::string& host, const std::string& address);
  std::atomic<uint16_t> redirectPort{0};
  std::atomic<int> resolveResult{0};
  std::atomic<bool> resolveKeepsList{true};
  std::atomic<uint32_t> resolveAdvanceMs{0};
  // Holds every lookup (given a host, every lookup of that host) until
  // ReleaseLookups.
  void HoldLookups(const std::string& host = std::string());
  void ReleaseLookups();
  // Waits until count lookups in all have been held.
  bool WaitForHeldLookups(size_t count, uint32_t timeoutMs);
  // Waits until count lists that lookups handed out have been freed.
  bool WaitForFreedLists(size_t count, uint32_t timeoutMs);
  // Lists handed out and not yet freed.
  size_t LiveLists();
  // The threads that looked names up, in order.
  std::vector<std::thread::id> LookupThreads();

  // The socket layer: a non-zero startupResult fails every start-up.
  std::atomic<int> startupResult{0};
  int socketStartups() const { return socketStartups_.load(); }
  int socketCleanups() const { return socketCleanups_.load(); }
  // Start-ups not yet cleaned up: each connection holds one, and so does a
  // resolver thread while it runs.
  int socketLayerUsers() const { return socketStartups_.load() - socketCleanups_.load(); }
  size_t OpenSocketCount();

  // Connections: socket creation fails (after passing socketGate), the
  // socket cannot be made non-blocking, connect fails at once with
  // connectError, or goes pending and never completes.
  std::atomic<bool> failSockets{false};
  std::atomic<bool> nonBlockingFails{false};
  std::atomic<int> connectError{0};
  std::atomic<bool> connectStalls{false};

  // Transfer. Sends pass sendGate, then the next throwingSends throw.
  std::atomic<int> throwingSends{0};
  std::atomic<int> sendLimit{0};         // non-zero: at most this many bytes per send
  std::atomic<uint32_t> sendAdvanceMs{0};  // each send appears to take this long
  std::atomic<int> sendResult{1};        // 1: real; 0: report 0 bytes; 2: one byte too many
  std::atomic<int> sendError{0};         // non-zero: send fails with this error
  std::atomic<int> receiveLimit{0};      // non-zero: at most this many bytes per recv
  std::atomic<uint32_t> receiveAdvanceMs{0};
  std::atomic<int> receiveError{0};      // non-zero: recv fails with this error
  std::atomic<bool> receiveOvercounts{false};  // report more bytes than the buffer holds
  int sends() const { return sends_.load(); }
  int receives() const { return receives_.load(); }

  Gate socketGate;  // passed by every socket creation
  Gate sendGate;    // passed by every send
  Gate clockGate;   // passed by every calendar-time read
  Gate appendGate;  // passed by every log write

  platform::ThreadHandle StartThread(platform::ThreadProc proc, void* argument,
                                     uint32_t* threadId, uint32_t* error) override;
  uint32_t TickCount() override;
  int64_t CalendarTime() override;
  platform::LocalTime LocalNow() override;
  int64_t SystemTimeMs() override;
  int64_t LocalOffsetMs() override;
  void CreateGuid(platform::Guid* guid) override;
  bool AppDataFolder(std::string* path) override;
  bool LocalAppDataFolder(std::string* path) override;
  platform::ProxySource SystemProxySource() override;
  platform::FileKind GetFileKind(const std::string& path) override;
  bool AppendToStreamFile(std::FILE* stream, const char* bytes, size_t length) override;
  int SocketStartup() override;
  void SocketCleanup() override;
  int ResolveAddress(const char* host, const char* service, addrinfo** result) override;
  void FreeAddressList(addrinfo* list) override;
  platform::SocketHandle OpenSocket(const addrinfo* entry) override;
  int SetNonBlocking(platform::SocketHandle socket) override;
  int ConnectSocket(platform::SocketHandle socket, const addrinfo* entry) override;
  int WaitConnected(platform::SocketHandle socket, uint32_t timeoutMs) override;
  int Send(platform::SocketHandle socket, const char* data, int length) override;
  int Receive(platform::SocketHandle socket, char* buffer, int length) override;
  // An injected error is reported once; afterwards the real one again.
  int LastSocketError() override;
  void CloseSocket(platform::SocketHandle socket) override;

 private:
  // Takes one of a budget of injected failures: true when one was left.
  static bool TakeOne(std::atomic<int>& budget);
  // length, cut to limit when limit is not 0.
  static int AtMost(int length, int limit);
  // One send or receive: counted in calls, moving a set tick count on by
  // advanceMs, and failing (true) when error holds an injected code.
  bool FailsTransfer(std::atomic<int>& calls, const std::atomic<uint32_t>& advanceMs,
                     const std::atomic<int>& error);

  // A worker fake's system clock follows its calendar clock.
  const bool clocksFollowCalendar_ = false;
  std::atomic<uint32_t> guidsMade_{0};
  std::atomic<int> socketStartups_{0};
  std::atomic<int> socketCleanups_{0};
  std::atomic<int> sends_{0};
  std::atomic<int> receives_{0};
  std::atomic<int> lastError_{0};
  // Guards everything below. Every notify happens under it, so that nothing
  // touches this object once the destructor has seen the lookups end.
  std::mutex mutex_;
  std::condition_variable changed_;
  std::map<std::string, std::string> resolveAs_;
  bool lookupsHeld_ = false;
  std::string heldHost_;  // empty: every host
  size_t heldLookups_ = 0;
  size_t runningLookups_ = 0;
  std::vector<addrinfo*> liveLists_;
  size_t freedLists_ = 0;
  std::vector<std::thread::id> lookupThreads_;
  std::set<platform::SocketHandle> openSockets_;
};

// The text of the n-th counting GUID.
std::string CountingGuidText(uint32_t n);

}  // namespace testing
}  // namespace reportsdk
