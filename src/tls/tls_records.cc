/*
 * Steps from header to header, judging the framing alone and never reading a body, so a caller can
 * repeat it as its buffer grows.
 */
#include "tls/tls_records.h"

namespace reportsdk {
namespace tls {
namespace {

constexpr unsigned char kFirstContentType = 20;  // change_cipher_spec
constexpr unsigned char kLastContentType = 24;   // heartbeat
constexpr unsigned char kVersionMajor = 3;

}  // namespace

bool LooksLikeTlsRecords(const char* data, size_t length) {
  const auto* bytes = reinterpret_cast<const unsigned char*>(data);
  size_t offset = 0;
  while (length - offset >= kRecordHeaderBytes) {
    const unsigned char type = bytes[offset];
    const size_t body = (static_cast<size_t>(bytes[offset + 3]) << 8) | bytes[offset + 4];
    if (type < kFirstContentType || type > kLastContentType ||
        bytes[offset + 1] != kVersionMajor || body > kMaxRecordBodyBytes) {
      return false;
    }
    // The last body may still be arriving. Leaving before the addition keeps offset within length,
    // so the unsigned subtractions cannot wrap.
    if (length - offset - kRecordHeaderBytes < body) return true;
    offset += kRecordHeaderBytes + body;
  }
  return true;
}

}  // namespace tls
}  // namespace reportsdk
