#pragma once
// The bytes of a spool file. A file is a header (magic, format version, the
// number of records its writer put in it, and a CRC-32 of these; version 1
// files have no count) followed by records; each record is a frame header (a
// marker, the payload length, the payload's CRC-32 and a CRC-32 of these
// three) and the payload with one report's fields. The frame header's own
// checksum lets a reader trust a length before it skips by it, and the marker
// lets it find the next record after damage. All numbers are little-endian.
//
// A journal is the same: a header that declares no count, then the records
// of reports as they are accepted, a record again for each next round of one
// (which replaces the earlier one of its GUID), and end records, which say
// only that the report of a GUID is done with and must not come back.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "threading/connect_data.h"

namespace reportsdk {

constexpr uint32_t kSpoolFormatVersion = 2;
// Files of version 1 (without the record count) are still read.
constexpr uint32_t kSpoolFirstFormatVersion = 1;
constexpr size_t kSpoolFileHeaderSize = 20;
constexpr size_t kSpoolFirstVersionHeaderSize = 16;
// What a header without a count declares.
constexpr uint32_t kSpoolUndeclared = 0xFFFFFFFFu;
constexpr size_t kSpoolRecordHeaderSize = 16;
// Far above any report a host makes; a length beyond it is damage.
constexpr uint32_t kSpoolMaxPayloadBytes = 16u * 1024u * 1024u;

// The most bytes the record of a report whose path and query together have
// at most maxRequestBytes can take.
uint64_t MaxSpoolRecordBytes(uint32_t maxRequestBytes);

// The file header of a file of recordCount records, of this format version
// (or of another, for tests: version 1 has no count).
std::string EncodeSpoolFileHeader(uint32_t recordCount, uint32_t version = kSpoolFormatVersion);
// The size of the whole spool file header at the size bytes at header, or 0
// when there is none. *version receives its version, which may be one this
// build cannot read, and *declared its record count (kSpoolUndeclared for
// version 1).
size_t DecodeSpoolFileHeader(const char* header, size_t size, uint32_t* version,
                             uint32_t* declared);

// Whether a report may be written to a spool file: its fields are those a
// restore accepts (see DecodeSpoolPayload) and its record fits the bound.
bool IsSpoolable(const CConnectData& report);
// The bytes of the record AppendSpoolRecord makes of report.
uint64_t SpoolRecordBytes(const CConnectData& report);
// Appends the frame of one report to *out; the report must be spoolable.
void AppendSpoolRecord(const CConnectData& report, std::string* out);

// Appends the end record of the report with this GUID text to *out.
void AppendSpoolEndRecord(const std::string& guid, std::string* out);
// The bytes of one end record.
uint64_t SpoolEndRecordBytes();

// True when the kSpoolRecordHeaderSize bytes at header are an intact frame
// header; its payload length and checksum go to the out-values.
bool DecodeSpoolRecordHeader(const char* header, uint32_t* payloadLength, uint32_t* payloadCrc);
// The report of one payload whose checksum has been verified, with the wait
// it was kept with (a record of a report that was not waiting, which is all
// that builds before waits wrote, has none), or null when
// its fields would not make a well-formed request: a generation outside 1 to
// 5, a method other than GET (0) or POST (1), a GUID that is not a GUID text,
// a path that does not begin with "/", or a path or query with a byte outside
// 0x21 to 0x7E or a '#'. Never reads outside the size bytes at payload.
std::shared_ptr<CConnectData> DecodeSpoolPayload(const char* payload, size_t size);
// True when a payload whose checksum has been verified is an end record; its
// GUID goes to *guid. Never reads outside the size bytes at payload.
bool DecodeSpoolEndPayload(const char* payload, size_t size, std::string* guid);

}  // namespace reportsdk
