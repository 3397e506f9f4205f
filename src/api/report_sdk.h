#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "content/report_context.h"
#include "platform/env.h"
#include "platform/sync.h"
#include "spool/report_spool.h"

namespace reportsdk {

class CDispatchManager;
class CReportCenter;

// The process-wide object behind the exports. The SDK lock serialises every
// operation and is held for its whole work; the SDK is started exactly while
// it holds a dispatch manager. The context lives as long as this object, so
// the session id and start time survive start and quit cycles.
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
  // Queues what earlier quits kept on disk.
  void RestoreSpooled();
  // Keeps reports on disk for the next start; what does not fit counts as
  // quitlost.
  void SpoolUndelivered(const std::vector<std::shared_ptr<CConnectData>>& reports);

  std::unique_ptr<CDispatchManager> manager_;
  std::unique_ptr<CReportCenter> center_;
  CReportContext context_;
  platform::CriticalSection lock_;
  platform::Env* env_;
  // What a forked child inherited of a started SDK: the parent's manager and
  // centre, whose threads do not exist in the child and whose logs are the
  // parent's. Never used or freed, only kept reachable.
  CDispatchManager* inheritedManager_ = nullptr;
  CReportCenter* inheritedCenter_ = nullptr;
};

// Seconds to the milliseconds of the keep-alive timeout: 4294968 s and above
// become the infinite wait.
uint32_t KeepAliveSecondsToMs(uint32_t seconds);

}  // namespace reportsdk
