#include "spool/report_spool.h"

#include <algorithm>
#include <cstdio>
#include <utility>

#include "content/decimal_text.h"
#include "content/md5.h"
#include "logging/file_stream.h"
#include "platform/raw_thread.h"
#include "spool/report_journal.h"
#include "spool/spool_format.h"
#include "spool/spool_reader.h"

namespace reportsdk {
namespace {

constexpr const char* kSpoolSubfolder = "spool/";
constexpr const char* kConsentFileName = "consent";
// Hex digits of the endpoint's digest in its folder's name.
constexpr size_t kFolderDigestDigits = 16;
// Records are written in batches of about this size.
constexpr size_t kWriteBatchBytes = 64 * 1024;
// A claim that does not open is tried again for a moment, in case another
// process is moving it on.
constexpr int kOpenAttempts = 5;
constexpr uint32_t kOpenRetryMs = 20;

// Which of the spoolable reports (indices into reports) stay when only
// maxReports fit in maxBytes of records: those of the highest priority value
// leave first, and among equal values the oldest. The result keeps the queue
// order. Only the reports that stay, and the first that does not, have their
// fields checked, which is a scan of every byte: a quit of 10,000 reports of
// 60 KB checks the 140 that fit, not 600 MB.
std::vector<size_t> SelectForSpool(const std::vector<std::shared_ptr<CConnectData>>& reports,
                                   uint32_t maxReports, uint64_t maxBytes) {
  std::vector<size_t> dropOrder;
  for (size_t i = 0; i < reports.size(); ++i) {
    if (reports[i]) dropOrder.push_back(i);
  }
  std::stable_sort(dropOrder.begin(), dropOrder.end(), [&reports](size_t a, size_t b) {
    const CConnectData& left = *reports[a];
    const CConnectData& right = *reports[b];
    if (left.priority != right.priority) return left.priority > right.priority;
    return left.time < right.time;
  });
  // What stays is the end of the drop order: taken from the back.
  std::vector<size_t> kept;
  uint64_t bytes = 0;
  for (auto it = dropOrder.rbegin(); it != dropOrder.rend(); ++it) {
    const size_t index = *it;
    const CConnectData& report = *reports[index];
    if (!IsSpoolable(report)) continue;
    const uint64_t recordBytes = SpoolRecordBytes(report);
    if (kept.size() >= maxReports || bytes + recordBytes > maxBytes) break;
    kept.push_back(index);
    bytes += recordBytes;
  }
  std::sort(kept.begin(), kept.end());
  return kept;
}

// Writes the file header and the records of the selected reports in batches.
bool WriteRecords(std::FILE* file, const std::vector<std::shared_ptr<CConnectData>>& reports,
                  const std::vector<size_t>& selected) {
  std::string batch = EncodeSpoolFileHeader(static_cast<uint32_t>(selected.size()));
  for (size_t index : selected) {
    AppendSpoolRecord(*reports[index], &batch);
    if (batch.size() < kWriteBatchBytes) continue;
    if (std::fwrite(batch.data(), 1, batch.size(), file) != batch.size()) return false;
    batch.clear();
  }
  return std::fwrite(batch.data(), 1, batch.size(), file) == batch.size();
}

std::vector<size_t> IndicesFrom(size_t first, size_t end) {
  std::vector<size_t> indices;
  for (size_t i = first; i < end; ++i) indices.push_back(i);
  return indices;
}

std::string Failure(const char* what, uint32_t error) {
  return std::string("\t") + what + ":" + FormatUInt32(error);
}

}  // namespace

CReportSpool::CReportSpool(platform::Env* env, CErrorSink* errors, std::string folder,
                           uint32_t maxReports, uint32_t maxBytes, uint32_t maxRequestBytes)
    : env_(env),
      errors_(errors),
      folder_(std::move(folder)),
      maxReports_(maxReports),
      maxBytes_(maxBytes),
      maxRequestBytes_(maxRequestBytes) {}

std::string CReportSpool::FolderFor(const std::string& localDirectory,
                                    const SpoolEndpoint& endpoint) {
  if (localDirectory.empty()) return localDirectory;
  const std::string identity = endpoint.host + "\n" + FormatUInt32(endpoint.port) + "\n" +
                               (endpoint.tls ? "https" : "http") + "\n" + endpoint.keyConstant;
  return localDirectory + kSpoolSubfolder + Md5Hex(identity).substr(0, kFolderDigestDigits) + "/";
}

// A journal claimed under any name may be read: its bound covers a spool
// file's.
uint64_t CReportSpool::MaxFileBytes() const {
  const uint64_t recordsOfTheCount = uint64_t{maxReports_} * MaxSpoolRecordBytes(maxRequestBytes_);
  return JournalFileBound(maxReports_, std::min<uint64_t>(recordsOfTheCount, maxBytes_));
}

std::string CReportSpool::ConsentFileFor(const std::string& spoolFolder) {
  return spoolFolder.empty() ? spoolFolder : spoolFolder + kConsentFileName;
}

uint32_t CReportSpool::Save(const std::vector<std::shared_ptr<CConnectData>>& reports) {
  if (!IsEnabled() || reports.empty()) return 0;
  try {
    const std::vector<size_t> selected = SelectForSpool(reports, maxReports_, maxBytes_);
    if (selected.empty()) return 0;
    CSpoolFolder folder(env_, errors_, folder_);
    uint32_t error = 0;
    if (folder.Publish([&](std::FILE* file) { return WriteRecords(file, reports, selected); },
                       &error)) {
      return static_cast<uint32_t>(selected.size());
    }
    errors_->WriteErrorLog("spoolWrite\t" + folder_ + Failure("failed", error));
  } catch (...) {
    // Out of memory: nothing was published, and the caller counts the loss.
  }
  return 0;
}

uint32_t CReportSpool::Restore(const Room& room, const Taker& take, CSpoolKeeper* keeper) {
  if (!IsEnabled()) return 0;
  uint32_t damaged = 0;
  try {
    CSpoolFolder folder(env_, errors_, folder_);
    std::unordered_set<std::string> seen;
    for (const CSpoolFolder::Claim& claim : folder.ClaimFiles()) {
      const size_t free = room();
      // The claims not read stay, and a later start takes them over.
      if (free == 0) break;
      damaged += RestoreClaim(folder, claim, free, take, keeper, &seen);
    }
  } catch (...) {
    // Out of memory: a claim not yet removed stays for a later start.
  }
  return damaged;
}

uint32_t CReportSpool::RestoreClaim(CSpoolFolder& folder, const CSpoolFolder::Claim& claim,
                                    size_t room, const Taker& take, CSpoolKeeper* keeper,
                                    std::unordered_set<std::string>* seen) {
  const std::string& path = claim.path;
  const std::string& name = claim.name;
  SpoolContents contents;
  {
    FileStream file;
    for (int attempt = 1;; ++attempt) {
      uint32_t error = 0;
      file.Reset(env_->OpenProfileFile(path, "rb", platform::ShareMode::kDenyWrite, &error));
      if (file.IsOpen()) break;
      // Windows renames a file through a handle opened by its old name: a
      // process that opened it so before this one's rename moves it on to
      // its own claim, and keeps it, while it blocks this open.
      if (env_->GetFileKind(path) == platform::FileKind::kMissing) return 0;
      if (error != platform::kErrorSharingViolation || attempt == kOpenAttempts) {
        errors_->WriteErrorLog("spoolRestore\t" + name + Failure("not opened", error));
        return 0;
      }
      platform::SleepMs(kOpenRetryMs);
    }
    contents = ReadSpoolFile(env_, file.get(), maxReports_, MaxFileBytes());
  }
  if (contents.readError != 0) {
    errors_->WriteErrorLog("spoolRestore\t" + name + Failure("not read", contents.readError));
    return 0;
  }
  std::vector<std::shared_ptr<CConnectData>>& all = contents.reports;
  // What an earlier file of this restore gave is there and nowhere else
  // once this file goes.
  all.erase(std::remove_if(all.begin(), all.end(),
                           [seen](const std::shared_ptr<CConnectData>& report) {
                             return seen->count(report->guid()) != 0;
                           }),
            all.end());
  for (const auto& report : all) seen->insert(report->guid());
  const bool partly = all.size() > room;
  std::vector<std::shared_ptr<CConnectData>> reports(all.begin(),
                                                     partly ? all.begin() + room : all.end());
  // The journal holds the reports to be taken before their file goes: a
  // process ended in between then loses none of them.
  if (keeper != nullptr && !reports.empty()) keeper->TakeOver(reports);
  uint32_t error = 0;
  const char* failure = nullptr;
  if (partly) {
    // The reports beyond the queue's room replace the claim's records before
    // any is queued: the claim then holds exactly the ones not taken.
    const std::vector<size_t> rest = IndicesFrom(room, all.size());
    if (!folder.Rewrite(path, [&](std::FILE* out) { return WriteRecords(out, all, rest); },
                        &error)) {
      failure = "not rewritten";
    }
  } else if (env_->RemoveFile(path) != 0) {
    error = env_->LastFileError();
    failure = "not removed";
  }
  if (failure != nullptr) {
    // Removed before its reports are queued: a file that cannot be removed
    // keeps them all for a later start rather than have them sent twice, and
    // the journal lets go of them, since that start claims the file again.
    if (keeper != nullptr && !reports.empty()) keeper->GiveBack(reports);
    errors_->WriteErrorLog("spoolRestore\t" + name + Failure(failure, error));
    return 0;
  }
  if (contents.lost != 0) {
    errors_->WriteErrorLog("spoolRestore\t" + name + "\tdamaged:" + FormatUInt32(contents.lost));
  }
  take(std::move(reports));
  return contents.lost;
}

}  // namespace reportsdk
