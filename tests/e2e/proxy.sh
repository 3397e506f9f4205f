#!/usr/bin/env bash
# proxy.sh DIR PROXY-PORT PORT CERTIFICATES PLAIN-LIBRARY TLS-LIBRARY SYSTEM-LIBRARY NAMED-LIBRARY NAMED-TLS-LIBRARY PROXIED-TLS-LIBRARY APPDATA HOST-COMMAND...
# The library through real HTTP proxies (tinyproxy, squid) on loopback, via
# the host program, against nginx:
# - PLAIN-LIBRARY has the proxy 127.0.0.1:PROXY-PORT built in and a
#   collector name that only the proxy resolves (nss_wrapper gives it to
#   tinyproxy alone, as 127.0.0.2), so no direct attempt can pass;
#   TLS-LIBRARY the same proxy, TLS to localhost (nginx on 127.0.0.1)
#   through a CONNECT tunnel, kept alive;
# - a proxy that answers 407 (scripted): code 21 and the scheme in the
#   error line; no proxy at all: the attempts fail and the host still quits
#   in time;
# - natively, SYSTEM-LIBRARY (collector 127.0.0.2, proxy "system") through
#   http_proxy, and straight past a dead proxy with no_proxy; NAMED-TLS-LIBRARY
#   (TLS to localhost, proxy "system") through https_proxy;
# - under Wine, in a prefix of this test's own (its Internet Settings must
#   not reach other tests): NAMED-LIBRARY (proxy "system", the name only the
#   proxy resolves) through the proxy set in the registry and through a PAC
#   script; NAMED-TLS-LIBRARY through a CONNECT tunnel to the proxy set in the
#   registry, with the test CA (REPORTSDK_INSTALL_TEST_CA installs it)
#   trusted in that prefix; SYSTEM-LIBRARY straight past a dead proxy on the bypass list; a
#   PAC script that cannot be fetched (one direct try, code 23);
# - through squid, which keeps a client's connection alive (tinyproxy closes
#   it after each plain request), with the proxy from the environment
#   natively and from the registry under Wine: NAMED-LIBRARY's three reports
#   on one connection to squid, and PROXIED-TLS-LIBRARY's (TLS to the name
#   that only the proxy resolves, which squid's hosts file gives as
#   127.0.0.2, on PROXY-PORT there) through one CONNECT tunnel that names
#   it, the handshake checking the certificate for that name.
# Every report must arrive exactly once, on its first attempt.
set -euo pipefail
dir=$1 proxy_port=$2 port=$3 certificates=$4
plain=$5 tls=$6 system=$7 named=$8 named_tls=$9 proxied_tls=${10} appdata=${11}
shift 11
host=("$@")
here=$(cd "$(dirname "$0")" && pwd)
rm -rf "$dir"
mkdir -p "$dir"

if [ "${host[0]##*/}" = wine ]; then
  under_wine=1
  logs=$(find "$WINEPREFIX/drive_c/users" -maxdepth 3 -type d -path '*/AppData/Roaming' | head -n 1)
  kept=$(find "$WINEPREFIX/drive_c/users" -maxdepth 3 -type d -path '*/AppData/Local' | head -n 1)
else
  under_wine=0
  logs=$appdata
  kept=$appdata
fi
# The reports an earlier run could not deliver (407, proxy down) were spooled
# at its quit and would arrive now, on this run's first start.
rm -rf "$kept/larkvale/zeb/log/reportsdk/spool"
errors=$logs/larkvale/zeb/log/reportsdk/err
path_arg() { if [ "$under_wine" -eq 1 ]; then echo "Z:$1"; else echo "$1"; fi; }
wrapper=/usr/lib/x86_64-linux-gnu/libnss_wrapper.so
[ -e "$wrapper" ] || { echo "FAIL: libnss_wrapper is not installed (scripts/setup)"; exit 1; }
command -v tinyproxy >/dev/null || { echo "FAIL: tinyproxy is not installed (scripts/setup)"; exit 1; }
command -v squid >/dev/null || { echo "FAIL: squid is not installed (scripts/setup)"; exit 1; }

printf '127.0.0.2 collector.reportsdk.test\n' >"$dir/hosts"
# listening ADDRESS PORT SECONDS: whether ADDRESS:PORT takes a connection
# within SECONDS, scaled by REPORTSDK_TEST_TIME_SCALE.
listening() {
  local tries=$(($3 * 10 * ${REPORTSDK_TEST_TIME_SCALE:-1}))
  for _ in $(seq "$tries"); do
    python3 -c "import socket; socket.create_connection(('$1', $2), 1).close()" 2>/dev/null &&
      return 0
    sleep 0.1
  done
  return 1
}
cat >"$dir/tinyproxy.conf" <<CONF
Port $proxy_port
Listen 127.0.0.1
Timeout 30
LogFile "$dir/tinyproxy.log"
LogLevel Connect
PidFile "$dir/tinyproxy.pid"
MaxClients 20
Allow 127.0.0.1
DisableViaHeader Yes
CONF

# squid in the foreground, with no cache, on loopback for 127.0.0.1 only;
# every file of its own is in DIR/squid. Its name server is loopback too:
# the hosts file answers every name the test asks for.
mkdir -p "$dir/squid"
cat >"$dir/squid/squid.conf" <<CONF
http_port 127.0.0.1:$proxy_port
pid_filename $dir/squid/squid.pid
cache_log $dir/squid/cache.log
logformat connections %>a:%>p %rm %ru %>Hs
access_log stdio:$dir/squid/access.log connections
strip_query_terms off
cache_store_log none
coredump_dir $dir/squid
netdb_filename none
pinger_enable off
hosts_file $dir/hosts
dns_nameservers 127.0.0.1
cache deny all
cache_mem 0
acl test_client src 127.0.0.1/32
http_access allow test_client
http_access deny all
via off
forwarded_for delete
shutdown_lifetime 0 seconds
CONF
# Started as root, squid works as the user "proxy", which must write there.
if [ "$(id -u)" -eq 0 ]; then chown proxy "$dir/squid"; fi
squid_name=reportsdk$proxy_port
start_squid() {
  squid -N -n "$squid_name" -f "$dir/squid/squid.conf" >"$dir/squid/squid.out" 2>&1 &
  echo $! >"$dir/squid.pid"
  listening 127.0.0.1 "$proxy_port" 10 && return 0
  echo "FAIL: squid did not start"; cat "$dir/squid/squid.out" "$dir/squid/cache.log" || true; exit 1
}
stop_proxy() {
  if [ -s "$dir/squid.pid" ]; then
    local pid
    pid=$(cat "$dir/squid.pid")
    kill "$pid" 2>/dev/null || true
    for _ in $(seq 100); do kill -0 "$pid" 2>/dev/null || break; sleep 0.1; done
    kill -KILL "$pid" 2>/dev/null || true
    rm -f "$dir/squid.pid" /dev/shm/"$squid_name"-*.shm
  fi
  if [ -s "$dir/tinyproxy.pid" ]; then
    local pid
    pid=$(cat "$dir/tinyproxy.pid")
    kill "$pid" 2>/dev/null || true
    for _ in $(seq 50); do kill -0 "$pid" 2>/dev/null || break; sleep 0.1; done
    rm -f "$dir/tinyproxy.pid"
  fi
  if [ -s "$dir/scripted.pid" ]; then
    kill "$(cat "$dir/scripted.pid")" 2>/dev/null || true
    rm -f "$dir/scripted.pid"
  fi
}
start_tinyproxy() {
  LD_PRELOAD=$wrapper NSS_WRAPPER_HOSTS=$dir/hosts tinyproxy -c "$dir/tinyproxy.conf"
  for _ in $(seq 50); do [ -s "$dir/tinyproxy.pid" ] && return 0; sleep 0.1; done
  echo "FAIL: tinyproxy did not start"; cat "$dir/tinyproxy.log" || true; exit 1
}
# A proxy that wants credentials for every request, also for CONNECT.
start_auth_proxy() {
  python3 - "$proxy_port" <<'PY' &
import socket, sys, time
listener = socket.create_server(("127.0.0.1", int(sys.argv[1])))
listener.settimeout(1)
end = time.time() + 120
while time.time() < end:
    try:
        connection, _ = listener.accept()
    except socket.timeout:
        continue
    connection.settimeout(2)
    try:
        data = b""
        while b"\r\n\r\n" not in data and len(data) < 65536:
            piece = connection.recv(4096)
            if not piece:
                break
            data += piece
        connection.sendall(b"HTTP/1.1 407 Proxy Authentication Required\r\n"
                           b"Proxy-Authenticate: Basic realm=\"corp\"\r\nContent-Length: 0\r\n"
                           b"Connection: close\r\n\r\n")
    except OSError:
        pass
    connection.close()
PY
  echo $! >"$dir/scripted.pid"
  listening 127.0.0.1 "$proxy_port" 5 && return 0
  echo "FAIL: the scripted proxy did not start"; exit 1
}
stop_all() {
  stop_proxy
  if [ -s "$dir/pac.pid" ]; then kill "$(cat "$dir/pac.pid")" 2>/dev/null || true; fi
  if [ -n "${prefix:-}" ]; then WINEPREFIX=$prefix wineserver -k >/dev/null 2>&1 || true; fi
  "$here/collector.sh" stop "$dir/plain"
  "$here/collector.sh" stop "$dir/tls"
  "$here/collector.sh" stop "$dir/proxied"
}
trap stop_all EXIT
COLLECTOR_ADDRESS=127.0.0.2 "$here/collector.sh" start "$dir/plain" "$port"
"$here/collector.sh" start "$dir/tls" "$port" "$certificates/trusted.pem" "$certificates/leaf.key"
COLLECTOR_ADDRESS=127.0.0.2 "$here/collector.sh" start "$dir/proxied" "$proxy_port" \
  "$certificates/trusted.pem" "$certificates/leaf.key"

failed=0
fail() { echo "FAIL $*"; failed=1; }
error_lines() { cat "$errors"/*.log 2>/dev/null | tr -d '\r' | grep -c "$1" || true; }

# report <what> <library> [VAR=value...]: three reports with keep-alive, with
# only the proxy settings given here: none of the machine's reach the host.
report() {
  local what=$1 library=$2
  shift 2
  rm -rf "$errors"
  local status=0
  env -u http_proxy -u HTTP_PROXY -u https_proxy -u HTTPS_PROXY -u no_proxy -u NO_PROXY \
    "$@" timeout 60 "${host[@]}" --library "$(path_arg "$library")" --appkey proxy \
    --wait 2000 "$what:n=1" "$what:n=2" "$what:n=3" >/dev/null 2>"$dir/host.err" || status=$?
  [ "$status" -eq 0 ] || fail "$what: the host exited with $status: $(cat "$dir/host.err")"
}
# arrived <what> <collector> <count> <ec>: count requests of what, each once, all with EC=ec.
arrived() {
  local what=$1 collector=$2 count=$3 ec=$4
  local log=$dir/$collector/access.log
  local lines distinct attempts
  lines=$(grep -c "act=$what&" "$log" || true)
  distinct=$( (grep -o "act=$what&[^	]*guid=[0-9a-f-]*" "$log" || true) | sort -u | wc -l)
  attempts=$( (grep -o "act=$what&smkdata=0&EC=[0-9]*" "$log" || true) | sed 's/.*EC=//' |
              sort -u | tr '\n' ' ')
  if [ "$lines" -ne "$count" ] || [ "$distinct" -ne "$count" ] ||
     { [ "$count" -gt 0 ] && [ "$attempts" != "$ec " ]; }; then
    fail "$what: $lines requests ($distinct distinct, attempts '$attempts'), want $count with EC=$ec"
  else
    echo "ok $what: $count requests at the collector, EC=$ec"
  fi
}

# The CONNECT tunnels tinyproxy has opened to the TLS collector so far.
tunnels() { grep -c "CONNECT localhost:$port" "$dir/tinyproxy.log" || true; }

# through_squid VAR=value...: the proxy settings given reach squid. Its
# access log is read once it has ended, when every line is written.
through_squid() {
  start_squid
  report keepalive "$named" "$@"
  report proxiedtls "$proxied_tls" "$@"
  stop_proxy
  arrived keepalive plain 3 1
  arrived proxiedtls proxied 3 1
  local log=$dir/squid/access.log
  local requests clients
  requests=$(grep -c " GET http://collector.reportsdk.test:$port/c.gif?act=keepalive&.* 200$" \
    "$log" || true)
  clients=$( (grep " GET http://collector.reportsdk.test:$port/c.gif?act=keepalive&" "$log" ||
    true) | cut -d' ' -f1 | sort -u | wc -l)
  [ "$requests" -eq 3 ] && [ "$clients" -eq 1 ] ||
    fail "keepalive: $requests requests on $clients connections to squid, want 3 on 1: $(cat "$log")"
  requests=$(grep -c " CONNECT collector.reportsdk.test:$proxy_port 200$" "$log" || true)
  [ "$requests" -eq 1 ] || fail "proxiedtls: $requests tunnels at squid, want 1: $(cat "$log")"
  local connections
  connections=$(grep "act=proxiedtls&" "$dir/proxied/access.log" | cut -f1 | sort -u | wc -l)
  [ "$connections" -eq 1 ] || fail "proxiedtls: $connections connections through the tunnel, want 1"
}

start_tinyproxy
report plain "$plain"
arrived plain plain 3 1
grep -q "collector.reportsdk.test" "$dir/tinyproxy.log" || fail "plain: tinyproxy did not carry it"

report tls "$tls"
arrived tls tls 3 1
grep -q "CONNECT localhost:$port" "$dir/tinyproxy.log" || fail "tls: no CONNECT at tinyproxy"
# Kept alive inside the tunnel: the three came on one nginx connection.
connections=$(grep "act=tls&" "$dir/tls/access.log" | cut -f1 | sort -u | wc -l)
[ "$connections" -eq 1 ] || fail "tls: $connections connections through the tunnel, want 1"

if [ "$under_wine" -eq 0 ]; then
  report system "$system" http_proxy=http://127.0.0.1:$proxy_port
  arrived system plain 3 1
  grep -q "127.0.0.2:$port" "$dir/tinyproxy.log" || fail "system: tinyproxy did not carry it"
  before=$(tunnels)
  report systls "$named_tls" https_proxy=http://127.0.0.1:$proxy_port
  arrived systls tls 3 1
  [ "$(tunnels)" -eq $((before + 1)) ] || fail "systls: $(($(tunnels) - before)) tunnels, want 1"
  stop_proxy
  # The proxy is dead: only the bypass delivers.
  report bypass "$system" http_proxy=http://127.0.0.1:$proxy_port no_proxy=localhost,127.0.0.2
  arrived bypass plain 3 1
  through_squid http_proxy=http://127.0.0.1:$proxy_port https_proxy=http://127.0.0.1:$proxy_port
fi

if [ "$under_wine" -eq 1 ]; then
  # A prefix of this test's own, kept beside DIR for the next run.
  . "$here/../../scripts/wine_prefix.sh"
  prefix=$(dirname "$dir")/proxy-prefix
  wine_prefix_up "$prefix"
  # What an earlier run kept for later starts would arrive now.
  rm -rf "$prefix"/drive_c/users/*/AppData/Local/larkvale
  own_errors=$(find "$prefix/drive_c/users" -maxdepth 3 -type d -path '*/AppData/Roaming' | head -n 1)/larkvale/zeb/log/reportsdk/err
  # settings FLAGS PROXY BYPASS PAC-URL: the user's connection settings as
  # Internet Options keeps them (flags: 1 direct, 2 proxy, 4 PAC, 8 WPAD).
  settings() {
    local blob
    blob=$(python3 -c '
import struct, sys
data = struct.pack("<III", 0x46, 1, int(sys.argv[1]))
for text in sys.argv[2:5]:
    data += struct.pack("<I", len(text)) + text.encode()
print((data + bytes(32)).hex())' "$@")
    WINEPREFIX=$prefix "${host[0]}" reg add \
      'HKCU\Software\Microsoft\Windows\CurrentVersion\Internet Settings\Connections' \
      /v DefaultConnectionSettings /t REG_BINARY /d "$blob" /f >/dev/null 2>&1
  }
  # The PAC scripts, served on an address no attempt goes to.
  mkdir -p "$dir/pac"
  printf 'function FindProxyForURL(url, host) {\n  if (isPlainHostName(host)) return "DIRECT";\n  return "PROXY 127.0.0.1:%s; DIRECT";\n}\n' \
    "$proxy_port" >"$dir/pac/proxy.pac"
  python3 -m http.server "$port" --bind 127.0.0.9 --directory "$dir/pac" >"$dir/pac.log" 2>&1 &
  echo $! >"$dir/pac.pid"
  listening 127.0.0.9 "$port" 5 || fail "pac: the script's server did not start"
  own_error_lines() { cat "$own_errors"/*.log 2>/dev/null | tr -d '\r' | grep -c "$1" || true; }
  carried() { grep -c "collector.reportsdk.test" "$dir/tinyproxy.log" || true; }

  settings 3 "127.0.0.1:$proxy_port" "<local>" ""
  before=$(carried)
  report registry "$named" WINEPREFIX="$prefix"
  arrived registry plain 3 1
  [ "$(carried)" -gt "$before" ] || fail "registry: tinyproxy did not carry it"

  # TLS through the registry's proxy: this prefix trusts the test CA as the
  # shared one does. localhost reaches the collector directly as well, so
  # the one new tunnel at tinyproxy shows the way the three reports took.
  WINEPREFIX=$prefix "${host[0]}" "$REPORTSDK_INSTALL_TEST_CA" "$(path_arg "$certificates/ca.pem")" \
    >"$dir/install_ca.log" 2>&1 || fail "registry-tls: the test CA was not installed: $(cat "$dir/install_ca.log")"
  settings 3 "127.0.0.1:$proxy_port" "" ""
  before=$(tunnels)
  report regtls "$named_tls" WINEPREFIX="$prefix"
  arrived regtls tls 3 1
  [ "$(tunnels)" -eq $((before + 1)) ] || fail "regtls: $(($(tunnels) - before)) tunnels, want 1"

  settings 5 "" "" "http://127.0.0.9:$port/proxy.pac"
  before=$(carried)
  report pac "$named" WINEPREFIX="$prefix"
  arrived pac plain 3 1
  [ "$(carried)" -gt "$before" ] || fail "pac: tinyproxy did not carry it"
  grep -q "GET /proxy.pac" "$dir/pac.log" || fail "pac: the script was not fetched"

  stop_proxy
  settings 3 "127.0.0.1:$proxy_port" "" ""
  through_squid WINEPREFIX="$prefix"

  # The proxy is dead: only the bypass delivers.
  settings 3 "127.0.0.1:$proxy_port" "<local>;127.0.0.2" ""
  report winbypass "$system" WINEPREFIX="$prefix"
  arrived winbypass plain 3 1

  # The script cannot be fetched: one direct try, which cannot pass.
  settings 5 "" "" "http://127.0.0.9:$port/missing.pac"
  rm -rf "$own_errors"
  report nopac "$named" WINEPREFIX="$prefix"
  arrived nopac plain 0 -
  [ "$(own_error_lines "	proxy:[0-9]*	collector.reportsdk.test	autoconfig$")" -ge 1 ] ||
    fail "nopac: no line 'proxy:CODE host autoconfig': $(cat "$own_errors"/*.log 2>/dev/null | tail -n 3)"
  [ "$(own_error_lines "	http:23	0	")" -ge 1 ] ||
    fail "nopac: no line 'http:23': $(cat "$own_errors"/*.log 2>/dev/null | tail -n 3)"
fi
stop_proxy

start_auth_proxy
report auth "$plain"
arrived auth plain 0 -
[ "$(error_lines "^[^	]*	[^	]*	http:21	407	.*	Basic$")" -ge 1 ] ||
  fail "auth: no error line 'http:21 407 ... Basic': $(cat "$errors"/*.log 2>/dev/null | tail -n 3)"
stop_proxy

# No proxy at all: every attempt fails at the connect, the quit returns.
report down "$plain"
arrived down plain 0 -
[ "$(error_lines "http:[89]	0	")" -ge 1 ] ||
  fail "down: no connect failure logged: $(cat "$errors"/*.log 2>/dev/null | tail -n 3)"

[ "$failed" -eq 0 ] && echo PASS
exit "$failed"
