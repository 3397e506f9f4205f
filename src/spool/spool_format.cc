/*
 * Turns reports into the checksummed frames of a spool file or journal and back, working on memory
 * alone. To write, a payload is built in its own string and AppendFrame puts the frame header
 * before it. To read, the caller decodes the file header, then a frame header, compares the
 * payload's CRC itself, and hands the payload to the end-record decoder or the report decoder.
 * IsSpoolable and DecodeSpoolPayload share HasRestorableFields, so what may be written and what is
 * accepted back follow one rule.
 */
#include "spool/spool_format.h"

#include <cstring>
#include <utility>

#include "content/guid_text.h"
#include "content/percent_encode.h"
#include "spool/crc32.h"

namespace reportsdk {
namespace {

constexpr unsigned char kFileMagic[8] = {0x89, 'R', 'S', 'P', 'O', 'O', 'L', '\n'};
constexpr unsigned char kRecordMarker[4] = {0xA5, 0x5A, 0xC3, 0x3C};

constexpr int32_t kFirstGeneration = 1;
constexpr int32_t kMethodGet = 0;
constexpr int32_t kMethodPost = 1;
constexpr uint8_t kKeepAliveFlag = 0x01;
// The report was waiting for its next round: its wait and the system time
// in milliseconds when the wait ends follow the query. A report that was not
// waiting is written without them, as before waits existed.
constexpr uint8_t kWaitFlag = 0x02;
constexpr size_t kWaitBytes = 4 + 8;
// The payload is an end record: this flag alone, then the GUID text. Readers
// from before journals take it for damage, which they never meet: they claim
// no journal.
constexpr uint8_t kEndFlag = 0x04;
constexpr size_t kEndPayloadBytes = 1 + kGuidTextLength;

// keep-alive flags, generation, priority, method, time, and the three lengths.
constexpr size_t kFixedPayloadBytes = 1 + 4 + 4 + 4 + 8 + 3 * 4;

// Shifts instead of copying memory, so the low byte comes first on any host: 0x00000102 is written
// as 02 01 00 00.
void PutUInt32(uint32_t value, std::string* out) {
  for (int i = 0; i < 4; ++i) out->push_back(static_cast<char>((value >> (8 * i)) & 0xFFu));
}

void PutUInt64(uint64_t value, std::string* out) {
  for (int i = 0; i < 8; ++i) out->push_back(static_cast<char>((value >> (8 * i)) & 0xFFu));
}

void PutText(const std::string& text, std::string* out) {
  PutUInt32(static_cast<uint32_t>(text.size()), out);
  out->append(text);
}

uint32_t GetUInt32(const char* at) {
  uint32_t value = 0;
  // Without the cast to unsigned char, a byte of 0x80 or more could be sign-extended over the
  // bytes gathered so far.
  for (int i = 3; i >= 0; --i) value = (value << 8) | static_cast<unsigned char>(at[i]);
  return value;
}

uint64_t GetUInt64(const char* at) {
  return static_cast<uint64_t>(GetUInt32(at)) | (static_cast<uint64_t>(GetUInt32(at + 4)) << 32);
}

// Two's complement spelled out, so that the conversion does not depend on the
// compiler.
int32_t ToInt32(uint32_t value) {
  // Above 0x7FFFFFFF the complement fits an int32_t: 0xFFFFFFFE has the complement 1, which gives
  // -1 - 1 = -2. Subtracting the 1 last lets 0x80000000 reach the minimum without overflow.
  return value <= 0x7FFFFFFFu ? static_cast<int32_t>(value) : -static_cast<int32_t>(~value) - 1;
}

int64_t ToInt64(uint64_t value) {
  return value <= 0x7FFFFFFFFFFFFFFFull ? static_cast<int64_t>(value)
                                        : -static_cast<int64_t>(~value) - 1;
}

// Reads the payload front to back; every read checks what is left.
class PayloadCursor {
 public:
  PayloadCursor(const char* data, size_t size) : data_(data), left_(size) {}

  bool UInt8(uint8_t* value) {
    if (left_ < 1) return false;
    *value = static_cast<uint8_t>(*data_);
    Advance(1);
    return true;
  }
  bool UInt32(uint32_t* value) {
    if (left_ < 4) return false;
    *value = GetUInt32(data_);
    Advance(4);
    return true;
  }
  bool UInt64(uint64_t* value) {
    if (left_ < 8) return false;
    *value = GetUInt64(data_);
    Advance(8);
    return true;
  }
  bool Text(std::string* text) {
    uint32_t length = 0;
    // left_ no longer counts the length field here, so a length that runs past the payload fails
    // before a byte is copied.
    if (!UInt32(&length) || length > left_) return false;
    text->assign(data_, length);
    Advance(length);
    return true;
  }
  bool AtEnd() const { return left_ == 0; }

 private:
  // The caller has checked that count bytes are left; otherwise left_ would wrap to a huge value
  // and later checks would pass.
  void Advance(size_t count) {
    data_ += count;
    left_ -= count;
  }
  const char* data_;
  size_t left_;
};

// Takes lower-case hex digits alone, with dashes at the four fixed places. The reader matches a
// journal's records by this text, so a second spelling of one GUID would count as another report.
bool IsGuidText(const std::string& text) {
  if (text.size() != kGuidTextLength) return false;
  for (size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    const bool dash = i == 8 || i == 13 || i == 18 || i == 23;
    if (dash ? c != '-' : !((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  }
  return true;
}

// Must count just what AppendSpoolRecord writes, as the size bound rests on it. A 36-byte GUID, a
// 10-byte path and a 20-byte query take 33 + 66 = 99 bytes, and a wait adds 12.
size_t PayloadBytes(const CConnectData& report) {
  return kFixedPayloadBytes + report.guid().size() + report.path().size() + report.query().size() +
         (report.waitMs != 0 ? kWaitBytes : 0);
}

bool HasRestorableFields(int32_t generation, int32_t method, const std::string& guid,
                         const std::string& path, const std::string& query) {
  // A report whose texts could not be built has an empty GUID and is turned away by IsGuidText.
  // The test for an empty path comes before the look at its first byte.
  return generation >= kFirstGeneration && generation <= kLastGeneration &&
         (method == kMethodGet || method == kMethodPost) && IsGuidText(guid) && !path.empty() &&
         path[0] == '/' && NeedsNoEncoding(path) && NeedsNoEncoding(query);
}

void AppendFrame(const std::string& payload, std::string* out) {
  // The string may already hold earlier frames, so the header checksum is taken from this frame's
  // start: 4 bytes each of marker, length and payload CRC make the 12 it covers.
  const size_t start = out->size();
  out->append(reinterpret_cast<const char*>(kRecordMarker), sizeof kRecordMarker);
  PutUInt32(static_cast<uint32_t>(payload.size()), out);
  PutUInt32(Crc32(payload.data(), payload.size()), out);
  PutUInt32(Crc32(out->data() + start, 12), out);
  out->append(payload);
}

}  // namespace

uint64_t SpoolRecordBytes(const CConnectData& report) {
  return kSpoolRecordHeaderSize + PayloadBytes(report);
}

// The worst case counts a wait as well. The last term is 64 bits wide, so a limit near 2^32 does
// not wrap the sum.
uint64_t MaxSpoolRecordBytes(uint32_t maxRequestBytes) {
  return kSpoolRecordHeaderSize + kFixedPayloadBytes + kGuidTextLength + kWaitBytes +
         uint64_t{maxRequestBytes};
}

std::string EncodeSpoolFileHeader(uint32_t recordCount, uint32_t version) {
  std::string header(reinterpret_cast<const char*>(kFileMagic), sizeof kFileMagic);
  PutUInt32(version, &header);
  if (version != kSpoolFirstFormatVersion) PutUInt32(recordCount, &header);
  // Covers whatever was written above: 8 + 4 bytes for version 1, whose header is then 16 long, or
  // 8 + 4 + 4 for later ones, which makes 20.
  PutUInt32(Crc32(header.data(), header.size()), &header);
  return header;
}

size_t DecodeSpoolFileHeader(const char* header, size_t size, uint32_t* version,
                             uint32_t* declared) {
  constexpr size_t kVersionEnd = sizeof kFileMagic + 4;
  if (size < kSpoolFirstVersionHeaderSize) return 0;
  if (std::memcmp(header, kFileMagic, sizeof kFileMagic) != 0) return 0;
  // The version is used before it is verified because it decides where the checksum lies. The
  // out-values are set after the checksum has matched, so a caller's defaults survive a damaged
  // header.
  const uint32_t found = GetUInt32(header + sizeof kFileMagic);
  if (found == kSpoolFirstFormatVersion) {
    if (GetUInt32(header + kVersionEnd) != Crc32(header, kVersionEnd)) return 0;
    *version = found;
    *declared = kSpoolUndeclared;
    return kSpoolFirstVersionHeaderSize;
  }
  // Every later version begins with this version's header.
  if (size < kSpoolFileHeaderSize) return 0;
  if (GetUInt32(header + kVersionEnd + 4) != Crc32(header, kVersionEnd + 4)) return 0;
  *version = found;
  *declared = GetUInt32(header + kVersionEnd);
  return kSpoolFileHeaderSize;
}

bool IsSpoolable(const CConnectData& report) {
  // The same bound as in DecodeSpoolRecordHeader, so a record that passes here is not taken for
  // damage by its length when read back.
  return PayloadBytes(report) <= kSpoolMaxPayloadBytes &&
         HasRestorableFields(report.generation, report.method, report.guid(), report.path(),
                             report.query());
}

void AppendSpoolRecord(const CConnectData& report, std::string* out) {
  // The order of the fields is the one DecodeSpoolPayload reads them in, so both must change
  // together. Casts to unsigned keep the bits of negative numbers, which ToInt32 and ToInt64 turn
  // back.
  std::string payload;
  payload.reserve(PayloadBytes(report));
  const uint8_t flags = (report.keepAlive ? kKeepAliveFlag : 0) | (report.waitMs != 0 ? kWaitFlag : 0);
  payload.push_back(static_cast<char>(flags));
  PutUInt32(static_cast<uint32_t>(report.generation), &payload);
  PutUInt32(static_cast<uint32_t>(report.priority), &payload);
  PutUInt32(static_cast<uint32_t>(report.method), &payload);
  PutUInt64(static_cast<uint64_t>(report.time), &payload);
  PutText(report.guid(), &payload);
  PutText(report.path(), &payload);
  PutText(report.query(), &payload);
  // Must be the same test as for kWaitFlag above: a flag without these bytes, or bytes without the
  // flag, makes the decoder refuse the record.
  if (report.waitMs != 0) {
    PutUInt32(report.waitMs, &payload);
    PutUInt64(static_cast<uint64_t>(report.waitEndMs), &payload);
  }

  AppendFrame(payload, out);
}

uint64_t SpoolEndRecordBytes() { return kSpoolRecordHeaderSize + kEndPayloadBytes; }

// The GUID is not checked here; one that is no GUID text gives a frame that DecodeSpoolEndPayload
// refuses.
void AppendSpoolEndRecord(const std::string& guid, std::string* out) {
  std::string payload(1, static_cast<char>(kEndFlag));
  payload.append(guid);
  AppendFrame(payload, out);
}

bool DecodeSpoolRecordHeader(const char* header, uint32_t* payloadLength, uint32_t* payloadCrc) {
  if (std::memcmp(header, kRecordMarker, sizeof kRecordMarker) != 0) return false;
  // The marker's bytes can also turn up inside a payload, and the reader tries one offset after
  // another when it looks for the next record. This checksum tells a real header from such a
  // chance match, before the length is used.
  if (GetUInt32(header + 12) != Crc32(header, 12)) return false;
  const uint32_t length = GetUInt32(header + 4);
  if (length > kSpoolMaxPayloadBytes) return false;
  *payloadLength = length;
  *payloadCrc = GetUInt32(header + 8);
  return true;
}

std::shared_ptr<CConnectData> DecodeSpoolPayload(const char* payload, size_t size) {
  PayloadCursor cursor(payload, size);
  uint8_t flags = 0;
  uint32_t generation = 0;
  uint32_t priority = 0;
  uint32_t method = 0;
  uint64_t time = 0;
  std::string guid;
  std::string path;
  std::string query;
  uint32_t waitMs = 0;
  uint64_t waitEndMs = 0;
  if (!cursor.UInt8(&flags) || !cursor.UInt32(&generation) || !cursor.UInt32(&priority) ||
      !cursor.UInt32(&method) || !cursor.UInt64(&time) || !cursor.Text(&guid) ||
      !cursor.Text(&path) || !cursor.Text(&query)) {
    return nullptr;
  }
  // Refuses end records, whose flag is not in the mask, and flags this build does not know.
  if ((flags & ~(kKeepAliveFlag | kWaitFlag)) != 0) return nullptr;
  if ((flags & kWaitFlag) != 0 && (!cursor.UInt32(&waitMs) || !cursor.UInt64(&waitEndMs))) {
    return nullptr;
  }
  // A wait of 0 is written without the flag; one that says otherwise is damage.
  if (!cursor.AtEnd() || ((flags & kWaitFlag) != 0 && waitMs == 0)) return nullptr;
  if (!HasRestorableFields(ToInt32(generation), ToInt32(method), guid, path, query)) {
    return nullptr;
  }
  return std::make_shared<CConnectData>(std::move(path), ToInt32(priority), ToInt32(method),
                                        std::move(query), std::move(guid), ToInt32(generation),
                                        ToInt64(time), (flags & kKeepAliveFlag) != 0, waitMs,
                                        ToInt64(waitEndMs));
}

bool DecodeSpoolEndPayload(const char* payload, size_t size, std::string* guid) {
  // The size is compared first, so payload[0] is not read from an empty payload. A restorable
  // report has 33 fixed bytes besides its GUID text and is therefore longer than an end record.
  if (size != kEndPayloadBytes || static_cast<uint8_t>(payload[0]) != kEndFlag) return false;
  std::string text(payload + 1, kGuidTextLength);
  if (!IsGuidText(text)) return false;
  *guid = std::move(text);
  return true;
}

}  // namespace reportsdk
