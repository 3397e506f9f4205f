#!/usr/bin/env python3
"""A scripted TLS collector for the tests: a native process on loopback that
Windows tests under Wine reach as well as native ones.

  tls_peer.py start STATE CERTIFICATES PORT   listen on 127.0.0.1 to 127.0.0.8
  tls_peer.py stop STATE

Before each connection it reads its mode from STATE/mode (one word; missing
or empty: "trusted") and appends "connection<TAB>mode" to
STATE/connections.log; it appends every request it answers to
STATE/access.log as "connection<TAB>request on it<TAB>request-URI", as the
reference nginx logs them. CERTIFICATES holds what
make_test_certificates.sh made. Modes:

  trusted, wrong_name, expired, not_yet_valid, untrusted, pinned,
  pinned_expired, pinned_wrong_name, ee_as_ca, name_constrained,
  appended_pinned, forged_issuer, forged_pinned_issuer, cn_only, cn_beside_san,
  ip_address, ip_cn_only
      TLS with that certificate chain (<mode>.pem), answering every request
      with 200 and keeping the connection open when asked to
  close_notify  as trusted, but sends a close_notify right behind its first
      answer, in the same write, and then holds the connection open
  tls10         TLS 1.0 only (OpenSSL's security level 0), as trusted
  tls12         TLS 1.2 at most, with OpenSSL's default suites, as trusted
  aes128_sha    TLS 1.2 with AES128-SHA only (RSA key exchange, no forward
                secrecy, no AEAD), as trusted
  plain         plain HTTP: answers whatever arrives with 400 and closes
  stall         reads the ClientHello, sends the first bytes of its answer,
                then nothing for 5 seconds
  trickle       as trusted, but sends its handshake one byte every 100 ms
  endless       answers the ClientHello with a handshake message that never
                ends: 16 KiB records for as long as the client reads
"""

import os
import signal
import socket
import ssl
import subprocess
import sys
import threading
import time
import warnings

# TLS 1.0 is deprecated, which is why the tls10 mode exists.
warnings.filterwarnings("ignore", category=DeprecationWarning)

ADDRESSES = ["127.0.0.%d" % i for i in range(1, 9)]
GIF = (b"GIF89a\x01\x00\x01\x00\x80\x00\x00\xff\xff\xff\x00\x00\x00!\xf9\x04\x01\x00"
       b"\x00\x00\x00,\x00\x00\x00\x00\x01\x00\x01\x00\x00\x02\x02D\x01\x00;")
CERTIFICATE_MODES = ["trusted", "wrong_name", "expired", "not_yet_valid", "untrusted",
                     "pinned", "pinned_expired", "pinned_wrong_name", "ee_as_ca",
                     "name_constrained", "appended_pinned", "forged_issuer",
                     "forged_pinned_issuer", "cn_only",
                     "cn_beside_san", "ip_address", "ip_cn_only"]
# Modes that present trusted.pem in a way of their own.
TRUSTED_MODES = ["close_notify", "tls10", "tls12", "aes128_sha", "trickle"]
HOLD_SECONDS = 5
TRICKLE_SECONDS = 0.1
READ_LIMIT_SECONDS = 30


class Peer:
    def __init__(self, state, certificates):
        self.state = state
        self.certificates = certificates
        self.lock = threading.Lock()
        self.connections = 0
        self.contexts = {}

    def context(self, mode):
        """A server context for a TLS mode, made once."""
        with self.lock:
            if mode not in self.contexts:
                name = "trusted" if mode in TRUSTED_MODES else mode
                key = "pinned.key" if name.startswith("pinned") else "leaf.key"
                context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
                if mode == "tls10":
                    context.set_ciphers("DEFAULT:@SECLEVEL=0")
                    context.minimum_version = ssl.TLSVersion.TLSv1
                    context.maximum_version = ssl.TLSVersion.TLSv1
                elif mode in ("tls12", "aes128_sha"):
                    context.maximum_version = ssl.TLSVersion.TLSv1_2
                    if mode == "aes128_sha":
                        context.set_ciphers("AES128-SHA")
                context.load_cert_chain(os.path.join(self.certificates, name + ".pem"),
                                        os.path.join(self.certificates, key))
                self.contexts[mode] = context
            return self.contexts[mode]

    def mode(self):
        try:
            with open(os.path.join(self.state, "mode"), encoding="ascii") as file:
                return file.read().strip() or "trusted"
        except OSError:
            return "trusted"

    def log_request(self, connection, number, uri):
        with self.lock:
            with open(os.path.join(self.state, "access.log"), "a", encoding="latin-1") as log:
                log.write("%d\t%d\t%s\n" % (connection, number, uri))

    def serve(self, sock):
        with self.lock:
            self.connections += 1
            connection = self.connections
        sock.settimeout(READ_LIMIT_SECONDS)
        mode = self.mode()
        with self.lock:
            with open(os.path.join(self.state, "connections.log"), "a", encoding="ascii") as log:
                log.write("%d\t%s\n" % (connection, mode))
        try:
            if mode == "plain":
                self.serve_plain(sock)
            elif mode == "stall":
                self.serve_stall(sock)
            elif mode == "endless":
                self.serve_endless(sock)
            else:
                self.serve_tls(sock, connection, mode)
        except (OSError, ssl.SSLError):
            pass
        finally:
            sock.close()

    @staticmethod
    def serve_plain(sock):
        if sock.recv(4096):
            sock.sendall(b"HTTP/1.1 400 Bad Request\r\nContent-Length: 0\r\n"
                         b"Connection: close\r\n\r\n")

    @staticmethod
    def serve_stall(sock):
        if sock.recv(4096):
            # A ServerHello record header and the start of its body.
            sock.sendall(b"\x16\x03\x03\x00\x50\x02\x00\x00\x4c\x03\x03")
            time.sleep(HOLD_SECONDS)

    @staticmethod
    def serve_endless(sock):
        if not sock.recv(4096):
            return
        # A ServerHello that claims 16 MiB, then record after record of it.
        body = b"\x02\xff\xff\xff" + b"\x00" * (16384 - 4)
        sock.sendall(b"\x16\x03\x03\x40\x00" + body)
        filler = b"\x16\x03\x03\x40\x00" + b"\x00" * 16384
        while True:
            sock.sendall(filler)

    def serve_tls(self, sock, connection, mode):
        incoming, outgoing = ssl.MemoryBIO(), ssl.MemoryBIO()
        tls = self.context(mode).wrap_bio(incoming, outgoing, server_side=True)

        def flush(trickle=False):
            data = outgoing.read()
            if trickle:
                for i in range(len(data)):
                    sock.sendall(data[i:i + 1])
                    time.sleep(TRICKLE_SECONDS)
            elif data:
                sock.sendall(data)

        def receive():
            data = sock.recv(16384)
            if not data:
                raise EOFError()
            incoming.write(data)

        try:
            while True:
                try:
                    tls.do_handshake()
                    flush(mode == "trickle")
                    break
                except ssl.SSLWantReadError:
                    flush(mode == "trickle")
                    receive()
                except ssl.SSLError:
                    flush()  # the alert
                    return
            pending = b""
            number = 0
            while True:
                try:
                    pending += tls.read(65536)
                except ssl.SSLWantReadError:
                    flush()
                    receive()
                    continue
                except ssl.SSLZeroReturnError:
                    return
                while b"\r\n\r\n" in pending:
                    head, pending = pending.split(b"\r\n\r\n", 1)
                    lines = head.decode("latin-1").split("\r\n")
                    headers = dict(line.split(":", 1) for line in lines[1:] if ":" in line)
                    headers = {k.strip().lower(): v.strip() for k, v in headers.items()}
                    length = int(headers.get("content-length", "0") or "0")
                    while len(pending) < length:
                        try:
                            pending += tls.read(65536)
                        except ssl.SSLWantReadError:
                            flush()
                            receive()
                    pending = pending[length:]
                    number += 1
                    parts = lines[0].split(" ")
                    self.log_request(connection, number, parts[1] if len(parts) > 1 else "")
                    keep = headers.get("connection", "").lower() == "keep-alive"
                    tls.write(b"HTTP/1.1 200 OK\r\nContent-Type: image/gif\r\n" +
                              b"Content-Length: %d\r\n" % len(GIF) +
                              (b"Connection: keep-alive\r\n" if keep else
                               b"Connection: close\r\n") + b"\r\n" + GIF)
                    if not keep or mode == "close_notify":
                        try:
                            tls.unwrap()
                        except ssl.SSLError:
                            pass
                        flush()
                        if mode == "close_notify":
                            # Held open, so that only the alert tells the
                            # client that this connection is over.
                            time.sleep(HOLD_SECONDS)
                        return
                    flush()
        except EOFError:
            return


def listen(port):
    listeners = []
    for address in ADDRESSES:
        listener = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        listener.bind((address, port))
        listener.listen(16)
        listeners.append(listener)
    return listeners


def run(state, certificates, port):
    peer = Peer(state, certificates)
    for mode in CERTIFICATE_MODES + TRUSTED_MODES:
        peer.context(mode)

    def accept_loop(listener):
        while True:
            sock, _ = listener.accept()
            threading.Thread(target=peer.serve, args=(sock,), daemon=True).start()

    threads = [threading.Thread(target=accept_loop, args=(listener,), daemon=True)
               for listener in listen(port)]
    for thread in threads:
        thread.start()
    with open(os.path.join(state, "ready"), "w", encoding="ascii") as ready:
        ready.write("%d\n" % os.getpid())
    signal.sigwait([signal.SIGTERM, signal.SIGINT])


def stop(state):
    try:
        with open(os.path.join(state, "pid"), encoding="ascii") as file:
            pid = int(file.read())
    except (OSError, ValueError):
        return
    try:
        os.kill(pid, signal.SIGTERM)
        for _ in range(50):
            os.kill(pid, 0)
            time.sleep(0.1)
        os.kill(pid, signal.SIGKILL)
    except ProcessLookupError:
        pass
    os.remove(os.path.join(state, "pid"))


def start(state, certificates, port):
    stop(state)
    os.makedirs(state, exist_ok=True)
    for name in ("ready", "mode", "access.log", "connections.log"):
        if os.path.exists(os.path.join(state, name)):
            os.remove(os.path.join(state, name))
    with open(os.path.join(state, "peer.log"), "w", encoding="ascii") as log:
        process = subprocess.Popen([sys.executable, os.path.abspath(__file__), "serve", state,
                                    certificates, str(port)],
                                   stdin=subprocess.DEVNULL, stdout=log, stderr=log,
                                   start_new_session=True)
    with open(os.path.join(state, "pid"), "w", encoding="ascii") as file:
        file.write(str(process.pid))
    for _ in range(100):
        if os.path.exists(os.path.join(state, "ready")):
            return 0
        if process.poll() is not None:
            break
        time.sleep(0.1)
    sys.stderr.write("tls_peer.py: the peer did not start\n")
    with open(os.path.join(state, "peer.log"), encoding="ascii", errors="replace") as log:
        sys.stderr.write(log.read())
    stop(state)
    return 1


def main(argv):
    if len(argv) == 5 and argv[1] in ("start", "serve"):
        state, certificates, port = os.path.abspath(argv[2]), argv[3], int(argv[4])
        if argv[1] == "serve":
            signal.pthread_sigmask(signal.SIG_BLOCK, [signal.SIGTERM, signal.SIGINT])
            run(state, certificates, port)
            return 0
        return start(state, certificates, port)
    if len(argv) == 3 and argv[1] == "stop":
        stop(os.path.abspath(argv[2]))
        return 0
    sys.stderr.write(__doc__)
    return 2


if __name__ == "__main__":
    sys.exit(main(sys.argv))
