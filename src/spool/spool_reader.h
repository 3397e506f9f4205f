#pragma once
// Reads a spool file or a journal without trusting it: every record is
// checked on its own, damage is skipped, and only intact records become
// reports. A journal's end records take their report out again, and a later
// record of a GUID (its next round) replaces the earlier one.

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <vector>

#include "platform/env.h"
#include "spool/spool_format.h"
#include "threading/connect_data.h"

namespace reportsdk {

struct SpoolContents {
  // The intact records that no end record took out, in file order (a
  // report's place is that of its first record).
  std::vector<std::shared_ptr<CConnectData>> reports;
  // Stretches that could not be restored: a damaged file header, a record
  // whose checksum or fields are wrong or whose format version is unknown,
  // bytes between records, a record cut short, and everything past
  // maxReports. Each counts once.
  uint32_t damaged = 0;
  // The version in an intact file header; 0 when the header is damaged.
  uint32_t version = 0;
  // The records the file's writer put in it, as its header says;
  // kSpoolUndeclared when the header has no count or is damaged.
  uint32_t declared = kSpoolUndeclared;
  // Reports known lost with this file: the declared records that did not
  // come back intact, or, without a count, the damaged stretches. What the
  // counters across lifetimes need, so that every report a quit kept is
  // restored, lost here, or still on disk.
  uint32_t lost = 0;
  // Not 0 when a read failed before the end of the file: the system's error
  // code. What follows is unknown, so the file must stay for a later try.
  uint32_t readError = 0;
};

// Reads file from its current position to its end, through env, and at most
// maxBytes of it: bytes beyond are one more damaged stretch. Records after
// damage are found again by their marker; nothing is read twice, so the time
// is linear in the bytes read, and a record's bytes are held only once they
// are in the file. At most maxReports reports are open at any point of the file; records beyond are one damaged stretch. Runs on the
// caller's thread.
SpoolContents ReadSpoolFile(platform::Env* env, std::FILE* file, size_t maxReports,
                            uint64_t maxBytes);

}  // namespace reportsdk
