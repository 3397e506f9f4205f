#include "spool/report_journal.h"

#include <algorithm>
#include <utility>

#include "content/decimal_text.h"
#include "platform/raw_thread.h"
#include "spool/spool_format.h"

namespace reportsdk {
namespace {

// A journal is compacted once it holds more than this many times the bytes
// of its open reports, and at least kCompactMinBytes: rewriting it costs
// the open reports' bytes, so rewrites stay rare against the appends.
constexpr uint64_t kCompactFactor = 2;
constexpr uint64_t kCompactMinBytes = 1024 * 1024;
// How long a withdrawal of consent waits for the file to go: a thread held
// up by a slow disk removes it at its next turn.
constexpr uint32_t kDiscardWaitMs = 5000;
// Notes an interval has room for before its vector grows.
constexpr size_t kMinNoteRoom = 64;

bool WriteAll(std::FILE* file, const std::string& bytes) {
  return std::fwrite(bytes.data(), 1, bytes.size(), file) == bytes.size();
}

}  // namespace

uint64_t JournalFileBound(uint32_t maxReports, uint64_t maxOpenBytes) {
  // Compaction leaves at most the larger of twice the open bytes and its
  // floor, and one batch more, which brings at most the open bytes and an
  // end record for each report.
  return kSpoolFileHeaderSize + std::max(kCompactFactor * maxOpenBytes, kCompactMinBytes) +
         maxOpenBytes + uint64_t{maxReports} * SpoolEndRecordBytes();
}

CReportJournal::CReportJournal(platform::Env* env, CErrorSink* errors, CReportStats* stats,
                               std::string folder, const JournalLimits& limits)
    : env_(env),
      errors_(errors),
      stats_(stats),
      folderPath_(folder),
      limits_(limits),
      thread_(env),
      folder_(env, errors, std::move(folder)) {}

CReportJournal::~CReportJournal() { Stop(); }

bool CReportJournal::IsEnabled() const {
  return !folderPath_.empty() && limits_.intervalMs != 0 && limits_.maxReports != 0;
}

bool CReportJournal::Start() {
  if (!IsEnabled() || !wake_.valid()) return false;
  thread_.Start(&CReportJournal::Run, this);
  if (thread_.GetHandle() == nullptr) {
    errors_->WriteErrorLog("journalStart\t" + folderPath_ + "\tfailed:" +
                           FormatUInt32(thread_.GetStartError()));
    return false;
  }
  platform::ScopedLock hold(lock_);
  taking_ = true;
  return true;
}

void CReportJournal::Accepted(std::shared_ptr<const CConnectData> report) {
  platform::ScopedLock hold(lock_);
  if (!taking_) return;
  try {
    notes_.push_back({std::move(report), std::string()});
  } catch (...) {
    // Out of memory: the report lives in memory only.
    stats_->Increment(kJournalLost);
  }
}

void CReportJournal::Ended(const std::string& guid) {
  // The note first: a turn that takes the report's own note with it ends
  // the report in the same batch; one that came before wrote the record,
  // which WriteEnd then finds open.
  if (!NoteEnded(guid)) return;
  platform::ScopedLock hold(fileLock_);
  WriteEnd(guid);
}

bool CReportJournal::NoteEnded(const std::string& guid) {
  platform::ScopedLock hold(lock_);
  if (!taking_) return false;
  try {
    notes_.push_back({nullptr, guid});
  } catch (...) {
    // Out of memory: the report may come back once after a crash, which
    // its GUID lets the collector see.
  }
  return true;
}

void CReportJournal::WriteEnd(const std::string& guid) {
  const auto found = open_.find(guid);
  if (found == open_.end()) return;
  std::string record;
  try {
    AppendSpoolEndRecord(guid, &record);
  } catch (...) {
    // Out of memory: the note ends it in the next batch.
    return;
  }
  if (found->second.takenOver) endedBeforeNote_.insert(guid);
  openBytes_ -= found->second.bytes;
  open_.erase(found);
  // A file to be rewritten gets it left out.
  if (!rewriteNeeded_ && file_.IsOpen()) Append(record);
}

void CReportJournal::Refused(const CConnectData& report) {
  {
    platform::ScopedLock hold(lock_);
    if (!taking_) return;
    // The caller noted it a moment ago: it is among the last notes, if there.
    for (auto note = notes_.rbegin(); note != notes_.rend(); ++note) {
      if (note->report.get() == &report) {
        notes_.erase(std::next(note).base());
        return;
      }
    }
  }
  // The thread has taken its note, and so builds its texts, if it has not
  // yet, while it writes it.
  NoteEnded(report.guid());
}

void CReportJournal::TakeOver(const Reports& reports) {
  {
    platform::ScopedLock hold(lock_);
    if (!taking_) return;
  }
  platform::ScopedLock hold(fileLock_);
  try {
    std::vector<Note> notes;
    notes.reserve(reports.size());
    for (const auto& report : reports) notes.push_back({report, std::string()});
    Write(notes, true);
  } catch (...) {
    // Out of memory: the next turn writes the open reports whole; those not
    // taken live in memory only once their file is gone.
    rewriteNeeded_ = true;
  }
}

void CReportJournal::GiveBack(const Reports& reports) {
  platform::ScopedLock hold(fileLock_);
  try {
    std::string batch;
    for (const auto& report : reports) {
      const auto found = open_.find(report->guid());
      if (found == open_.end()) continue;
      openBytes_ -= found->second.bytes;
      open_.erase(found);
      AppendSpoolEndRecord(report->guid(), &batch);
    }
    if (!batch.empty() && !rewriteNeeded_ && file_.IsOpen()) Append(batch);
  } catch (...) {
    // Out of memory: what left the open reports goes with the next rewrite.
    rewriteNeeded_ = true;
  }
}

void CReportJournal::Discard() {
  {
    platform::ScopedLock hold(lock_);
    notes_.clear();
    discard_ = true;
  }
  WriteNow(kDiscardWaitMs);
}

void CReportJournal::Finish() {
  Stop();
  platform::ScopedLock hold(fileLock_);
  RemoveFile();
}

void CReportJournal::Stop() {
  {
    platform::ScopedLock hold(lock_);
    taking_ = false;
  }
  if (thread_.GetHandle() != nullptr) {
    stop_.store(true);
    wake_.Set();
    thread_.Join(platform::kInfinite);
  }
  platform::ScopedLock hold(fileLock_);
  file_.Reset();
}

bool CReportJournal::WriteNow(uint32_t milliseconds) {
  // Two turns from now: the second one began after this call.
  const uint32_t target = turns_.load() + 2;
  for (uint32_t waited = 0; turns_.load() - target > 0x7FFFFFFFu; ++waited) {
    if (waited >= milliseconds || thread_.GetHandle() == nullptr) return false;
    wake_.Set();
    platform::SleepMs(1);
  }
  return true;
}

unsigned REPORTSDK_THREAD_CALL CReportJournal::Run(void* journal) {
  static_cast<CReportJournal*>(journal)->Loop();
  return 0;
}

void CReportJournal::Loop() {
  while (!stop_.load()) {
    wake_.Wait(limits_.intervalMs);
    if (stop_.load()) break;
    try {
      Turn();
    } catch (...) {
      // Out of memory while a batch was made: the file may lack it, and the
      // next turn writes the open reports whole.
      platform::ScopedLock hold(fileLock_);
      rewriteNeeded_ = true;
    }
    turns_.fetch_add(1);
  }
}

void CReportJournal::Turn() {
  // The host's threads then note into room made here, off their path,
  // instead of growing the vector call by call. The notes are freed once
  // the workers no longer wait for the file.
  std::vector<Note> notes;
  notes.reserve(lastNotes_);
  std::FILE* dueFlush = nullptr;
  {
    // Held from taking the notes until they are written: a worker's end
    // then finds its report either among the notes or in the file.
    platform::ScopedLock holdFile(fileLock_);
    WriteNotes(&notes);
    dueFlush = TakeDueFlush();
  }
  // The device may be slow: the workers append their ends meanwhile.
  if (dueFlush != nullptr) Flush(dueFlush);
}

void CReportJournal::WriteNotes(std::vector<Note>* taken) {
  std::vector<Note>& notes = *taken;
  bool discard = false;
  {
    platform::ScopedLock hold(lock_);
    notes.swap(notes_);
    discard = discard_;
    discard_ = false;
  }
  if (discard) {
    open_.clear();
    endedBeforeNote_.clear();
    openBytes_ = 0;
    file_.Reset();
    RemoveFile();
  }
  lastNotes_ = std::max(notes.size(), kMinNoteRoom);
  Write(notes);
}

void CReportJournal::Write(const std::vector<Note>& notes, bool takenOver) {
  // A file to be written afresh needs no batch: the rewrite holds every
  // open report, and a restore's first file would otherwise be made twice.
  std::string batch;
  const uint32_t added = Apply(notes, takenOver, rewriteNeeded_ ? nullptr : &batch);
  bool written = true;
  if (!rewriteNeeded_ && !ShouldCompact()) {
    if (!batch.empty()) written = Append(batch);
  } else if (!open_.empty() || !path_.empty()) {
    written = Rewrite();
  }
  // A batch that did not reach the file counts its new reports once; they
  // stay open in memory, and the next turn writes them with the rest.
  if (!written) stats_->Add(kJournalLost, added);
}

uint32_t CReportJournal::Apply(const std::vector<Note>& notes, bool takenOver,
                               std::string* batch) {
  // Reports of this batch that also ended in it are not counted as added.
  const uint64_t firstOrder = nextOrder_;
  uint32_t added = 0;
  for (const Note& note : notes) {
    if (!note.report) {
      const auto found = open_.find(note.endedGuid);
      if (found == open_.end()) continue;
      if (found->second.order >= firstOrder) --added;
      openBytes_ -= found->second.bytes;
      open_.erase(found);
      if (batch != nullptr) AppendSpoolEndRecord(note.endedGuid, batch);
      continue;
    }
    const CConnectData& report = *note.report;
    // Built here when no worker has built it yet. One that cannot be built
    // (memory ran out) is never sent: its worker counts it lost.
    if (!report.Build()) continue;
    const uint64_t bytes = SpoolRecordBytes(report);
    const auto found = open_.find(report.guid());
    // The queueing of a report taken over: its record is in the file, or
    // its end already is.
    if (!takenOver && endedBeforeNote_.erase(report.guid()) != 0) continue;
    if (!takenOver && found != open_.end() && found->second.takenOver) {
      found->second.report = note.report;
      found->second.takenOver = false;
      openBytes_ = openBytes_ - found->second.bytes + bytes;
      found->second.bytes = bytes;
      continue;
    }
    const uint64_t replaced = found != open_.end() ? found->second.bytes : 0;
    // Beyond the bounds a report lives in memory only, as before journals.
    const bool fits = found != open_.end() || open_.size() < limits_.maxReports;
    if (!IsSpoolable(report) || !fits || openBytes_ - replaced + bytes > limits_.maxBytes) {
      stats_->Increment(kJournalLost);
      if (found != open_.end()) {
        // Its earlier round must not come back alone.
        if (found->second.order >= firstOrder) --added;
        openBytes_ -= replaced;
        open_.erase(found);
        if (batch != nullptr) AppendSpoolEndRecord(report.guid(), batch);
      }
      continue;
    }
    if (found == open_.end()) {
      open_.emplace(report.guid(), Open{nextOrder_++, note.report, bytes, takenOver});
      ++added;
    } else {
      found->second.report = note.report;
      found->second.bytes = bytes;
      found->second.takenOver = takenOver;
    }
    openBytes_ = openBytes_ - replaced + bytes;
    if (batch != nullptr) AppendSpoolRecord(report, batch);
  }
  return added;
}

bool CReportJournal::Append(const std::string& batch) {
  // One write call per batch: the stream is unbuffered.
  if (!WriteAll(file_.get(), batch) || std::fflush(file_.get()) != 0) {
    Fail("journalWrite", env_->LastFileError());
    // What was written of the batch may end in a torn record.
    rewriteNeeded_ = true;
    return false;
  }
  fileBytes_ += batch.size();
  unflushed_ = true;
  failing_ = false;
  return true;
}

bool CReportJournal::ShouldCompact() const {
  return fileBytes_ >= kCompactMinBytes && fileBytes_ > kCompactFactor * openBytes_;
}

bool CReportJournal::Rewrite() {
  std::vector<const Open*> order;
  order.reserve(open_.size());
  for (const auto& entry : open_) order.push_back(&entry.second);
  std::sort(order.begin(), order.end(),
            [](const Open* a, const Open* b) { return a->order < b->order; });
  std::string bytes = EncodeSpoolFileHeader(kSpoolUndeclared);
  for (const Open* open : order) AppendSpoolRecord(*open->report, &bytes);

  file_.Reset();
  uint32_t error = 0;
  // The first batch publishes the file whole, as a compaction does, so that
  // no journal is ever seen without its header.
  if (path_.empty() && !folder_.NameJournal(&path_, &error)) {
    path_.clear();
    Fail("journalWrite", error);
    rewriteNeeded_ = true;
    return false;
  }
  if (!folder_.Rewrite(path_, [&bytes](std::FILE* out) { return WriteAll(out, bytes); },
                       &error)) {
    Fail("journalWrite", error);
    rewriteNeeded_ = true;
    return false;
  }
  file_.Reset(env_->OpenProfileFile(path_, "ab", platform::ShareMode::kDenyWrite, &error));
  if (!file_.IsOpen()) {
    Fail("journalWrite", error);
    rewriteNeeded_ = true;
    return false;
  }
  std::setvbuf(file_.get(), nullptr, _IONBF, 0);
  fileBytes_ = bytes.size();
  rewriteNeeded_ = false;
  failing_ = false;
  // The rewrite flushed its file before the rename.
  unflushed_ = false;
  lastFlushTick_ = env_->TickCount();
  return true;
}

std::FILE* CReportJournal::TakeDueFlush() {
  if (!unflushed_ || limits_.flushMs == 0 || !file_.IsOpen()) return nullptr;
  const uint32_t now = env_->TickCount();
  if (now - lastFlushTick_ < limits_.flushMs) return nullptr;
  lastFlushTick_ = now;
  unflushed_ = false;
  return file_.get();
}

// The stream stays open: only this thread closes or replaces it, and Stop
// after this thread has ended.
void CReportJournal::Flush(std::FILE* file) {
  if (env_->FlushFileToDisk(file)) return;
  const uint32_t error = env_->LastFileError();
  platform::ScopedLock hold(fileLock_);
  Fail("journalFlush", error);
}

void CReportJournal::RemoveFile() {
  if (path_.empty()) return;
  if (env_->RemoveFile(path_) != 0 && env_->GetFileKind(path_) != platform::FileKind::kMissing) {
    Fail("journalRemove", env_->LastFileError());
  }
  path_.clear();
  fileBytes_ = 0;
  rewriteNeeded_ = true;
}

// Once until the journal works again: a full disk would otherwise write a
// line every interval.
void CReportJournal::Fail(const char* what, uint32_t error) {
  if (failing_) return;
  failing_ = true;
  errors_->WriteErrorLog(std::string(what) + "\t" + (path_.empty() ? folderPath_ : path_) +
                         "\tfailed:" + FormatUInt32(error));
}

}  // namespace reportsdk
