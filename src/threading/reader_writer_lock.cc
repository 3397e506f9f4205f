#include "threading/reader_writer_lock.h"

#include "platform/env.h"
#include "platform/raw_thread.h"

namespace reportsdk {
namespace {

// As many rounds as a critical section spins before it sleeps.
constexpr uint32_t kSpinRounds = 4000;

}  // namespace

// Every access is sequentially consistent: the writer's look at
// waitingReaders_ and a reader's count there must be seen in one order
// against state_, and on x86 a read-modify-write costs the same either way.
void CReaderWriterLock::EnterShared() {
  bool counted = false;
  for (;;) {
    uint32_t state = state_.load();
    while ((state & kWriter) == 0) {
      if (state_.compare_exchange_weak(state, state + 1)) {
        if (counted) waitingReaders_.fetch_sub(1);
        return;
      }
    }
    if (!counted) {
      waitingReaders_.fetch_add(1);
      counted = true;
    }
    // The writer holds the gate until it has cleared kWriter.
    writerGate_.Enter();
    writerGate_.Leave();
  }
}

void CReaderWriterLock::LeaveShared() {
  if (state_.fetch_sub(1) == (kWriter | 1u)) readersGone_.Set();
}

void CReaderWriterLock::EnterExclusive() {
  // The readers that waited for the last writer go first. They only wait for
  // the gate, which no writer holds at this point but another writer
  // entering at the same time (a fork), so this ends as soon as they run.
  for (uint32_t round = 0; waitingReaders_.load() != 0; ++round) {
    if (round < kSpinRounds) {
      platform::CpuRelax();
    } else {
      platform::SleepMs(1);
    }
  }
  writerGate_.Enter();
  state_.fetch_or(kWriter);
  // A signal left from a hold whose readers were gone before it looked only
  // makes one more round.
  while ((state_.load() & ~kWriter) != 0) {
    if (!readersGone_.Wait(platform::kInfinite)) platform::SleepMs(1);
  }
}

bool CReaderWriterLock::TryEnterExclusive() {
  if (!writerGate_.TryEnter()) return false;
  uint32_t idle = 0;
  if (state_.compare_exchange_strong(idle, kWriter)) return true;
  writerGate_.Leave();
  return false;
}

void CReaderWriterLock::LeaveExclusive() {
  state_.fetch_and(~kWriter);
  writerGate_.Leave();
}

}  // namespace reportsdk
