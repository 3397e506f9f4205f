#pragma once
// Host texts as the collector's address: a host name, a dotted IPv4 address
// or an IPv6 address (without brackets), and the forms that URIs, the Host
// header and the log lines write them in.

#include <string>

namespace reportsdk {

// Four decimal numbers of at most 255 with three dots between them, none
// with a leading zero, nothing else: the text getaddrinfo reads as an
// address without a lookup (glibc asks a name server for "10.0.0.08").
bool IsDottedIPv4(const std::string& host);
// An IPv6 address in text: hexadecimal groups separated by ':' (at least two
// of them), perhaps "::" once, perhaps a dotted IPv4 address as its last 32
// bits. No zone ("%eth0"). A host name never holds ':'.
bool IsIPv6Text(const std::string& host);
// The host as a URI's authority writes it: an IPv6 address in brackets,
// anything else as it is.
std::string HostForUri(const std::string& host);

}  // namespace reportsdk
