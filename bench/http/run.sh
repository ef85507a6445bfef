#!/usr/bin/env bash
# Side-by-side load run: skewgauge against Debian's prometheus-node-exporter on loopback.
# Landing-page requests/s (wrk, 1 thread/10 connections and 2 threads/100 connections), the same
# over HTTPS with basic authentication from one web configuration file that both serve (2
# threads/100 kept-alive connections, credentials remembered after the first check), idle
# resident memory, and the time from exec to the first 200 answer (median of several starts).
# Usage: bench/http/run.sh [path/to/skewgauge]   (environment: DURATION=10s STARTS=7)
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
binary=${1:-${SG_BINARY:-$here/../../build/skewgauge}}
node=${NODE_EXPORTER:-/usr/bin/prometheus-node-exporter}
duration=${DURATION:-10s}
starts=${STARTS:-7}
for tool in wrk curl python3 openssl htpasswd base64 "$node" "$binary"; do
  command -v "$tool" >/dev/null || { echo "missing: $tool (scripts/install-deps.sh with SG_TEST_DEPS=1)" >&2; exit 2; }
done

tmp=$(mktemp -d)
pids=()
cleanup() {
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null && wait "$pid" 2>/dev/null || true; done
  rm -rf "$tmp"
}
trap cleanup EXIT

free_port() { python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])'; }
sg_port=$(free_port)
ne_port=$(free_port)
while [ "$ne_port" = "$sg_port" ]; do ne_port=$(free_port); done

cat >"$tmp/config.yaml" <<YAML
address: 127.0.0.1
port: $sg_port
log:
  level: info
  log_path: $tmp/exporter.log
YAML
sg_cmd=("$binary" -c "$tmp/config.yaml")
ne_cmd=("$node" --web.listen-address="127.0.0.1:$ne_port")

wait_up() {  # url [curl options...]
  for _ in $(seq 500); do
    curl -fs -o /dev/null "${@:2}" "$1" && return 0
    sleep 0.02
  done
  echo "no answer from $1" >&2
  exit 1
}

rss_kb() { awk '/^VmRSS:/ {print $2}' "/proc/$1/status"; }

median() { sort -n | awk '{a[NR]=$1} END {print a[int((NR+1)/2)]}'; }

rps() {  # threads connections url [wrk options...]
  wrk -t"$1" -c"$2" -d"$duration" "${@:4}" "$3" | awk '/^Requests\/sec:/ {print $2}'
}

ratio() { awk -v a="$1" -v b="$2" 'BEGIN {printf "%.2f", (b > 0 ? a / b : 0)}'; }

echo "start-up (median of $starts, ms from exec to first 200)..." >&2
sg_start=$(for _ in $(seq "$starts"); do "$here/probe.py" "http://127.0.0.1:$sg_port/" "${sg_cmd[@]}"; done | median)
ne_start=$(for _ in $(seq "$starts"); do "$here/probe.py" "http://127.0.0.1:$ne_port/" "${ne_cmd[@]}"; done | median)

"${sg_cmd[@]}" >/dev/null 2>&1 &
pids+=($!)
sg_pid=$!
"${ne_cmd[@]}" >/dev/null 2>&1 &
pids+=($!)
ne_pid=$!
wait_up "http://127.0.0.1:$sg_port/"
wait_up "http://127.0.0.1:$ne_port/"
sleep 1
sg_rss=$(rss_kb "$sg_pid")
ne_rss=$(rss_kb "$ne_pid")
sg_page=$(curl -s "http://127.0.0.1:$sg_port/" | wc -c)
ne_page=$(curl -s "http://127.0.0.1:$ne_port/" | wc -c)

echo "load runs of $duration each..." >&2
sg_10=$(rps 1 10 "http://127.0.0.1:$sg_port/")
ne_10=$(rps 1 10 "http://127.0.0.1:$ne_port/")
sg_100=$(rps 2 100 "http://127.0.0.1:$sg_port/")
ne_100=$(rps 2 100 "http://127.0.0.1:$ne_port/")

# HTTPS and basic authentication: the same web configuration for both; bcrypt at the cost that
# the README suggests.
openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -keyout "$tmp/tls.key" \
  -out "$tmp/tls.crt" -days 2 -subj /CN=bench -addext subjectAltName=IP:127.0.0.1 2>/dev/null
cat >"$tmp/web.yml" <<YAML
tls_server_config:
  cert_file: $tmp/tls.crt
  key_file: $tmp/tls.key
basic_auth_users:
  bench: '$(htpasswd -nbBC 10 bench secret | cut -d: -f2-)'
YAML
authorization="Authorization: Basic $(printf bench:secret | base64)"
sg_tls_port=$(free_port)
ne_tls_port=$(free_port)
sed "s/^port: .*/port: $sg_tls_port/" "$tmp/config.yaml" >"$tmp/config-tls.yaml"
"$binary" -c "$tmp/config-tls.yaml" --web.config.file="$tmp/web.yml" >/dev/null 2>&1 &
pids+=($!)
"$node" --web.listen-address="127.0.0.1:$ne_tls_port" --web.config.file="$tmp/web.yml" \
  >/dev/null 2>&1 &
pids+=($!)
wait_up "https://bench:secret@127.0.0.1:$sg_tls_port/" -k
wait_up "https://bench:secret@127.0.0.1:$ne_tls_port/" -k
sg_tls=$(rps 2 100 "https://127.0.0.1:$sg_tls_port/" -H "$authorization")
ne_tls=$(rps 2 100 "https://127.0.0.1:$ne_tls_port/" -H "$authorization")

printf '%-36s %14s %14s %8s   %s\n' "measure" "skewgauge" "node_exporter" "ratio" "target"
printf '%-36s %14s %14s\n' "landing page bytes" "$sg_page" "$ne_page"
printf '%-36s %14s %14s %8s\n' "requests/s, 1 thread, 10 conns" "$sg_10" "$ne_10" "$(ratio "$sg_10" "$ne_10")"
printf '%-36s %14s %14s %8s   %s\n' "requests/s, 2 threads, 100 conns" "$sg_100" "$ne_100" "$(ratio "$sg_100" "$ne_100")" ">= 1.50"
printf '%-36s %14s %14s %8s   %s\n' "HTTPS+auth requests/s, 2 thr, 100 c" "$sg_tls" "$ne_tls" "$(ratio "$sg_tls" "$ne_tls")" ">= 1.20"
printf '%-36s %14s %14s %8s   %s\n' "idle RSS (KiB)" "$sg_rss" "$ne_rss" "$(ratio "$sg_rss" "$ne_rss")" "<= 0.33"
printf '%-36s %14s %14s %8s   %s\n' "start-up to first 200 (ms)" "$sg_start" "$ne_start" "$(ratio "$sg_start" "$ne_start")" "<= 0.50"
