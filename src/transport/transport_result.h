#pragma once
// Result codes of one HTTP exchange. The worker logs them as numbers, so the
// values are part of the log format and never change.

namespace reportsdk {

constexpr int kTransportOk = 0;
// Connect stage.
constexpr int kTransportNoSockets = 1;         // socket start-up failed for this connection
constexpr int kTransportNoHost = 2;            // no host configured
constexpr int kTransportLookupFailed = 3;      // inline lookup failed or gave no address
constexpr int kTransportResolverNoAddress = 4; // resolver thread gave no address
constexpr int kTransportResolverTimeout = 5;   // resolver thread still running after the wait
constexpr int kTransportSocketFailed = 6;      // socket creation failed
constexpr int kTransportNonBlockingFailed = 7; // switching to non-blocking mode failed
constexpr int kTransportConnectFailed = 8;     // connect failed at once
constexpr int kTransportConnectTimeout = 9;    // not connected within the I/O timeout
// Send stage.
constexpr int kTransportSendFailed = 10;       // send failed or reported an impossible count
constexpr int kTransportSendTimeout = 11;      // no progress in time, or the exchange took too long
// Receive stage.
constexpr int kTransportReceiveFailed = 12;    // recv failed, or the peer closed too early
constexpr int kTransportReceiveTimeout = 13;   // no data in time, or the exchange took too long
constexpr int kTransportBadResponse = 14;      // status line not HTTP, or header block too long
constexpr int kTransportHttpStatus = 15;       // complete response with a status other than 200
// Any stage.
constexpr int kTransportQuitDeadline = 16;     // the quit's deadline ended the attempt
// TLS handshake, on connections that speak TLS.
constexpr int kTransportTlsHandshakeFailed = 17;  // not TLS, no TLS 1.2 or later, or endless
constexpr int kTransportTlsUntrusted = 18;        // unknown CA, expired or not yet valid
constexpr int kTransportTlsNameMismatch = 19;     // certificate without the collector host name
constexpr int kTransportTlsPinMismatch = 20;      // no certificate of the chain carries a pin
// Through a proxy.
constexpr int kTransportProxyAuth = 21;     // the proxy answered 407: it wants credentials
constexpr int kTransportProxyRefused = 22;  // the proxy refused or failed the tunnel, or 502/504
constexpr int kTransportProxyUnreadable = 23;  // the proxy settings were unreadable; direct failed

}  // namespace reportsdk
