#pragma once
// The journal of a running start: every report that entered a queue is
// appended to a file of the spool folder within a short interval, and each
// one that reached its end gets an end record, so that a process that dies
// without a quit leaves its waiting reports for the next start, which claims
// and restores the journal like a spool file.

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "content/error_sink.h"
#include "content/journal_sink.h"
#include "logging/file_stream.h"
#include "platform/env.h"
#include "platform/sync.h"
#include "spool/spool_folder.h"
#include "spool/spool_keeper.h"
#include "stats/report_stats.h"
#include "threading/thread.h"

namespace reportsdk {

struct JournalLimits {
  uint32_t intervalMs;  // a report is on disk this long after it was accepted; 0: no journal
  uint32_t flushMs;     // the data reaches the device at most this often; 0: never
  uint32_t maxReports;  // open reports the journal keeps at most (the spool's bound)
  uint32_t maxBytes;    // bytes of their records at most (the spool's bound)
};

// The most bytes a journal of at most maxReports open reports in
// maxOpenBytes of records reaches before its compaction, with one batch.
uint64_t JournalFileBound(uint32_t maxReports, uint64_t maxOpenBytes);

// Accepted comes from host and worker threads and only takes note, under
// lock_, which guards notes_ and discard_ and is never held while the disk
// is written. The journal thread takes the notes each interval and writes
// one batch per interval with one write call. Ended comes from a worker
// right after a report's outcome: it notes the end, and when the report's
// record is already in the file it appends the end record itself, so that a
// delivered report's end reaches the file before the worker's next exchange.
// fileLock_ guards the file and the open reports; the thread holds it for a
// whole turn (taking the notes, a batch, a compaction) but not while it
// flushes to the device, a worker for one small write, the restore thread
// (TakeOver and GiveBack, inside the consent lock) for one batch. Lock
// order: fileLock_, then lock_ inside it; both sit under the life-cycle lock
// (Start and Finish, from a start and a quit) and the consent lock (Discard,
// from SetReportConsent), and nothing is taken inside lock_
// (docs/performance.md).
class CReportJournal : public CJournalSink, public CSpoolKeeper {
 public:
  // folder is the spool folder (CReportSpool::FolderFor); an empty folder or
  // a limit of 0 leaves the journal off. Problems go to errors as one line
  // each with the system's error code, and reports that could not be
  // written count as journallost in stats.
  CReportJournal(platform::Env* env, CErrorSink* errors, CReportStats* stats, std::string folder,
                 const JournalLimits& limits);
  // Stops the thread and leaves the file, whose reports a later start
  // claims once this owner's lock is gone.
  ~CReportJournal() override;
  CReportJournal(const CReportJournal&) = delete;
  CReportJournal& operator=(const CReportJournal&) = delete;

  bool IsEnabled() const;
  // Starts the journal thread. False when it could not start: then the
  // journal takes no notes and the reports live in memory only.
  bool Start();

  void Accepted(std::shared_ptr<const CConnectData> report) override;
  // A worker's: the end record is in the file when this returns, unless the
  // report's own record was not yet written (then the next batch ends it) or
  // the write failed (then the next turn rewrites the file without it).
  void Ended(const std::string& guid) override;
  // Drops the report's note while the thread has not taken it yet (nothing
  // written, nothing counted); once taken, its end goes with the next batch.
  // A host thread's: never writes the file itself.
  void Refused(const CConnectData& report) override;

  // The restore thread's, with reports taken from a file of an ended
  // process, before that file goes: they are written to the journal before
  // this returns (unless the write fails: then they count as journallost),
  // as open reports whose queueing's notes then write nothing more.
  void TakeOver(const Reports& reports) override;
  // The restore thread's, with reports of TakeOver whose file stays or that
  // were not queued: their end records are in the file when this returns,
  // unless the write fails (then the next turn rewrites the file without
  // them).
  void GiveBack(const Reports& reports) override;

  // The notes are dropped, and the thread removes the journal's file and
  // forgets what it kept at its next turn, before it writes anything more;
  // waits for that turn (for a few seconds at most).
  void Discard() override;
  // At a quit, once no worker runs and what waits was kept in the spool:
  // stops the thread and removes the journal's file, whose reports are
  // delivered or spooled by now.
  void Finish();

  // Has the thread write what it has noted at once, and waits at most that
  // long for it; true when it was written. For Discard and for tests.
  bool WriteNow(uint32_t milliseconds);

 private:
  // One note: a report accepted, or the GUID of one that ended.
  struct Note {
    std::shared_ptr<const CConnectData> report;
    std::string endedGuid;
  };
  // One open report: its record's place in the write order and its size.
  // A report taken over has its record in the file already when the note of
  // its queueing comes, which then only hands over the queue's record.
  struct Open {
    uint64_t order;
    std::shared_ptr<const CConnectData> report;
    uint64_t bytes;
    bool takenOver;
  };

  // Stops the thread, which writes nothing more, and closes the file.
  void Stop();
  // Notes the end for the thread, which ends the report in its next batch
  // when it is still among the notes. False once no notes are taken.
  bool NoteEnded(const std::string& guid);
  // Under fileLock_: ends the report in the file at once when its record is
  // there.
  void WriteEnd(const std::string& guid);
  static unsigned REPORTSDK_THREAD_CALL Run(void* journal);
  void Loop();
  // One turn of the thread: takes the notes and writes them.
  void Turn();
  // Under fileLock_: takes the notes into *notes (empty, with room made)
  // and writes them.
  void WriteNotes(std::vector<Note>* notes);
  // Under fileLock_: applies notes and writes their batch, or the file
  // afresh when it is due for a compaction or a rewrite.
  void Write(const std::vector<Note>& notes, bool takenOver = false);
  // Applies the notes to the open reports; their records go to *batch, when
  // given.
  // Returns how many reports the batch leaves open that were not before.
  // With takenOver the notes are a restore's reports, already queued
  // nowhere.
  uint32_t Apply(const std::vector<Note>& notes, bool takenOver, std::string* batch);
  // False when the write failed: the next turn writes the journal afresh.
  bool Append(const std::string& batch);
  // Writes the open reports alone to a new file that takes the journal's
  // place; the first batch comes to disk so too. False when it failed.
  bool Rewrite();
  bool ShouldCompact() const;
  // Under fileLock_: the stream to flush to the device when a flush is due,
  // else null; the thread flushes it after leaving the lock.
  std::FILE* TakeDueFlush();
  void Flush(std::FILE* file);
  void RemoveFile();
  void Fail(const char* what, uint32_t error);

  platform::Env* const env_;
  CErrorSink* const errors_;
  CReportStats* const stats_;
  const std::string folderPath_;
  const JournalLimits limits_;

  platform::CriticalSection lock_;
  std::vector<Note> notes_;
  bool discard_ = false;
  bool taking_ = false;  // notes are taken; false once Start failed or Finish ran

  CThread thread_;
  platform::AutoResetEvent wake_;
  std::atomic<bool> stop_{false};
  std::atomic<uint32_t> turns_{0};

  // The journal thread's own.
  CSpoolFolder folder_;
  uint64_t nextOrder_ = 0;
  size_t lastNotes_ = 0;  // notes of the last turn: the room made for the next

  // Under fileLock_: the file and the open reports, which the thread's
  // turns and the workers' ends change.
  platform::CriticalSection fileLock_;
  FileStream file_;
  std::string path_;         // empty until the first batch is on disk
  uint64_t fileBytes_ = 0;
  bool rewriteNeeded_ = true;  // no file yet, or its tail may be torn
  bool unflushed_ = false;
  bool failing_ = false;       // a failure was logged and nothing worked since
  uint32_t lastFlushTick_ = 0;
  std::unordered_map<std::string, Open> open_;
  uint64_t openBytes_ = 0;
  // Reports taken over that a worker ended before the note of their
  // queueing was applied: that note, which is sure to come, writes nothing.
  std::unordered_set<std::string> endedBeforeNote_;
};

}  // namespace reportsdk
