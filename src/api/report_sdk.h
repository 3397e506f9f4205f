#pragma once

#include <cstdint>
#include <memory>
#include <string>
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
  // The process's object, created once by the first call from any thread.
  static CReportSDK& Instance();

  explicit CReportSDK(platform::Env* env = platform::Env::Default());
  ~CReportSDK();
  CReportSDK(const CReportSDK&) = delete;
  CReportSDK& operator=(const CReportSDK&) = delete;

  // True when this call started the SDK; false when it was already started.
  bool Start(const std::string& appkey, const std::string& ver, const std::string& from);
  // True when the SDK was started and is now stopped.
  bool Quit();
  // True when the report was queued.
  bool Submit(const std::string& act, const std::string& data, bool keepAlive);
  // True when the SDK is started and the timeout was applied.
  bool UpdateKeepAliveTimeout(uint32_t milliseconds);

  // The clean-up at process end: when still started, the reports waiting in
  // the queue go to the spool where the other threads still run (so that no
  // lock can be held by a thread that was killed), then the "afterQuit"
  // summary; then, where the other threads have already ended, the
  // destruction of everything. Where they may still run, what they use is
  // left alone.
  static void TeardownAtProcessEnd(CReportSDK* sdk);

  CReportContext& GetContext() { return context_; }
  // The centre of the running start, null while not started. For tests, on
  // the thread that starts and quits.
  CReportCenter* GetCenter() { return center_.get(); }

 private:
  void WriteSummary(bool afterQuit);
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
};

// Seconds to the milliseconds of the keep-alive timeout: 4294968 s and above
// become the infinite wait.
uint32_t KeepAliveSecondsToMs(uint32_t seconds);

}  // namespace reportsdk
