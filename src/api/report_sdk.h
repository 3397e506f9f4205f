#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "api/report_consent.h"
#include "content/report_context.h"
#include "platform/env.h"
#include "platform/sync.h"
#include "spool/report_spool.h"
#include "threading/fifo_lock.h"
#include "threading/reader_writer_lock.h"
#include "threading/thread.h"

namespace reportsdk {

class CDispatchManager;
class CReportCenter;

// The process-wide object behind the exports. Two locks order the calls:
// - the life-cycle lock (a CFifoLock, first come first served) is held by a
//   start and a quit for their whole work, so that they follow one another
//   and no thread is passed by the others' starts and quits;
// - the SDK lock (a CReaderWriterLock) is held shared by Report and
//   SetKeepAliveTimeout for their whole work and exclusively, briefly, by a
//   start as it puts in its manager and centre and by a quit as it marks the
//   SDK stopped and as it takes them out, and around a fork. started_ and the
//   pointers manager_ and center_ change only under it exclusively.
// So a quit never overlaps a Report, yet it waits for the worker's last
// sends with the SDK lock free: every call made meanwhile finds the SDK
// stopped at once (a start waits for the life-cycle lock). Between its two
// exclusive holds only the quitting thread and the restore thread it stops
// use the manager and centre. A start takes back what earlier quits kept on
// disk on a restore thread of its own, which takes neither lock and which
// the quit (or the destructor) stops and joins before anything it uses goes
// away. Once done it waits for that quit, as the workers do, so that it is
// joined like them and a host that ends without a quit leaves no ended,
// unjoined thread behind. The context lives as long as this object, so the
// session id and start time survive start and quit cycles.
class CReportSDK {
 public:
  // The process's object, created once by the first call from any thread. It
  // stays alive at process end, for threads and static destructors that
  // still call the exports then.
  static CReportSDK& Instance();

  explicit CReportSDK(platform::Env* env = platform::Env::Default());
  ~CReportSDK();
  CReportSDK(const CReportSDK&) = delete;
  CReportSDK& operator=(const CReportSDK&) = delete;

  // True when this call started the SDK; false when it was already started.
  bool Start(const std::string& appkey, const std::string& ver, const std::string& from);
  // True when the SDK was started and is now stopped.
  bool Quit();
  // True when the report was queued. The texts are only looked at until
  // their size is known to fit one request; a report whose request would be
  // longer than the build's bound is refused and counted errorlost.
  bool Submit(std::string_view act, std::string_view data, bool keepAlive);
  // True when the SDK is started and the timeout was applied.
  bool UpdateKeepAliveTimeout(uint32_t milliseconds);
  // The user's consent, at any time and without the SDK lock (see
  // CReportConsent::Set): true when the choice was also kept on disk.
  bool SetConsent(bool given) { return consent_.Set(given); }

  // The clean-up at process end: the "afterQuit" summary when still started,
  // but only when every lock it needs is free at once, and without
  // allocating or taking the time-zone lock, since a thread that the system
  // ended may hold any of them. Nothing is stopped or destroyed: other
  // threads may still use the object, or lie dead inside its locks.
  static void TeardownAtProcessEnd(CReportSDK* sdk);
  // The clean-up when the library is unloaded from a process that goes on,
  // with no thread of the library left: the "afterQuit" summary when still
  // started, then the object is destroyed, closing the logs.
  static void TeardownAtUnload(CReportSDK* sdk);

  CReportContext& GetContext() { return context_; }
  // The centre of the running start, null while not started. For tests, on
  // the thread that starts and quits.
  CReportCenter* GetCenter() { return center_.get(); }
  // Waits at most that long for the restore thread of the running start to
  // end; true when it has. For tests, on the thread that starts and quits.
  bool WaitForRestore(uint32_t milliseconds);

 private:
  static CReportSDK* CreateProcessInstance();
  static void LeaveProcess(bool atProcessEnd);
  static void PrepareFork();
  static void ResumeParentAfterFork();
  static void ResumeChildAfterFork();

  void WriteSummary(bool afterQuit);
  void WriteSummaryAtProcessEnd();
  // False when the start's texts alone leave no room for a report within the
  // request bound, so that no report of the start could ever be sent.
  bool FitsOneReport(const std::string& appkey, const std::string& ver,
                     const std::string& from);
  // The spool of this user and build; turned off by a spool limit of 0.
  CReportSpool Spool();
  // Starts the restore thread, which queues what earlier quits kept on disk
  // (or deletes it without consent), file by file, until none is left, the
  // queue is full or stopRestore_ is set. A start without a thread restores
  // nothing: the files stay.
  void StartRestore();
  static unsigned REPORTSDK_THREAD_CALL RunRestore(void* sdk);
  void RestoreSpooled();
  // Has the restore thread stop after the file it is reading and waits for
  // its end; under the life-cycle lock, which the thread never takes.
  void StopRestore();
  // Keeps reports on disk for the next start; what does not fit counts as
  // quitlost, and without consent everything is deleted as consentlost.
  void SpoolUndelivered(const std::vector<std::shared_ptr<CConnectData>>& reports);

  std::unique_ptr<CDispatchManager> manager_;
  std::unique_ptr<CReportCenter> center_;
  // From the moment a start has put in its manager until its quit begins.
  bool started_ = false;
  CReportContext context_;
  CReportConsent consent_;
  // Both replaced in a forked child, where threads of the parent may be
  // inside them.
  std::unique_ptr<CReaderWriterLock> lock_ = std::make_unique<CReaderWriterLock>();
  std::unique_ptr<CFifoLock> lifecycleLock_ = std::make_unique<CFifoLock>();
  // Keeps two SetKeepAliveTimeout calls from interleaving their writes, so
  // that the policy and every connection end with the same timeout; taken
  // under the SDK lock held shared.
  platform::CriticalSection keepAliveLock_;
  platform::Env* env_;
  // What a forked child inherited of a started SDK: the parent's manager and
  // centre, whose threads do not exist in the child and whose logs are the
  // parent's. Never used or freed, only kept reachable.
  CDispatchManager* inheritedManager_ = nullptr;
  CReportCenter* inheritedCenter_ = nullptr;
  // The restore thread of the running start and the event that ends its wait
  // (both used under the life-cycle lock); a forked child, where that thread does
  // not exist, gets new ones and leaves the parent's alone. restoreDone_ is
  // set by the thread once it has restored what it could.
  std::unique_ptr<CThread> restoreThread_ = std::make_unique<CThread>();
  std::unique_ptr<platform::AutoResetEvent> restoreQuit_ =
      std::make_unique<platform::AutoResetEvent>();
  std::atomic<bool> stopRestore_{false};
  std::atomic<bool> restoreDone_{true};
};

// Seconds to the milliseconds of the keep-alive timeout: 4294968 s and above
// become the infinite wait.
uint32_t KeepAliveSecondsToMs(uint32_t seconds);

}  // namespace reportsdk
