#!/usr/bin/env bash
# Image tool against skopeo on local registries (127.0.0.1 only).
#
#   bench/image/run.sh [path/to/image-tool]
#
# Builds a 10-layer image of about 500 MB (LAYER_MB per layer, 50 by default),
# pushes it to a source registry with skopeo, then times:
#   save:        image-tool save            vs  skopeo copy docker://... oci:...
#   load:        image-tool load (empty)    vs  skopeo copy oci:... docker://... (empty)
#   load again:  image-tool load (all blobs present) vs the same with skopeo
# and prints skopeo's time divided by ours (above 1: we are faster).
set -euo pipefail

TOOL=${1:-${BUILD_DIR:-build}/cmd/image-tool/image-tool}
LAYERS=${LAYERS:-10}
LAYER_MB=${LAYER_MB:-50}
[ -x "$TOOL" ] || { echo "image tool not found at $TOOL (build it or pass its path)" >&2; exit 1; }
for p in /usr/bin/docker-registry skopeo gzip sha256sum; do
  command -v "$p" >/dev/null || { echo "missing $p" >&2; exit 1; }
done

WORK=$(mktemp -d /tmp/nerith-bench-image-XXXXXX)
PIDS=()
cleanup() {
  for p in "${PIDS[@]}"; do kill "$p" 2>/dev/null || true; wait "$p" 2>/dev/null || true; done
  rm -rf "$WORK"
}
trap cleanup EXIT

. "$(dirname "$0")/../../scripts/lib/local-peers.sh"

echo "building a ${LAYERS}-layer image of about $((LAYERS * LAYER_MB)) MB ..."
SRC_LAYOUT=$WORK/src
mkdir -p "$SRC_LAYOUT/blobs/sha256"
layers_json="" diffs_json=""
for i in $(seq 1 "$LAYERS"); do
  raw=$WORK/raw
  head -c $((LAYER_MB * 1024 * 1024)) /dev/urandom >"$raw"
  diff=$(sha256sum "$raw" | cut -d' ' -f1)
  gzip -1 -c "$raw" >"$WORK/layer.gz"
  dig=$(sha256sum "$WORK/layer.gz" | cut -d' ' -f1)
  size=$(stat -c %s "$WORK/layer.gz")
  mv "$WORK/layer.gz" "$SRC_LAYOUT/blobs/sha256/$dig"
  layers_json+="${layers_json:+,}{\"mediaType\":\"application/vnd.oci.image.layer.v1.tar+gzip\",\"digest\":\"sha256:$dig\",\"size\":$size}"
  diffs_json+="${diffs_json:+,}\"sha256:$diff\""
done
rm -f "$WORK/raw"
config="{\"architecture\":\"amd64\",\"os\":\"linux\",\"rootfs\":{\"type\":\"layers\",\"diff_ids\":[$diffs_json]}}"
printf '%s' "$config" >"$WORK/config"
cdig=$(sha256sum "$WORK/config" | cut -d' ' -f1)
mv "$WORK/config" "$SRC_LAYOUT/blobs/sha256/$cdig"
manifest="{\"schemaVersion\":2,\"mediaType\":\"application/vnd.oci.image.manifest.v1+json\",\"config\":{\"mediaType\":\"application/vnd.oci.image.config.v1+json\",\"digest\":\"sha256:$cdig\",\"size\":${#config}},\"layers\":[$layers_json]}"
printf '%s' "$manifest" >"$WORK/manifest"
mdig=$(sha256sum "$WORK/manifest" | cut -d' ' -f1)
msize=$(stat -c %s "$WORK/manifest")
mv "$WORK/manifest" "$SRC_LAYOUT/blobs/sha256/$mdig"
printf '{"schemaVersion":2,"manifests":[{"mediaType":"application/vnd.oci.image.manifest.v1+json","digest":"sha256:%s","size":%s,"annotations":{"org.opencontainers.image.ref.name":"big"}}]}' \
  "$mdig" "$msize" >"$SRC_LAYOUT/index.json"
printf '{"imageLayoutVersion":"1.0.0"}' >"$SRC_LAYOUT/oci-layout"

start_registry src; SRC=127.0.0.1:$REG_PORT
start_registry ours; OURS=127.0.0.1:$REG_PORT
start_registry theirs; THEIRS=127.0.0.1:$REG_PORT
skopeo --insecure-policy copy --quiet --dest-tls-verify=false "oci:$SRC_LAYOUT:big" "docker://$SRC/bench/big:1"
REF=$SRC/bench/big:1

t0=$(now); "$TOOL" save "$REF" --dir "$WORK/ours-layout" >/dev/null; t1=$(now)
skopeo --insecure-policy copy --quiet --src-tls-verify=false "docker://$REF" "oci:$WORK/skopeo-layout:big"; t2=$(now)
save_ours=$(elapsed "$t0" "$t1"); save_skopeo=$(elapsed "$t1" "$t2")

t0=$(now); "$TOOL" load --dir "$WORK/ours-layout" --registry "$OURS" >/dev/null; t1=$(now)
skopeo --insecure-policy copy --quiet --dest-tls-verify=false "oci:$WORK/skopeo-layout:big" "docker://$THEIRS/bench/big:1"; t2=$(now)
load_ours=$(elapsed "$t0" "$t1"); load_skopeo=$(elapsed "$t1" "$t2")

t0=$(now); "$TOOL" load --dir "$WORK/ours-layout" --registry "$OURS" >/dev/null; t1=$(now)
skopeo --insecure-policy copy --quiet --dest-tls-verify=false "oci:$WORK/skopeo-layout:big" "docker://$THEIRS/bench/big:1"; t2=$(now)
again_ours=$(elapsed "$t0" "$t1"); again_skopeo=$(elapsed "$t1" "$t2")

# Both must have produced the same image.
want="sha256:$mdig"
got=$(skopeo inspect --raw --tls-verify=false "docker://$OURS/bench/big:1" | sha256sum | cut -d' ' -f1)
[ "sha256:$got" = "$want" ] || { echo "loaded manifest differs: sha256:$got vs $want" >&2; exit 1; }

printf '\n%-12s %10s %10s %14s\n' "step" "ours (s)" "skopeo (s)" "skopeo/ours"
printf '%-12s %10s %10s %14s\n' "save" "$save_ours" "$save_skopeo" "$(ratio "$save_skopeo" "$save_ours")"
printf '%-12s %10s %10s %14s\n' "load" "$load_ours" "$load_skopeo" "$(ratio "$load_skopeo" "$load_ours")"
printf '%-12s %10s %10s %14s\n' "load again" "$again_ours" "$again_skopeo" "$(ratio "$again_skopeo" "$again_ours")"
printf 'load again / first load (ours): %s\n' "$(ratio "$again_ours" "$load_ours")"
