/*
 * Holds one report's fields, with texts that are either given at construction or built on first
 * use. The text getters and the copy constructor go through Build, where state_ moves from unbuilt
 * to building and then to built or failed. One thread builds while others wait for the result.
 */
#include "threading/connect_data.h"

#include "platform/raw_thread.h"

namespace reportsdk {
namespace {

// As many as a critical section of the library spins before it blocks: a
// build takes about a microsecond, so a second user rarely sleeps.
constexpr uint32_t kSpinsBeforeSleep = 4000;

}  // namespace

CConnectData::CConnectData(std::string path, int32_t priority, int32_t method, std::string query,
                           std::string guid, int32_t generation, int64_t time, bool keepAlive,
                           uint32_t waitMs, int64_t waitEndMs)
    : priority(priority),
      method(method),
      generation(generation),
      time(time),
      keepAlive(keepAlive),
      waitMs(waitMs),
      waitEndMs(waitEndMs),
      state_(kBuilt),
      path_(std::move(path)),
      query_(std::move(query)),
      guid_(std::move(guid)) {}

// Building other must finish before its texts are copied. Members are initialised in the order the
// class declares them, so state_ has to be declared before the texts.
CConnectData::CConnectData(const CConnectData& other)
    : priority(other.priority),
      method(other.method),
      generation(other.generation),
      time(other.time),
      keepAlive(other.keepAlive),
      waitMs(other.waitMs),
      waitEndMs(other.waitEndMs),
      state_(other.Build() ? kBuilt : kFailed),
      path_(other.path_),
      query_(other.query_),
      guid_(other.guid_) {}

CConnectData::CConnectData(int32_t priority, int64_t time, bool keepAlive)
    : priority(priority),
      method(0),
      generation(1),
      time(time),
      keepAlive(keepAlive),
      waitMs(0),
      waitEndMs(0),
      state_(kUnbuilt) {}

CConnectData::~CConnectData() = default;

// A record made with its texts has nothing to build.
void CConnectData::BuildTexts(std::string*, std::string*, std::string*) const {}

bool CConnectData::Build() const {
  int state = state_.load(std::memory_order_acquire);
  // One thread wins this exchange and builds. A loser gets the current state in state and goes on
  // to the loop below.
  if (state == kUnbuilt &&
      state_.compare_exchange_strong(state, kBuilding, std::memory_order_acquire)) {
    int result = kFailed;
    try {
      BuildTexts(&path_, &query_, &guid_);
      result = kBuilt;
    } catch (...) {
      // The texts may be half written, so they are emptied. A failure is final: later calls return
      // false without another try.
      path_.clear();
      query_.clear();
      guid_.clear();
    }
    // The release pairs with the acquire loads, so a thread that sees kBuilt also sees the
    // finished texts.
    state_.store(result, std::memory_order_release);
    return result == kBuilt;
  }
  for (uint32_t spins = 0; state == kBuilding || state == kUnbuilt;
       state = state_.load(std::memory_order_acquire)) {
    if (++spins < kSpinsBeforeSleep) {
      platform::CpuRelax();
    } else {
      platform::SleepMs(1);
    }
  }
  return state == kBuilt;
}

const std::string& CConnectData::path() const {
  // The result is not looked at: after a failed build the caller gets an empty string.
  Build();
  return path_;
}

const std::string& CConnectData::query() const {
  Build();
  return query_;
}

const std::string& CConnectData::guid() const {
  Build();
  return guid_;
}

}  // namespace reportsdk
