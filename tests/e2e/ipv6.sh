#!/usr/bin/env bash
# ipv6.sh DIR PORT LITERAL-LIBRARY NAME-LIBRARY FALLBACK-LIBRARY HOST-COMMAND...
# The library over IPv6 against nginx, through the host program:
# - a collector on [::1] only, reached by the literal "::1" as its host, by
#   a name that resolves to ::1 and 127.0.0.1, and by the fallback literal
#   "::1" when the host 127.0.0.1 refuses;
# - the same name with the collector on 127.0.0.1 only: the race passes the
#   IPv6 address that refuses.
# The name comes from a hosts file through nss_wrapper (LD_PRELOAD), also for
# Wine, whose resolver calls the system's getaddrinfo. Each report must arrive
# once, on the attempt that says so (EC=1 direct, EC=3 by the fallback).
set -euo pipefail
dir=$1 port=$2 literal=$3 name=$4 fallback=$5
shift 5
here=$(cd "$(dirname "$0")" && pwd)
mkdir -p "$dir"

path_arg() { if [ "${1##*/}" = wine ]; then echo "Z:$2"; else echo "$2"; fi; }
hosts=$dir/hosts
printf '::1 v6.reportsdk.test\n127.0.0.1 v6.reportsdk.test\n' >"$hosts"
wrapper=
for candidate in /usr/lib/x86_64-linux-gnu/libnss_wrapper.so /usr/lib/i386-linux-gnu/libnss_wrapper.so; do
  [ -e "$candidate" ] && wrapper="$wrapper${wrapper:+:}$candidate"
done
[ -n "$wrapper" ] || { echo "FAIL: libnss_wrapper is not installed (scripts/setup)"; exit 1; }

failed=0
stop() { "$here/collector.sh" stop "$dir/collector"; }
trap stop EXIT

# run <what> <library> <address> <ec>: two reports through the host program
# with nginx on <address>; both must arrive once, with EC=<ec>.
host=("$@")
run() {
  local what=$1 library=$2 address=$3 ec=$4
  local status=0
  local preload=
  if [ "$what" = name ] || [ "$what" = adversarial ]; then
    # ThreadSanitizer misreads nss_wrapper's own locks (an unlock "by a wrong
    # thread" at exit); the unit tests race the same addresses there.
    if [ -n "${TSAN_OPTIONS:-}" ]; then
      echo "skipped $what: nss_wrapper under ThreadSanitizer"
      return 0
    fi
    preload=$wrapper
  fi
  COLLECTOR_ADDRESS=$address "$here/collector.sh" start "$dir/collector" "$port"
  # AddressSanitizer wants its runtime first; nss_wrapper intercepts nothing of it.
  LD_PRELOAD=$preload NSS_WRAPPER_HOSTS=$hosts \
    ASAN_OPTIONS="${ASAN_OPTIONS:+$ASAN_OPTIONS:}verify_asan_link_order=0" \
    timeout 60 "${host[@]}" \
    --library "$(path_arg "${host[0]}" "$library")" --appkey ipv6 --wait 3000 \
    "$what:n=1" "$what:n=2" >/dev/null 2>"$dir/host.err" || status=$?
  stop
  local lines attempts
  lines=$(grep -c "act=$what&" "$dir/collector/access.log" || true)
  attempts=$( (grep -o "act=$what&smkdata=0&EC=[0-9]*" "$dir/collector/access.log" || true) |
             sed 's/.*EC=//' | sort -u | tr '\n' ' ')
  if [ "$status" -ne 0 ] || [ "$lines" -ne 2 ] || [ "$attempts" != "$ec " ]; then
    echo "FAIL $what: host status $status, $lines requests, attempts '$attempts' (want 2 with EC=$ec)"
    grep -v "wrong ELF class\|cannot be preloaded" "$dir/host.err" | tail -n 20 || true
    failed=1
  else
    echo "ok $what: 2 requests, EC=$ec"
  fi
}
run literal "$literal" "[::1]" 1
run name "$name" "[::1]" 1
run fallback "$fallback" "[::1]" 3
run adversarial "$name" 127.0.0.1 1
[ "$failed" -eq 0 ] && echo PASS
exit "$failed"
