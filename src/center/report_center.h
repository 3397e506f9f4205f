#pragma once
// The shared services of one start and quit cycle: counters, server policy,
// the link to the session context and the two logs.

#include <atomic>
#include <cstddef>
#include <memory>
#include <string>

#include "content/error_sink.h"
#include "content/journal_sink.h"
#include "logging/report_log.h"
#include "platform/env.h"
#include "platform/sync.h"
#include "policy/server_policy.h"
#include "stats/report_stats.h"

namespace reportsdk {

class CReportContext;

// Host threads and worker threads use it at the same time. It has no lock of
// its own: each member carries one or is atomic (the counters), and the log
// lock guards both log pointers, every open of and every write to the logs.
// The context link is set only while no worker thread exists.
class CReportCenter : public CErrorSink {
 public:
  explicit CReportCenter(platform::Env* env = platform::Env::Default());
  // Closes the report log, then the error log, deleting their lock files.
  // Takes no lock: by now no other thread uses the centre.
  ~CReportCenter() override;
  CReportCenter(const CReportCenter&) = delete;
  CReportCenter& operator=(const CReportCenter&) = delete;

  void SetContextLink(CReportContext* context) { context_ = context; }
  // The process's consent flag, which the workers read before every
  // attempt; set, like the context link, while no worker thread exists.
  // Without one, consent counts as given.
  void SetConsentFlag(const std::atomic<bool>* given) { consentGiven_ = given; }
  bool IsConsentGiven() const {
    return consentGiven_ == nullptr || consentGiven_->load(std::memory_order_acquire);
  }
  // The journal of the running start; set, like the context link, while no
  // worker thread exists. Null when none runs: nothing is journaled then.
  void SetJournal(CJournalSink* journal) { journal_ = journal; }
  CJournalSink* GetJournal() const { return journal_; }
  CReportContext* GetContext() const { return context_; }
  CReportStats& GetStats() { return stats_; }
  CServerPolicy& GetPolicy() { return policy_; }
  // Ends in "/"; empty when the system has no application-data folder and
  // the logs go below the current directory.
  const std::string& GetLogDirectory() const { return logDirectory_; }
  platform::Env* GetEnv() const { return env_; }

  // One line each, opening the log on first use (and again after a failed
  // open). Never fails towards the caller: an unopenable log drops the line.
  // A log that cannot be opened or written says so in the other log, with
  // the file and the system's error code, once until it works again.
  void WriteReportLog(const std::string& text);
  // Puts a fresh GUID text and a tab in front of text.
  void WriteErrorLog(const std::string& text) override;
  // A report-log line at process end: written only when the log lock is free
  // at once and the report log is open, without allocating. False when the
  // line was not written.
  bool WriteReportLogAtProcessEnd(const char* text, size_t length);

 private:
  // One of the two logs; its members are guarded by the log lock.
  struct LogFile {
    const char* subfolder;
    const char* name;
    std::unique_ptr<CReportLog> log;
    bool failing = false;  // its last open or write failed and was reported
  };

  // Writes the line; empty when it was written, else the message that tells
  // the other log what failed, when this failure is the first since the log
  // last worked (else an empty text too). Under the log lock.
  std::string WriteLocked(LogFile* file, const std::string& line);
  std::unique_ptr<CReportLog> OpenLogIn(const LogFile& file, uint32_t* error, std::string* path);

  LogFile reportLog_{"", "report", nullptr};
  LogFile errorLog_{"err/", "report_err", nullptr};
  CReportContext* context_ = nullptr;
  const std::atomic<bool>* consentGiven_ = nullptr;
  CJournalSink* journal_ = nullptr;
  CReportStats stats_;
  CServerPolicy policy_;
  std::string logDirectory_;
  platform::CriticalSection logLock_;
  platform::Env* const env_;
};

}  // namespace reportsdk
