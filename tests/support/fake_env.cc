/*
 * A platform environment for tests that passes calls to the real one unless a test has scripted
 * something else. Most overrides first look at a scripted value, a gate or a budget of failures,
 * and then fall back to EnvWrapper. Lookups, their address lists and open sockets are recorded
 * under mutex_, and changed_ wakes the tests that wait on the lookup records. Injected socket
 * errors are kept in lastError_ until LastSocketError fetches them.
 */
#include "support/fake_env.h"

#include <algorithm>
#include <chrono>
#include <stdexcept>

#include "support/test_time.h"

namespace reportsdk {
namespace testing {

FakeEnv::FakeEnv() : EnvWrapper(platform::Env::Default()) {}

// Sets up a repeatable environment: fixed calendar and local time, counted GUIDs, proxies from the
// environment and the given data folder. clocksFollowCalendar_ makes the millisecond clocks derive
// from the scripted calendar too.
FakeEnv::FakeEnv(std::string appDataFolder)
    : EnvWrapper(platform::Env::Default()), clocksFollowCalendar_(true) {
  calendarTime = kStartTime;
  localTime = kLocalTime;
  countingGuids = true;
  environmentProxy = true;
  this->appDataFolder = std::move(appDataFolder);
}

// A lookup still running on another thread uses this object's mutex and records, so destruction
// first gives it time to finish.
FakeEnv::~FakeEnv() { WaitForLookupsToEnd(); }

bool FakeEnv::WaitForLookupsToEnd(uint32_t timeoutMs) {
  std::unique_lock<std::mutex> lock(mutex_);
  // Held lookups are let go first, since they could not end otherwise. The wait then needs both no
  // running lookup and each recorded list freed.
  lookupsHeld_ = false;
  changed_.notify_all();
  return changed_.wait_for(lock, std::chrono::milliseconds(ScaledMs(timeoutMs)),
                           [&] { return runningLookups_ == 0 && liveLists_.empty(); });
}

// A limit of 0 or less means no limit: a length of 1000 with limit 100 gives 100, with limit 0 it
// stays 1000.
int FakeEnv::AtMost(int length, int limit) {
  return limit > 0 && length > limit ? limit : length;
}

bool FakeEnv::TakeOne(std::atomic<int>& budget) {
  int left = budget.load();
  while (left > 0) {
    // A failed exchange reloads left, so the loop tries again with the current value. Two threads
    // cannot take the same unit, and the budget does not drop below 0 here.
    if (budget.compare_exchange_weak(left, left - 1)) return true;
  }
  return false;
}

platform::ThreadHandle FakeEnv::StartThread(platform::ThreadProc proc, void* argument,
                                            uint32_t* threadId, uint32_t* error) {
  // Counts attempts, including those that are made to fail below.
  ++threadStartsTried;
  if (TakeOne(failingThreadStarts)) {
    *error = kErrorNotEnoughMemory;
    return nullptr;
  }
  return EnvWrapper::StartThread(proc, argument, threadId, error);
}

uint32_t FakeEnv::TickCount() { return tickCount.get().value_or(EnvWrapper::TickCount()); }

int64_t FakeEnv::CalendarTime() {
  // Passed before the scripted time is read, so a time set while a caller is in the gate is the
  // one it gets.
  clockGate.Pass();
  const std::optional<int64_t> scripted = calendarTime.get();
  return scripted ? *scripted : EnvWrapper::CalendarTime();
}

platform::LocalTime FakeEnv::LocalNow() {
  const std::optional<platform::LocalTime> scripted = localTime.get();
  return scripted ? *scripted : EnvWrapper::LocalNow();
}

// The order is the scripted milliseconds, then the scripted calendar when the clocks follow it
// (1700000000 s gives 1700000000000 ms), then the real clock.
int64_t FakeEnv::SystemTimeMs() {
  if (const std::optional<int64_t> scripted = systemTimeMs.get()) return *scripted;
  if (clocksFollowCalendar_) {
    if (const std::optional<int64_t> calendar = calendarTime.get()) return *calendar * 1000;
  }
  return EnvWrapper::SystemTimeMs();
}

int64_t FakeEnv::LocalOffsetMs() {
  if (const std::optional<int64_t> scripted = localOffsetMs.get()) return *scripted;
  // Chosen so that system time plus offset gives kLocalTimeMs: the local time stays put when a
  // test moves the calendar.
  if (clocksFollowCalendar_) return kLocalTimeMs - SystemTimeMs();
  return EnvWrapper::LocalOffsetMs();
}

void FakeEnv::CreateGuid(platform::Guid* guid) {
  // Counts every request, so calls served by the real generator also advance the number. The first
  // call gets 1.
  const uint32_t made = ++guidsMade_;
  if (!countingGuids.load()) return EnvWrapper::CreateGuid(guid);
  // Only data1 is written; the other fields stay as the caller passed them.
  guid->data1 = made;
}

bool FakeEnv::AppDataFolder(std::string* path) {
  // A scripted folder wins over noAppData, which matters only when none is set.
  if (const std::optional<std::string> scripted = appDataFolder.get()) {
    *path = *scripted;
    return true;
  }
  if (noAppData.load()) return false;
  return EnvWrapper::AppDataFolder(path);
}

bool FakeEnv::LocalAppDataFolder(std::string* path) {
  if (const std::optional<std::string> scripted = localAppDataFolder.get()) {
    *path = *scripted;
    return true;
  }
  // Without a local folder of its own, a test that scripts or removes the application data folder
  // gets the same answer here, so the real user's folder is not used.
  if (appDataFolder.get() || noAppData.load()) return AppDataFolder(path);
  return EnvWrapper::LocalAppDataFolder(path);
}

platform::ProxySource FakeEnv::SystemProxySource() {
  return environmentProxy ? platform::ProxySource::kEnvironment : EnvWrapper::SystemProxySource();
}

platform::FileKind FakeEnv::GetFileKind(const std::string& path) {
  if (TakeOne(throwingFileKinds)) throw std::runtime_error("file kind");
  return EnvWrapper::GetFileKind(path);
}

bool FakeEnv::AppendToStreamFile(std::FILE* stream, const char* bytes, size_t length) {
  appendGate.Pass();
  return EnvWrapper::AppendToStreamFile(stream, bytes, length);
}

int FakeEnv::SocketStartup() {
  // An injected result returns before the count, so socketStartups_ covers only the calls passed
  // on.
  const int injected = startupResult.load();
  if (injected != 0) return injected;
  ++socketStartups_;
  return EnvWrapper::SocketStartup();
}

void FakeEnv::SocketCleanup() {
  ++socketCleanups_;
  EnvWrapper::SocketCleanup();
}

void FakeEnv::ResolveAs(const std::string& host, const std::string& address) {
  std::lock_guard<std::mutex> lock(mutex_);
  resolveAs_[host] = address;
}

// An empty host holds every lookup. Otherwise the name is compared as the caller gave it, before
// any ResolveAs alias is applied.
void FakeEnv::HoldLookups(const std::string& host) {
  std::lock_guard<std::mutex> lock(mutex_);
  lookupsHeld_ = true;
  heldHost_ = host;
}

void FakeEnv::ReleaseLookups() {
  std::lock_guard<std::mutex> lock(mutex_);
  lookupsHeld_ = false;
  changed_.notify_all();
}

// heldLookups_ only grows, so count includes lookups that were held earlier and have since been
// released.
bool FakeEnv::WaitForHeldLookups(size_t count, uint32_t timeoutMs) {
  std::unique_lock<std::mutex> lock(mutex_);
  return changed_.wait_for(lock, std::chrono::milliseconds(ScaledMs(timeoutMs)),
                           [&] { return heldLookups_ >= count; });
}

bool FakeEnv::WaitForFreedLists(size_t count, uint32_t timeoutMs) {
  std::unique_lock<std::mutex> lock(mutex_);
  return changed_.wait_for(lock, std::chrono::milliseconds(ScaledMs(timeoutMs)),
                           [&] { return freedLists_ >= count; });
}

size_t FakeEnv::LiveLists() {
  std::lock_guard<std::mutex> lock(mutex_);
  return liveLists_.size();
}

std::vector<std::thread::id> FakeEnv::LookupThreads() {
  std::lock_guard<std::mutex> lock(mutex_);
  return lookupThreads_;
}

// Runs in three parts: under the lock it records the thread and waits while held, then it resolves
// without the lock so that other lookups can proceed, and finally it records the list under the
// lock again. The caller gets the real error if there is one, otherwise resolveResult.
int FakeEnv::ResolveAddress(const char* host, const char* service, addrinfo** result) {
  std::string lookedUp = host;
  {
    std::unique_lock<std::mutex> lock(mutex_);
    // What the bookkeeping allocates, it allocates before the lookup: a test
    // that makes memory run out then never loses a list the lookup made.
    lookupThreads_.push_back(std::this_thread::get_id());
    liveLists_.reserve(liveLists_.size() + 1);
    // Counted before the hold, so WaitForLookupsToEnd also waits for lookups that are held.
    ++runningLookups_;
    if (lookupsHeld_ && (heldHost_.empty() || heldHost_ == lookedUp)) {
      ++heldLookups_;
      changed_.notify_all();
      changed_.wait(lock, [&] { return !lookupsHeld_; });
    }
    const auto alias = resolveAs_.find(lookedUp);
    if (alias != resolveAs_.end()) lookedUp = alias->second;
  }
  const uint16_t port = redirectPort.load();
  const int error =
      port != 0 ? EnvWrapper::ResolveAddress("127.0.0.1", std::to_string(port).c_str(), result)
                : EnvWrapper::ResolveAddress(lookedUp.c_str(), service, result);
  // Moves the scripted tick clock on, so a lookup can appear slow without a real delay.
  tickCount += resolveAdvanceMs.load();
  if (!resolveKeepsList.load() && *result != nullptr) {
    // Freed through the wrapper directly: this list was never recorded as live, so it must not
    // count as one freed by the caller.
    EnvWrapper::FreeAddressList(*result);
    *result = nullptr;
  }
  std::lock_guard<std::mutex> lock(mutex_);
  // Recorded in the same locked section that lowers runningLookups_, so a waiter cannot see zero
  // running lookups while this list is still unrecorded.
  if (*result != nullptr) liveLists_.push_back(*result);
  --runningLookups_;
  changed_.notify_all();
  return error != 0 ? error : resolveResult.load();
}

void FakeEnv::FreeAddressList(addrinfo* list) {
  EnvWrapper::FreeAddressList(list);
  std::lock_guard<std::mutex> lock(mutex_);
  // The pointer is only compared here, not followed, as the list is already freed. A list that was
  // not recorded does not raise freedLists_.
  const auto live = std::find(liveLists_.begin(), liveLists_.end(), list);
  if (live != liveLists_.end()) {
    liveLists_.erase(live);
    ++freedLists_;
  }
  changed_.notify_all();
}

size_t FakeEnv::OpenSocketCount() {
  std::lock_guard<std::mutex> lock(mutex_);
  return openSockets_.size();
}

platform::SocketHandle FakeEnv::OpenSocket(const addrinfo* entry) {
  socketGate.Pass();
  if (failSockets.load()) return platform::kInvalidSocket;
  const platform::SocketHandle socket = EnvWrapper::OpenSocket(entry);
  if (socket != platform::kInvalidSocket) {
    std::lock_guard<std::mutex> lock(mutex_);
    openSockets_.insert(socket);
  }
  return socket;
}

int FakeEnv::SetNonBlocking(platform::SocketHandle socket) {
  return nonBlockingFails.load() ? -1 : EnvWrapper::SetNonBlocking(socket);
}

int FakeEnv::ConnectSocket(platform::SocketHandle socket, const addrinfo* entry) {
  // A stalled connect never reaches the real socket: it reports would-block, and WaitConnected
  // then sleeps through its whole timeout and returns 0. It takes precedence over connectError.
  if (connectStalls.load()) {
    lastError_ = platform::kWsaEWouldBlock;
    return -1;
  }
  const int injected = connectError.load();
  if (injected == 0) return EnvWrapper::ConnectSocket(socket, entry);
  lastError_ = injected;
  return -1;
}

int FakeEnv::WaitConnected(platform::SocketHandle socket, uint32_t timeoutMs) {
  if (!connectStalls.load()) return EnvWrapper::WaitConnected(socket, timeoutMs);
  std::this_thread::sleep_for(std::chrono::milliseconds(timeoutMs));
  return 0;
}

bool FakeEnv::FailsTransfer(std::atomic<int>& calls, const std::atomic<uint32_t>& advanceMs,
                            const std::atomic<int>& error) {
  // The call is counted and the clock advanced whether or not an error is injected, so a test can
  // let time pass on transfers that succeed.
  ++calls;
  tickCount += advanceMs.load();
  const int injected = error.load();
  if (injected == 0) return false;
  lastError_ = injected;
  return true;
}

int FakeEnv::Send(platform::SocketHandle socket, const char* data, int length) {
  sendGate.Pass();
  // Thrown before the bookkeeping, so such a send is neither counted nor advances the clock.
  if (TakeOne(throwingSends)) throw std::runtime_error("send");
  if (FailsTransfer(sends_, sendAdvanceMs, sendError)) return -1;
  // 0 and 2 send nothing: 0 reports no bytes, and 2 reports one more than asked, 11 for a length
  // of 10. Other values do a real send, capped by sendLimit.
  const int result = sendResult.load();
  if (result == 0) return 0;
  if (result == 2) return length + 1;
  return EnvWrapper::Send(socket, data, AtMost(length, sendLimit.load()));
}

int FakeEnv::Receive(platform::SocketHandle socket, char* buffer, int length) {
  if (FailsTransfer(receives_, receiveAdvanceMs, receiveError)) return -1;
  const int count = EnvWrapper::Receive(socket, buffer, AtMost(length, receiveLimit.load()));
  // The overcount is based on the caller's full length, not the capped one: a read of 7 bytes into
  // a buffer of 100 reports 101. End of stream and errors pass unchanged.
  return receiveOvercounts.load() && count > 0 ? length + 1 : count;
}

int FakeEnv::LastSocketError() {
  // Taking the error clears it, so an injected error is reported once and the next call asks the
  // system.
  const int injected = lastError_.exchange(0);
  return injected != 0 ? injected : EnvWrapper::LastSocketError();
}

void FakeEnv::CloseSocket(platform::SocketHandle socket) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // Removed before the close, because the system may reuse the handle as soon as it is closed,
    // and a later erase could drop another thread's new socket.
    openSockets_.erase(socket);
  }
  EnvWrapper::CloseSocket(socket);
}

// The text has 36 characters plus the terminator; 26 gives 0000001a in the first group and zeros
// in the rest.
std::string CountingGuidText(uint32_t n) {
  char text[37];
  std::snprintf(text, sizeof text, "%08x-0000-0000-0000-000000000000", static_cast<unsigned>(n));
  return text;
}

}  // namespace testing
}  // namespace reportsdk
