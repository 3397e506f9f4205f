#!/usr/bin/env bash
# lifecycle.sh LIBRARY APPDATA HOST-COMMAND...
# A host process that exits while the library is started, here while its
# worker is still trying to reach a collector that is not there: the process
# must exit cleanly and leave exactly one summary line, marked "afterQuit".
set -euo pipefail
library=$1 appdata=$2
shift 2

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
