#pragma once
// Reports that could not be delivered before a quit, kept on disk for the
// next start: one spool file per quit in a folder of the collector endpoint,
// under the local application-data folder.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <unordered_set>
#include <vector>

#include "content/error_sink.h"
#include "platform/env.h"
#include "spool/spool_folder.h"
#include "spool/spool_keeper.h"
#include "threading/connect_data.h"

namespace reportsdk {

// What a spooled report is signed for and sent to: reports of one endpoint
// go only to that endpoint, whatever other products on the machine use the
// library.
struct SpoolEndpoint {
  std::string host;
  uint16_t port;
  bool tls;
  std::string keyConstant;
};

// Used by the host thread that starts or quits, under the life-cycle lock; other
// processes share the folder through CSpoolFolder's renames and locks.
class CReportSpool {
 public:
  // folder ends in a separator; an empty folder or a maxReports of 0 turns
  // the spool off. A file holds at most maxReports reports and maxBytes bytes
  // of records; maxRequestBytes is the longest request-URI a report may
  // have. Both bound what a restore reads of one file. Problems go to
  // errors as one line each, with the system's error code.
  CReportSpool(platform::Env* env, CErrorSink* errors, std::string folder, uint32_t maxReports,
               uint32_t maxBytes, uint32_t maxRequestBytes);

  // The spool folder of this user for one endpoint: "spool/<digest>/" in
  // localDirectory (LocalDirectoryFor), where the digest is 16 hex digits of
  // the MD5 of host, port, TLS and key constant, so that the folder's name
  // tells nothing of the constant. Empty when localDirectory is, as on a
  // system without an application-data folder, since spool files hold the
  // reports' signed queries and belong in the user's own profile.
  static std::string FolderFor(const std::string& localDirectory, const SpoolEndpoint& endpoint);
  // The file that keeps the user's consent choice for this product: "consent"
  // in the product's spool folder (FolderFor), so that the choice holds
  // before any start, when no application key is known yet, and governs
  // exactly the reports this build would send. Empty when spoolFolder is.
  static std::string ConsentFileFor(const std::string& spoolFolder);

  bool IsEnabled() const { return !folder_.empty() && maxReports_ != 0; }

  // Writes one new spool file with the reports that a restore would accept,
  // at most maxReports of them in at most maxBytes: beyond that the highest
  // priority values go first, the oldest of each value first. Returns how many are in the file;
  // 0 when it could not be written (an error line says so). Never throws.
  uint32_t Save(const std::vector<std::shared_ptr<CConnectData>>& reports);

  // Claims every spool file that no other process holds, and for each one
  // reads its intact reports, removes it and only then hands them to take, so
  // that a file is restored once or stays for a later start: one that cannot
  // be opened, read to its end or removed stays (an error line says so), one
  // that another process moved on is left to it. room tells how many more
  // reports the queue takes: a file with more keeps the rest (rewritten in
  // its place) and the files after it stay whole. A file with damage gets an
  // error line with its name and the number of reports it lost: those its
  // header declares that did not come back intact (a file without a count:
  // its damaged stretches). keeper, when given, takes over the reports to be
  // taken before their file goes, so that the running start's journal holds
  // them first, and gets them back when their file stays after all. A report
  // found in two files that one restore reads (a process ended between a
  // journal's take-over and the removal of the file, or between a quit's
  // spool file and the removal of its journal) comes back once, from the
  // first; seen GUIDs cost this thread some 100 bytes each while it runs. Returns the lost
  // reports of all files.
  using Taker = std::function<void(std::vector<std::shared_ptr<CConnectData>>)>;
  using Room = std::function<size_t()>;
  uint32_t Restore(const Room& room, const Taker& take, CSpoolKeeper* keeper = nullptr);

 private:
  // seen holds the GUIDs of the files read so far, and gets this one's.
  uint32_t RestoreClaim(CSpoolFolder& folder, const CSpoolFolder::Claim& claim, size_t room,
                        const Taker& take, CSpoolKeeper* keeper,
                        std::unordered_set<std::string>* seen);
  // The most bytes a file of at most maxReports_ reports can hold: a
  // journal's bound, which covers a spool file's.
  uint64_t MaxFileBytes() const;

  platform::Env* const env_;
  CErrorSink* const errors_;
  const std::string folder_;
  const uint32_t maxReports_;
  const uint32_t maxBytes_;
  const uint32_t maxRequestBytes_;
};

}  // namespace reportsdk
