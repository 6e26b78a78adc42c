#!/usr/bin/env bash
# Downloads a large answer of the local platform server through our client
# (handler, runtime and transport) into a file, and the same URL with
# `curl -k -o`, in the same run; prints both times, their ratio and our peak
# memory.
#
#   bench/transfer/run.sh [BYTES]        (default 2 GiB; BUILD_DIR defaults to build)
set -euo pipefail
cd "$(dirname "$0")/../.."
BUILD_DIR=${BUILD_DIR:-build}
SIZE=${1:-2147483648}
server="$BUILD_DIR/tests/servers/platform/nerith-platform-server"
bench="$BUILD_DIR/bench/transfer/transfer-bench"
for b in "$server" "$bench"; do
  [ -x "$b" ] || { echo "missing $b: build first (scripts/build.sh)" >&2; exit 1; }
done
command -v curl >/dev/null || { echo "curl is needed" >&2; exit 1; }

tmp=$(mktemp -d)
path=/v1/clusterprofiles/bench/xqc/download
"$server" --synthetic "$path=$SIZE" --port-file "$tmp/port" >/dev/null &
server_pid=$!
trap 'kill $server_pid 2>/dev/null || true; wait $server_pid 2>/dev/null || true; rm -rf "$tmp"' EXIT
for _ in $(seq 1 100); do [ -s "$tmp/port" ] && break; sleep 0.05; done
port=$(cat "$tmp/port")

now() { date +%s.%N; }

t0=$(now)
ours=$("$bench" "127.0.0.1:$port" "$tmp/port.crt" "$tmp/ours.bin")
t1=$(now)
curl -k -s -S -H 'ApiKey: bench-key' -o "$tmp/curl.bin" "https://127.0.0.1:$port$path"
t2=$(now)

ours_size=$(stat -c %s "$tmp/ours.bin")
curl_size=$(stat -c %s "$tmp/curl.bin")
[ "$ours_size" = "$SIZE" ] && [ "$curl_size" = "$SIZE" ] || { echo "size mismatch: ours=$ours_size curl=$curl_size want=$SIZE" >&2; exit 1; }
cmp -s "$tmp/ours.bin" "$tmp/curl.bin" || { echo "contents differ" >&2; exit 1; }

peak=$(sed -n 's/.*peak_rss_kib=\([0-9]*\).*/\1/p' <<<"$ours")
awk -v a="$t0" -v b="$t1" -v c="$t2" -v size="$SIZE" -v peak="$peak" 'BEGIN {
  ours = b - a; curl = c - b;
  printf "transfer of %.2f GiB over HTTPS on 127.0.0.1\n", size / 1073741824;
  printf "  nerith-edge client: %.2f s (%.0f MiB/s)\n", ours, size / 1048576 / ours;
  printf "  curl -k -o:         %.2f s (%.0f MiB/s)\n", curl, size / 1048576 / curl;
  printf "  ratio ours/curl:    %.2f\n", ours / curl;
  printf "  our peak memory:    %.1f MiB\n", peak / 1024;
}'
