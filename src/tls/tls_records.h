#pragma once
// The framing of a TLS byte stream: 5-byte record headers (content type,
// protocol version, length) each followed by that many bytes.

#include <cstddef>

namespace reportsdk {
namespace tls {

// TLS allows a record body of 2^14 bytes of plaintext plus 2048 of cipher
// expansion.
constexpr size_t kRecordHeaderBytes = 5;
constexpr size_t kMaxRecordBodyBytes = 16384 + 2048;
// The content type of alert records, close_notify among them; TLS 1.2 sends
// it in the clear.
constexpr unsigned char kAlertContentType = 21;

// Whether bytes that begin at a record boundary can be TLS: every header
// present in full names a known content type (20 to 24) and version 3.x and
// a length that TLS allows. Bytes from a peer that speaks something else
// (an HTTP answer, say) fail at once instead of being buffered as the start
// of one huge record.
bool LooksLikeTlsRecords(const char* data, size_t length);

}  // namespace tls
}  // namespace reportsdk
