#pragma once
// The Windows proxy of each host a worker sends to, looked up on a thread of
// its own (WinHTTP's WPAD and PAC calls may block for minutes), waited for
// within a bound, and kept for a while.

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "platform/env.h"
#include "threading/quit_deadline.h"
#include "threading/thread.h"
#include "transport/system_proxy_lookup.h"

namespace reportsdk {

// What a lookup thread works on; shared by the finder and that thread. The
// finder reads answer only after it has seen the thread end (as with the
// resolver's address holder), so no lock guards it.
struct SystemProxyLookupData {
  platform::Env* env;  // outlives every thread
  std::string url;
  std::string host;
  bool tls;
  SystemProxyAnswer answer;
};

// Used by the one worker thread that owns it; no lock. One lookup runs at a
// time. Only a host's first lookup is waited for, at most the bound in all
// (and never past the quit deadline), and not again once it has outlived its
// bound: until it ends, its host goes direct. An answer that has aged, or
// after a failed attempt, is looked up again in the background while it
// still holds.
class CSystemProxyFinder {
 public:
  static constexpr uint32_t kDefaultBoundMs = 1000;
  static constexpr uint32_t kDefaultKeepMs = 300000;
  // A failed attempt renews only an answer at least this old, so that an
  // outage's attempts start at most one lookup a second.
  static constexpr uint32_t kDefaultRenewAgeMs = 1000;

  // quitDeadline, when given, outlives the finder (or the next
  // WatchQuitDeadline).
  CSystemProxyFinder(platform::Env* env, const CQuitDeadline* quitDeadline,
                     uint32_t boundMs = kDefaultBoundMs, uint32_t keepMs = kDefaultKeepMs,
                     uint32_t renewAgeMs = kDefaultRenewAgeMs);
  // Lets go of a lookup that still runs; its thread ends on its own.
  ~CSystemProxyFinder() = default;
  CSystemProxyFinder(const CSystemProxyFinder&) = delete;
  CSystemProxyFinder& operator=(const CSystemProxyFinder&) = delete;

  // The deadline that ends Find's waits from now on (null: only the bound
  // does), for a finder made before its worker. Not while another thread
  // uses the finder.
  void WatchQuitDeadline(const CQuitDeadline* quitDeadline) { quitDeadline_ = quitDeadline; }
  // Starts the lookup for host in the background, unless its answer is
  // known and fresh or a lookup runs. Never waits.
  void Begin(const std::string& host, const std::string& url, bool tls);
  // The route to host: the kept answer (looked up again in the background
  // when it is no longer fresh), else the one a lookup finds within the
  // bound, else direct and unreadable.
  ProxyRoute Find(const std::string& host, const std::string& url, bool tls);
  // After a failed attempt: the next Find for host starts a new lookup,
  // unless the answer is younger than the renewal age.
  void Forget(const std::string& host);
  // The error-log texts of the lookups that failed since the last call
  // ("proxy:CODE<TAB>host<TAB>stage"), oldest first.
  std::vector<std::string> TakeNotes();

 private:
  struct Kept {
    SystemProxyAnswer answer;
    uint32_t foundTick = 0;
    bool stale = false;
  };

  // Takes the answer of a lookup that has ended into kept_.
  void Harvest();
  void StartLookup(const std::string& host, const std::string& url, bool tls);
  bool IsFresh(const std::string& host) const;
  void Note(uint32_t error, const std::string& host, const std::string& stage);

  platform::Env* const env_;
  const CQuitDeadline* quitDeadline_;
  const uint32_t boundMs_;
  const uint32_t keepMs_;
  const uint32_t renewAgeMs_;
  std::map<std::string, Kept> kept_;
  CThread thread_;
  std::shared_ptr<SystemProxyLookupData> running_;  // null: no lookup runs
  uint32_t runningStartTick_ = 0;
  bool runningWaitedOut_ = false;  // it outlived its bound
  std::vector<std::string> notes_;
};

}  // namespace reportsdk
