#!/usr/bin/env bash
# exports_check.sh LIBRARY OBJDUMP plain|tls: the library exports exactly the
# five functions and, on Windows, imports nothing but system DLLs. A plain
# HTTP build carries no TLS at all (no secur32 or crypt32 on Windows, no
# libssl elsewhere); a TLS build does.
set -euo pipefail
library=$1 objdump=$2 kind=$3
expected=$'QuitReportSDK\nReport\nSetKeepAliveTimeout\nSetReportConsent\nStartReportSDK'

case "$library" in
  *.dll)
    dump=$("$objdump" -p "$library")
    exports=$(printf '%s\n' "$dump" | sed -n '/\[Ordinal\/Name Pointer\] Table/,/^$/p' |
      sed -n 's/^\s*\[ *[0-9]*\] //p' | sort)
    imports=$(printf '%s\n' "$dump" | sed -n 's/^\s*DLL Name: //p' | tr 'a-z' 'A-Z' | sort -u)
    system='^(KERNEL32|MSVCRT|WS2_32|IPHLPAPI|OLE32|SHELL32|ADVAPI32|USER32|SECUR32|CRYPT32)\.DLL$'
    if printf '%s\n' "$imports" | grep -vEq "$system"; then
      echo "FAIL: imports a DLL outside the system's:"; printf '%s\n' "$imports"; exit 1
    fi
    tls_libraries=$(printf '%s\n' "$imports" | grep -E '^(SECUR32|CRYPT32)\.DLL$' || true) ;;
  *)
    exports=$(nm -D --defined-only "$library" | awk '$2 ~ /^[TDBRW]$/ {print $3}' | sort)
    tls_libraries=$("$objdump" -p "$library" | sed -n 's/^\s*NEEDED\s*//p' | grep -E '^lib(ssl|crypto)\.' || true) ;;
esac

if [ "$exports" != "$expected" ]; then
  echo "FAIL: exports are"; printf '%s\n' "$exports"; exit 1
fi
case "$kind" in
  plain) if [ -n "$tls_libraries" ]; then echo "FAIL: a plain HTTP build links $tls_libraries"; exit 1; fi ;;
  tls) if [ -z "$tls_libraries" ]; then echo "FAIL: a TLS build links no TLS library"; exit 1; fi ;;
  *) echo "usage: exports_check.sh LIBRARY OBJDUMP plain|tls" >&2; exit 2 ;;
esac
echo "PASS: exactly the five exports;" ${tls_libraries:-no TLS library}
