#pragma once
// The checks of a collector's certificate that Schannel leaves to its caller
// when it validates nothing itself: the chain, the server name, the pins.

#include "platform/win32/windows_boot.h"

#include <wincrypt.h>

#include <string>
#include <vector>

#include "tls/tls_channel.h"

namespace reportsdk {
namespace tls {

// kNone when the certificate may be used: its chain leads to a root of the
// system's store (or, with pins, to any root or none), the chain engine found
// no fault in it (constraints, signatures, usage, dates), a subject
// alternative name of the leaf names serverName (a DNS name, or an IP address
// for an address), and with pins one certificate of the chain carries a
// pinned key. Never fetches anything from the network.
TlsFailure CheckServerCertificate(PCCERT_CONTEXT certificate, const std::string& serverName,
                                  const std::vector<std::string>& pins);

}  // namespace tls
}  // namespace reportsdk
