#!/usr/bin/env bash
# collector.sh start DIR PORT [CERTIFICATE KEY]|stop DIR: runs nginx as a
# loopback collector in DIR, speaking plain HTTP (nginx.conf.in) or, given a
# certificate chain and its key, TLS (nginx_tls.conf.in). Either listens on
# COLLECTOR_ADDRESS from the environment when it is set ("[::1]" for the IPv6
# loopback), else on 127.0.0.1.
set -euo pipefail
action=$1 dir=$2 port=${3:-} certificate=${4:-} key=${5:-}
address=${COLLECTOR_ADDRESS:-127.0.0.1}
here=$(cd "$(dirname "$0")" && pwd)
# nginx reads relative paths inside the collector folder (-p DIR), so the
# certificate and key are made absolute against the caller's folder.
[ -z "$certificate" ] || certificate=$(realpath -- "$certificate")
[ -z "$key" ] || key=$(realpath -- "$key")
case "$action" in
  start)
    "$0" stop "$dir"
    mkdir -p "$dir"
    rm -f "$dir/access.log" "$dir/error.log"
    template=$here/nginx.conf.in
    [ -z "$certificate" ] || template=$here/nginx_tls.conf.in
    sed -e "s|@COLLECTOR_DIR@|$dir|g" -e "s|@COLLECTOR_PORT@|$port|g" \
      -e "s|@COLLECTOR_ADDRESS@|$address|g" \
      -e "s|@COLLECTOR_CERTIFICATE@|$certificate|g" -e "s|@COLLECTOR_KEY@|$key|g" \
      "$template" >"$dir/nginx.conf"
    # The port may lie in the range the system hands out to outgoing
    # connections, one of which may hold it for a while: try for a minute.
    for _ in $(seq 15); do
      if nginx -q -p "$dir" -c "$dir/nginx.conf" -e "$dir/error.log"; then
        for _ in $(seq 50); do
          [ -s "$dir/nginx.pid" ] && exit 0
          sleep 0.1
        done
      fi
      sleep 1
    done
    echo "collector.sh: nginx did not start" >&2; cat "$dir/error.log" >&2; exit 1 ;;
  stop)
    if [ -s "$dir/nginx.pid" ]; then
      pid=$(cat "$dir/nginx.pid")
      kill -QUIT "$pid" 2>/dev/null || true
      for _ in $(seq 50); do kill -0 "$pid" 2>/dev/null || break; sleep 0.1; done
      kill -KILL "$pid" 2>/dev/null || true
      rm -f "$dir/nginx.pid"
    fi ;;
  *) echo "usage: collector.sh start DIR PORT [CERTIFICATE KEY] | stop DIR" >&2; exit 2 ;;
esac
