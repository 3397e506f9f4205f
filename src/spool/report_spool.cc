#include "spool/report_spool.h"

#include <algorithm>
#include <cstdio>
#include <utility>

#include "build_settings.h"
#include "content/decimal_text.h"
#include "logging/file_stream.h"
#include "platform/thread.h"
#include "spool/spool_folder.h"
#include "spool/spool_format.h"
#include "spool/spool_reader.h"
#include "tls/sha256.h"

namespace reportsdk {
namespace {

constexpr const char* kSpoolSubfolder = "spool/";
constexpr const char* kConsentFilePrefix = "consent.";
// Digest bytes in a product's name: enough that two products of one user
// never meet.
constexpr size_t kProductTagBytes = 8;
// Records are written in batches of about this size.
constexpr size_t kWriteBatchBytes = 64 * 1024;
// A claim that does not open is tried again for a moment, in case another
// process is moving it on.
constexpr int kOpenAttempts = 5;
constexpr uint32_t kOpenRetryMs = 20;

// Which of the spoolable reports (indices into reports) stay when only
// maxReports fit: those of the highest priority value leave first, and among
// equal values the oldest. The result keeps the queue order.
std::vector<size_t> SelectForSpool(const std::vector<std::shared_ptr<CConnectData>>& reports,
                                   uint32_t maxReports) {
  std::vector<size_t> kept;
  for (size_t i = 0; i < reports.size(); ++i) {
    if (reports[i] && IsSpoolable(*reports[i])) kept.push_back(i);
  }
  if (kept.size() <= maxReports) return kept;
  std::vector<size_t> dropOrder = kept;
  std::stable_sort(dropOrder.begin(), dropOrder.end(), [&reports](size_t a, size_t b) {
    const CConnectData& left = *reports[a];
    const CConnectData& right = *reports[b];
    if (left.priority != right.priority) return left.priority > right.priority;
    return left.time < right.time;
  });
  std::vector<bool> dropped(reports.size(), false);
  for (size_t i = 0; i < kept.size() - maxReports; ++i) dropped[dropOrder[i]] = true;
  kept.erase(std::remove_if(kept.begin(), kept.end(), [&dropped](size_t i) { return dropped[i]; }),
             kept.end());
  return kept;
}

bool WriteRecords(std::FILE* file, const std::vector<std::shared_ptr<CConnectData>>& reports,
                  const std::vector<size_t>& selected) {
  std::string batch = EncodeSpoolFileHeader();
  for (size_t index : selected) {
    AppendSpoolRecord(*reports[index], &batch);
    if (batch.size() < kWriteBatchBytes) continue;
    if (std::fwrite(batch.data(), 1, batch.size(), file) != batch.size()) return false;
    batch.clear();
  }
  return std::fwrite(batch.data(), 1, batch.size(), file) == batch.size();
}

// Lowercase hex of the first bytes of a digest over what makes this product.
std::string ProductTag() {
  const std::string product = std::string(settings::kCollectorHost) + "\n" +
                              FormatUInt32(settings::kCollectorPort) + "\n" +
                              (settings::kTlsConnectorFactory != nullptr ? "tls" : "http") +
                              "\n" + settings::kKeyConstant;
  const tls::Sha256Digest digest = tls::Sha256(product);
  static const char kHexDigits[] = "0123456789abcdef";
  std::string tag;
  for (size_t i = 0; i < kProductTagBytes; ++i) {
    tag += kHexDigits[digest[i] >> 4];
    tag += kHexDigits[digest[i] & 0x0F];
  }
  return tag;
}

}  // namespace

CReportSpool::CReportSpool(platform::Env* env, CErrorSink* errors, std::string folder,
                           uint32_t maxReports)
    : env_(env), errors_(errors), folder_(std::move(folder)), maxReports_(maxReports) {}

std::string CReportSpool::FolderFor(const std::string& logDirectory) {
  return logDirectory.empty() ? logDirectory : logDirectory + kSpoolSubfolder;
}

std::string CReportSpool::ConsentFileFor(const std::string& logDirectory) {
  const std::string folder = FolderFor(logDirectory);
  return folder.empty() ? folder : folder + kConsentFilePrefix + ProductTag();
}

uint32_t CReportSpool::Save(const std::vector<std::shared_ptr<CConnectData>>& reports) {
  if (!IsEnabled() || reports.empty()) return 0;
  try {
    const std::vector<size_t> selected = SelectForSpool(reports, maxReports_);
    if (selected.empty()) return 0;
    CSpoolFolder folder(env_, folder_);
    if (folder.Publish([&](std::FILE* file) { return WriteRecords(file, reports, selected); })) {
      return static_cast<uint32_t>(selected.size());
    }
    errors_->WriteErrorLog("spoolWrite\t" + folder_ + "\tfailed");
  } catch (...) {
    // Out of memory: nothing was published, and the caller counts the loss.
  }
  return 0;
}

uint32_t CReportSpool::Restore(const Taker& take) {
  if (!IsEnabled()) return 0;
  uint32_t damaged = 0;
  try {
    CSpoolFolder folder(env_, folder_);
    for (const CSpoolFolder::Claim& claim : folder.ClaimFiles()) {
      damaged += RestoreClaim(claim.path, claim.name, take);
    }
  } catch (...) {
    // Out of memory: a claim not yet removed stays for a later start.
  }
  return damaged;
}

uint32_t CReportSpool::RestoreClaim(const std::string& path, const std::string& name,
                                    const Taker& take) {
  SpoolContents contents;
  {
    FileStream file;
    for (int attempt = 1;; ++attempt) {
      file.Reset(env_->OpenSharedFile(path, "rb", platform::ShareMode::kDenyWrite));
      if (file.IsOpen()) break;
      // Windows renames a file through a handle opened by its old name: a
      // process that opened it so before this one's rename moves it on to
      // its own claim, and keeps it, while it blocks this open.
      if (env_->GetFileKind(path) == platform::FileKind::kMissing) return 0;
      if (attempt == kOpenAttempts) {
        errors_->WriteErrorLog("spoolRestore\t" + name + "\tnot opened");
        return 0;
      }
      platform::SleepMs(kOpenRetryMs);
    }
    contents = ReadSpoolFile(file.get(), maxReports_);
  }
  // Removed before its reports are queued: a file that cannot be removed
  // keeps them all for a later start rather than have them sent twice.
  if (env_->RemoveFile(path) != 0) {
    errors_->WriteErrorLog("spoolRestore\t" + name + "\tnot removed");
    return 0;
  }
  if (contents.damaged != 0) {
    errors_->WriteErrorLog("spoolRestore\t" + name + "\tdamaged:" +
                           FormatUInt32(contents.damaged));
  }
  take(std::move(contents.reports));
  return contents.damaged;
}

}  // namespace reportsdk
