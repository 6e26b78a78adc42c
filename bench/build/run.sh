#!/usr/bin/env bash
# The whole content build against the same work done by standard tools.
#
#   bench/build/run.sh
#
# Seeds a local registry (127.0.0.1) with IMAGES images (20 by default) of one
# IMAGE_MB layer each (50 MB: about 1 GB in all), serves one cluster profile
# naming them from the local platform server, and times:
#   nerith-edge build --cluster-profile-ids ... --private-key ...
#   a script: skopeo copy of each image into one OCI layout, tar, zstd -1,
#             sha256sum, openssl signing of the digest
# and prints the script's time divided by ours (above 1: we are faster) and
# both peak resident sizes. BUILD_DIR (default build) must hold a build with
# tests on (the platform server is a test program).
set -euo pipefail
cd "$(dirname "$0")/../.."
ROOT=$PWD
BUILD_DIR=${BUILD_DIR:-build}
case $BUILD_DIR in /*) ;; *) BUILD_DIR=$ROOT/$BUILD_DIR ;; esac
EDGE=$BUILD_DIR/cmd/nerith-edge-cli/nerith-edge
PLATFORM=$BUILD_DIR/tests/servers/platform/nerith-platform-server
IMAGES=${IMAGES:-20}
IMAGE_MB=${IMAGE_MB:-50}
for p in "$EDGE" "$PLATFORM"; do [ -x "$p" ] || { echo "missing $p (build with tests on)" >&2; exit 1; }; done
for p in docker-registry skopeo zstd openssl sha256sum /usr/bin/time python3; do
  command -v "$p" >/dev/null || { echo "missing $p" >&2; exit 1; }
done

WORK=$(mktemp -d /tmp/nerith-bench-build-XXXXXX)
PIDS=()
P1=bench-profile-build-01
cleanup() {
  for p in "${PIDS[@]}"; do kill "$p" 2>/dev/null || true; wait "$p" 2>/dev/null || true; done
  rm -rf "$WORK" "/tmp/xqc-$P1"
}
trap cleanup EXIT

. "$ROOT/scripts/lib/local-peers.sh"

start_registry registry
REG=127.0.0.1:$REG_PORT

echo "seeding $IMAGES images of $IMAGE_MB MB into $REG ..."
REFS=()
for i in $(seq 1 "$IMAGES"); do
  d=$WORK/src/img$i
  mkdir -p "$d/blobs/sha256"
  head -c $((IMAGE_MB * 1024 * 1024)) /dev/urandom >"$d/data"
  tar -C "$d" -cf - data | gzip -1 >"$d/layer.tgz"
  diff=$(tar -C "$d" -cf - data | sha256sum | cut -d' ' -f1)
  rm "$d/data"
  ld=$(sha "$d/layer.tgz"); mv "$d/layer.tgz" "$d/blobs/sha256/$ld"
  printf '{"architecture":"amd64","os":"linux","rootfs":{"type":"layers","diff_ids":["sha256:%s"]},"config":{}}' "$diff" >"$d/c"
  cd_=$(sha "$d/c"); mv "$d/c" "$d/blobs/sha256/$cd_"
  printf '{"schemaVersion":2,"mediaType":"application/vnd.oci.image.manifest.v1+json","config":{"mediaType":"application/vnd.oci.image.config.v1+json","digest":"sha256:%s","size":%s},"layers":[{"mediaType":"application/vnd.oci.image.layer.v1.tar+gzip","digest":"sha256:%s","size":%s}]}' \
    "$cd_" "$(size "$d/blobs/sha256/$cd_")" "$ld" "$(size "$d/blobs/sha256/$ld")" >"$d/m"
  md=$(sha "$d/m"); mv "$d/m" "$d/blobs/sha256/$md"
  printf '{"imageLayoutVersion":"1.0.0"}' >"$d/oci-layout"
  printf '{"schemaVersion":2,"manifests":[{"mediaType":"application/vnd.oci.image.manifest.v1+json","digest":"sha256:%s","size":%s,"annotations":{"org.opencontainers.image.ref.name":"it"}}]}' \
    "$md" "$(size "$d/blobs/sha256/$md")" >"$d/index.json"
  skopeo --insecure-policy copy --quiet --dest-tls-verify=false "oci:$d:it" "docker://$REG/bench/img$i:v1"
  rm -rf "$d"
  REFS+=("$REG/bench/img$i:v1")
done

# One profile whose addon pack names every image.
FIX=$WORK/platform
mkdir -p "$FIX/v1/services/zorvik/versions/1.0.0" "$FIX/v1/clusterprofiles/$P1/xqc" "$WORK/export/$P1"
echo '{"spec":{"latestVersion":{"content":"version: 1.0.0\n"}}}' >"$FIX/v1/services/zorvik/version.json"
echo '{"spec":{"manifests":[{"name":"images.yaml","content":"agentModeVersion: v1\n"}]}}' \
  >"$FIX/v1/services/zorvik/versions/1.0.0/manifest.json"
python3 - "$WORK/export/$P1/xqc.json" "${REFS[@]}" <<'EOF'
import json, sys
values = "pack:\n  content:\n    images:\n" + "".join("      - image: %s\n" % r for r in sys.argv[2:])
doc = {"metadata": {"name": "bench"}, "spec": {"clusterProfileTemplates": [{"name": "t", "packs": [
    {"name": "bench", "layer": "addon", "version": "1", "values": values}]}]}}
open(sys.argv[1], "w").write(json.dumps(doc))
EOF
tar -C "$WORK/export" -czf "$FIX/v1/clusterprofiles/$P1/xqc/download" "$P1"
"$PLATFORM" --fixtures "$FIX" --port-file "$WORK/platform.port" >"$WORK/platform.log" 2>&1 &
PIDS+=($!)
for _ in $(seq 1 100); do [ -s "$WORK/platform.port" ] && break; sleep 0.1; done
ENDPOINT=https://127.0.0.1:$(cat "$WORK/platform.port")
openssl genrsa -traditional -out "$WORK/key.pem" 2048 2>/dev/null

# Peak resident size (KiB) and wall time (s) of a command, from GNU time.
measure() {  # label cmd...
  local label=$1; shift
  /usr/bin/time -f '%e %M' -o "$WORK/$label.time" "$@" >"$WORK/$label.log" 2>&1 || {
    echo "$label failed:" >&2; tail -20 "$WORK/$label.log" >&2; exit 1; }
}

echo "timing nerith-edge build ..."
mkdir -p "$WORK/ours"
measure ours sh -c "cd '$WORK/ours' && exec '$EDGE' build --cluster-profile-ids '$P1' --project-id bench \
  --api-key bench --nerith-endpoint '$ENDPOINT' --insecure --private-key '$WORK/key.pem' --outfile '$WORK/ours/c'"
ls "$WORK/ours/content-"*/*.sig >/dev/null

echo "timing the tool script ..."
cat >"$WORK/script.sh" <<EOF
set -e
cd "$WORK/theirs"
mkdir -p work/app/images/layout
for r in ${REFS[*]}; do
  skopeo --insecure-policy copy --quiet --src-tls-verify=false "docker://\$r" "oci:work/app/images/layout:\${r##*/}"
done
tar -C work/app/images -cf work/app/images/layout.tar layout
rm -rf work/app/images/layout
sha256sum work/app/images/layout.tar | cut -d' ' -f1 | tr -d '\n' > work/app/images/layout.tar.sha256sum
tar -C work -cf content.tar .
rm -rf work
zstd -q -1 --rm content.tar -o content.zst
openssl dgst -sha256 -sign "$WORK/key.pem" -out content.sig.bin content.zst
od -An -v -tx1 content.sig.bin | tr -d ' \n' > content.sig
EOF
mkdir -p "$WORK/theirs"
measure theirs bash "$WORK/script.sh"

[ -n "${BENCH_LOG:-}" ] && cp "$WORK/ours.log" "$BENCH_LOG"
read -r ours_s ours_kb <"$WORK/ours.time"
read -r theirs_s theirs_kb <"$WORK/theirs.time"
total_mb=$((IMAGES * IMAGE_MB))
python3 - "$ours_s" "$ours_kb" "$theirs_s" "$theirs_kb" "$total_mb" "$IMAGES" <<'EOF'
import sys
o, om, t, tm, mb, n = float(sys.argv[1]), int(sys.argv[2]), float(sys.argv[3]), int(sys.argv[4]), int(sys.argv[5]), int(sys.argv[6])
print(f"content: {n} images, {mb} MB")
print(f"nerith-edge build: {o:7.2f} s   peak RSS {om/1024:7.1f} MiB (largest process of the run)")
print(f"tool script:       {t:7.2f} s   peak RSS {tm/1024:7.1f} MiB (largest process of the run)")
print(f"ratio (script / nerith-edge): {t/o:.2f}")
EOF
