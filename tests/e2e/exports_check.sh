#!/usr/bin/env bash
# exports_check.sh LIBRARY OBJDUMP: the library exports exactly the four
# functions and, on Windows, imports nothing but system DLLs.
set -euo pipefail
library=$1 objdump=$2
expected=$'QuitReportSDK\nReport\nSetKeepAliveTimeout\nStartReportSDK'

case "$library" in
  *.dll)
    dump=$("$objdump" -p "$library")
    exports=$(printf '%s\n' "$dump" | sed -n '/\[Ordinal\/Name Pointer\] Table/,/^$/p' |
      sed -n 's/^\s*\[ *[0-9]*\] //p' | sort)
    imports=$(printf '%s\n' "$dump" | sed -n 's/^\s*DLL Name: //p' | tr 'a-z' 'A-Z' | sort -u)
    system='^(KERNEL32|MSVCRT|WS2_32|IPHLPAPI|OLE32|SHELL32|ADVAPI32|USER32)\.DLL$'
    if printf '%s\n' "$imports" | grep -vEq "$system"; then
      echo "FAIL: imports a DLL outside the system's:"; printf '%s\n' "$imports"; exit 1
    fi ;;
  *)
    exports=$(nm -D --defined-only "$library" | awk '$2 ~ /^[TDBRW]$/ {print $3}' | sort) ;;
esac

if [ "$exports" != "$expected" ]; then
  echo "FAIL: exports are"; printf '%s\n' "$exports"; exit 1
fi
echo "PASS: exactly the four exports"
