#pragma once
// The bytes of a spool file. A file is a header (magic, format version and a
// CRC-32 of both) followed by records; each record is a frame header (a
// marker, the payload length, the payload's CRC-32 and a CRC-32 of these
// three) and the payload with one report's fields. The frame header's own
// checksum lets a reader trust a length before it skips by it, and the marker
// lets it find the next record after damage. All numbers are little-endian.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "threading/connect_data.h"

namespace reportsdk {

constexpr uint32_t kSpoolFormatVersion = 1;
constexpr size_t kSpoolFileHeaderSize = 16;
constexpr size_t kSpoolRecordHeaderSize = 16;
// Far above any report a host makes; a length beyond it is damage.
constexpr uint32_t kSpoolMaxPayloadBytes = 16u * 1024u * 1024u;

// The file header of this format version (or of another, for tests).
std::string EncodeSpoolFileHeader(uint32_t version = kSpoolFormatVersion);
// True when the kSpoolFileHeaderSize bytes at header are a whole spool file
// header; *version receives its version, which may be one this build cannot
// read.
bool DecodeSpoolFileHeader(const char* header, uint32_t* version);

// Whether a report may be written to a spool file: its fields are those a
// restore accepts (see DecodeSpoolPayload) and its record fits the bound.
bool IsSpoolable(const CConnectData& report);
// Appends the frame of one report to *out; the report must be spoolable.
void AppendSpoolRecord(const CConnectData& report, std::string* out);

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

}  // namespace reportsdk
