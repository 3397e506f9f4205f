#pragma once
// Reports that could not be delivered before a quit, kept on disk for the
// next start: one spool file per quit in the folder "spool/" beside the logs.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "content/error_sink.h"
#include "platform/env.h"
#include "threading/connect_data.h"

namespace reportsdk {

// Used by the host thread that starts or quits, under the SDK lock; other
// processes share the folder through CSpoolFolder's renames and locks.
class CReportSpool {
 public:
  // folder ends in a separator; an empty folder or a maxReports of 0 turns
  // the spool off. Problems go to errors as one line each.
  CReportSpool(platform::Env* env, CErrorSink* errors, std::string folder, uint32_t maxReports);

  // The spool folder of this user: "spool/" in logDirectory, the folder of
  // the logs (LogDirectoryFor); empty when that is empty, as on a system
  // without an application-data folder, since spool files hold the reports'
  // signed queries and belong in the user's own profile.
  static std::string FolderFor(const std::string& logDirectory);
  // The file that keeps the user's consent choice for this product, in the
  // spool folder of logDirectory; empty when that is. The product is this
  // build's collector endpoint, TLS and key constant, the values that decide
  // where its reports go and who can check them: the choice holds before any
  // start, when no application key is known yet, and governs exactly the
  // reports this build would send. Its name shows a digest of them, never
  // the constant.
  static std::string ConsentFileFor(const std::string& logDirectory);

  bool IsEnabled() const { return !folder_.empty() && maxReports_ != 0; }

  // Writes one new spool file with the reports that a restore would accept,
  // at most maxReports of them: beyond that the highest priority values go
  // first, the oldest of each value first. Returns how many are in the file;
  // 0 when it could not be written (an error line says so). Never throws.
  uint32_t Save(const std::vector<std::shared_ptr<CConnectData>>& reports);

  // Claims every spool file that no other process holds, and for each one
  // reads its intact reports, removes it and only then hands them to take, so
  // that a file is restored once or stays for a later start: one that cannot
  // be opened or removed stays (an error line says so), one that another
  // process moved on is left to it. A file with damage gets an error line
  // with its name and the number of damaged records. Returns the damaged
  // records of all files.
  using Taker = std::function<void(std::vector<std::shared_ptr<CConnectData>>)>;
  uint32_t Restore(const Taker& take);

 private:
  uint32_t RestoreClaim(const std::string& path, const std::string& name, const Taker& take);

  platform::Env* const env_;
  CErrorSink* const errors_;
  const std::string folder_;
  const uint32_t maxReports_;
};

}  // namespace reportsdk
