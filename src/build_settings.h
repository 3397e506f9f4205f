#pragma once
// The values a product chooses when it builds the library (the REPORTSDK_*
// CMake settings). Each final binary links exactly one definition of them.

#include <cstdint>

#include "tls/tls_channel.h"

namespace reportsdk {

// What every report says of the machine in its mcode parameter.
enum class DeviceIdKind {
  kHardware,      // the chosen adapter's hardware address
  kPseudonymous,  // a digest of that address keyed with the key constant
  kNone,          // nothing: the parameter is left out
};

namespace settings {

extern const char* const kCollectorHost;          // host name of the collector
extern const uint16_t kCollectorPort;             // port of the collector endpoint
extern const char* const kFallbackAddresses[7];   // dotted IPv4 texts, in order
extern const char* const kKeyConstant;            // 13 characters, appended to each key input
// The TLS backend when every report goes over TLS; null for plain HTTP. Only
// a TLS build names the backend, so only it links the TLS libraries.
extern const tls::TlsConnectorFactory kTlsConnectorFactory;
extern const char* const kTlsPins[];              // base64 key pins, then a null; none = system trust
extern const uint32_t kQuitTimeoutMs;             // the last sends of a quit stop this late
extern const uint32_t kMaxPending;                // reports one queue holds at most
extern const uint32_t kMaxRequestBytes;           // longest request-URI that Report accepts
extern const uint32_t kSpoolMaxReports;           // reports one quit may spool; 0: no spool
extern const uint32_t kSpoolMaxBytes;             // bytes of records one quit may spool
extern const uint32_t kJournalIntervalMs;         // accepted reports are on disk this soon; 0: no journal
extern const uint32_t kJournalFlushMs;            // journal flushes to the device at most this often; 0: never
// "system" (the system's proxy settings), "none" (always direct) or the
// "host:port" of an HTTP proxy ("[address]:port" for IPv6).
extern const char* const kProxy;
extern const uint32_t kRetryDelayMs;              // wait after a failed round; 0: none
extern const uint32_t kRetryMaxDelayMs;           // bound of the doubling waits
extern const DeviceIdKind kDeviceId;              // what mcode carries
extern const bool kConsentRequired;               // nothing is sent before consent is given

}  // namespace settings
}  // namespace reportsdk
