/*
 * Builds byte strings by hand and checks whether LooksLikeTlsRecords takes them for TLS framing.
 * Input that stops early counts as TLS until some byte contradicts it.
 */
#include "tls/tls_records.h"

#include <gtest/gtest.h>

#include <string>

namespace reportsdk {
namespace {

// The header states length while the body holds present zero bytes, so a record can be cut short:
// length 100 with 10 present gives 15 bytes, 5 of them header. The length goes high byte first.
std::string Record(unsigned char type, unsigned char major, size_t length, size_t present) {
  std::string bytes;
  bytes += static_cast<char>(type);
  bytes += static_cast<char>(major);
  bytes += '\x03';
  bytes += static_cast<char>(length >> 8);
  bytes += static_cast<char>(length & 0xFF);
  bytes += std::string(present, '\0');
  return bytes;
}

TEST(TlsRecordsTest, TellsTlsFramingFromOtherBytes) {
  const std::string handshake = Record(22, 3, 40, 40);
  struct Case {
    const char* name;
    std::string bytes;
    bool tls;
  };
  // The size limit is inclusive, and the last row shows that a valid first record does not vouch
  // for the bytes after it.
  const Case cases[] = {
      {"nothing yet", "", true},
      {"part of a header", "\x16\x03", true},
      {"a whole record", handshake, true},
      {"a record and the start of the next", handshake + Record(23, 3, 100, 10), true},
      {"two records", handshake + Record(21, 3, 2, 2), true},
      {"the largest record", Record(23, 3, tls::kMaxRecordBodyBytes, 100), true},
      {"a record too long for TLS", Record(23, 3, tls::kMaxRecordBodyBytes + 1, 0), false},
      {"an unknown content type", Record(25, 3, 2, 2), false},
      {"content type 19", Record(19, 3, 2, 2), false},
      {"protocol version 2", Record(22, 2, 2, 2), false},
      {"a plain HTTP answer", "HTTP/1.1 400 Bad Request\r\n\r\n", false},
      {"good, then bad", handshake + "HTTP/1.1 200 OK", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(tls::LooksLikeTlsRecords(c.bytes.data(), c.bytes.size()), c.tls) << c.name;
  }
}

}  // namespace
}  // namespace reportsdk
