#!/usr/bin/env bash
# lifecycle.sh LIBRARY PORT APPDATA HOST-COMMAND...
# A host process that exits while the library is started, here while its
# worker is still inside an attempt, at a collector on 127.0.0.1:PORT that
# takes every connection and never answers: the process must exit cleanly
# and leave exactly one summary line, marked "afterQuit". (A collector that
# refuses would keep the worker writing error lines; one ended by the exit
# inside such a write holds the log's lock, and the summary, which at the
# process end only tries the locks, is then left out by design.)
set -euo pipefail
library=$1 port=$2 appdata=$3
shift 3

python3 - "$port" <<'PY' &
import socket, sys, time
listener = socket.create_server(("127.0.0.1", int(sys.argv[1])))
listener.settimeout(0.5)
held = []
end = time.time() + 120
while time.time() < end:
    try:
        held.append(listener.accept()[0])
    except socket.timeout:
        pass
PY
collector=$!
trap 'kill "$collector" 2>/dev/null || true' EXIT
for _ in $(seq 100); do
  python3 -c "import socket; socket.create_connection(('127.0.0.1', $port), 1).close()" \
    2>/dev/null && break
  sleep 0.1
done

if [ "${1##*/}" = wine ]; then
  folder=$(find "$WINEPREFIX/drive_c/users" -maxdepth 3 -type d -path '*/AppData/Roaming' | head -n 1)
  library_arg="Z:$library"
else
  folder=$appdata
  library_arg=$library
fi
log="$folder/larkvale/zeb/log/reportsdk/report.log"
rm -f "$log"

status=0
timeout 60 "$@" --library "$library_arg" --appkey lifecycle --no-quit \
  first:a=1 second:b=2 third:c=3 >/dev/null || status=$?
if [ "$status" -ne 0 ]; then
  echo "FAIL: the host exited with status $status"; exit 1
fi

summaries=$(tr -d '\r' <"$log" | cut -f2- | grep -E '^(beforeQuit|afterQuit)' || true)
echo "$summaries"
count=$(printf '%s\n' "$summaries" | grep -c . || true)
if [ "$count" -ne 1 ] || ! printf '%s\n' "$summaries" | grep -qE '^afterQuit	duration:-?[0-9]+	firstreport:3'; then
  echo "FAIL: expected exactly one afterQuit summary line with firstreport:3"; exit 1
fi
if [ "$(tr -d '\r' <"$log" | head -n 1 | cut -f2)" != startReportSDK ]; then
  echo "FAIL: the report log does not start with startReportSDK"; exit 1
fi
echo "PASS"
