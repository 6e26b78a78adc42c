#!/usr/bin/env bash
# Image tool against skopeo on local registries (127.0.0.1 only).
#
#   bench/image/run.sh [path/to/image-tool]
#
# Builds a 10-layer image of about 500 MB (LAYER_MB per layer, 50 by default),
# pushes it to a source registry with skopeo, then times, ROUNDS times (3 by
# default) with ours and skopeo taking turns at going first:
#   save:        image-tool save            vs  skopeo copy docker://... oci:...
#   load:        image-tool load (empty)    vs  skopeo copy oci:... docker://... (empty)
#   load again:  image-tool load (all blobs present) vs the same with skopeo
# Every round loads into registries of its own, started empty. It prints the
# best time of each, skopeo's best divided by ours (above 1: we are faster) and
# our best load again divided by our best first load.
set -euo pipefail

TOOL=${1:-${BUILD_DIR:-build}/cmd/image-tool/image-tool}
LAYERS=${LAYERS:-10}
LAYER_MB=${LAYER_MB:-50}
ROUNDS=${ROUNDS:-3}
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
skopeo --insecure-policy copy --quiet --dest-tls-verify=false "oci:$SRC_LAYOUT:big" "docker://$SRC/bench/big:1"
REF=$SRC/bench/big:1
want="sha256:$mdig"
load_avg_start=$(cut -d' ' -f1-3 /proc/loadavg)

# Each step of one contender; the time goes into the named variable.
timed() {
  local var=$1
  shift
  local t0 t1
  t0=$(now)
  "$@" >/dev/null
  t1=$(now)
  printf -v "$var" '%s' "$(elapsed "$t0" "$t1")"
}
# Both contenders skip TLS verification (skopeo's --*-tls-verify=false), so
# neither loads a CA bundle for the HTTPS probe the plain-HTTP registries fail.
ours_save() { rm -rf "$WORK/ours-layout"; "$TOOL" save "$REF" --dir "$WORK/ours-layout" --allow-insecure-registry=true; }
skopeo_save() {
  rm -rf "$WORK/skopeo-layout"
  skopeo --insecure-policy copy --quiet --src-tls-verify=false "docker://$REF" "oci:$WORK/skopeo-layout:big"
}
ours_load() { "$TOOL" load --dir "$WORK/ours-layout" --registry "$1" --allow-insecure-registry=true; }
skopeo_load() {
  skopeo --insecure-policy copy --quiet --dest-tls-verify=false "oci:$WORK/skopeo-layout:big" "docker://$1/bench/big:1"
}
# Runs one pair in the round's order and appends both times to the lists.
pair() {
  local step=$1 round=$2 ours_args=$3 theirs_args=$4 a b
  if ((round % 2)); then
    timed a "ours_$step" $ours_args
    timed b "skopeo_$step" $theirs_args
  else
    timed b "skopeo_$step" $theirs_args
    timed a "ours_$step" $ours_args
  fi
  eval "ours_${step}_$5+=(\"\$a\"); skopeo_${step}_$5+=(\"\$b\")"
}
best() { printf '%s\n' "$@" | sort -g | head -1; }

ours_save_t=() skopeo_save_t=() ours_load_first=() skopeo_load_first=() ours_load_again=() skopeo_load_again=()
for round in $(seq 1 "$ROUNDS"); do
  echo "round $round of $ROUNDS ..."
  pair save "$round" "" "" t
  start_registry "ours-$round"; OURS=127.0.0.1:$REG_PORT
  start_registry "theirs-$round"; THEIRS=127.0.0.1:$REG_PORT
  pair load "$round" "$OURS" "$THEIRS" first
  pair load "$round" "$OURS" "$THEIRS" again
  # Both must have produced the same image.
  got=$(skopeo inspect --raw --tls-verify=false "docker://$OURS/bench/big:1" | sha256sum | cut -d' ' -f1)
  [ "sha256:$got" = "$want" ] || { echo "loaded manifest differs: sha256:$got vs $want" >&2; exit 1; }
  # The round's registries go, so the next round starts empty again.
  kill "${PIDS[-1]}" "${PIDS[-2]}"; wait "${PIDS[-1]}" "${PIDS[-2]}" 2>/dev/null || true
  PIDS=("${PIDS[@]:0:${#PIDS[@]}-2}")
  rm -rf "$WORK/ours-$round" "$WORK/theirs-$round"
done

save_ours=$(best "${ours_save_t[@]}") save_skopeo=$(best "${skopeo_save_t[@]}")
load_ours=$(best "${ours_load_first[@]}") load_skopeo=$(best "${skopeo_load_first[@]}")
again_ours=$(best "${ours_load_again[@]}") again_skopeo=$(best "${skopeo_load_again[@]}")

printf '\nbest of %s rounds, pairs interleaved; load average %s at the start, %s at the end\n' "$ROUNDS" \
  "$load_avg_start" "$(cut -d' ' -f1-3 /proc/loadavg)"
printf '%-12s %10s %10s %14s   %s\n' "step" "ours (s)" "skopeo (s)" "skopeo/ours" "all rounds: ours | skopeo"
printf '%-12s %10s %10s %14s   %s | %s\n' "save" "$save_ours" "$save_skopeo" "$(ratio "$save_skopeo" "$save_ours")" \
  "${ours_save_t[*]}" "${skopeo_save_t[*]}"
printf '%-12s %10s %10s %14s   %s | %s\n' "load" "$load_ours" "$load_skopeo" "$(ratio "$load_skopeo" "$load_ours")" \
  "${ours_load_first[*]}" "${skopeo_load_first[*]}"
printf '%-12s %10s %10s %14s   %s | %s\n' "load again" "$again_ours" "$again_skopeo" "$(ratio "$again_skopeo" "$again_ours")" \
  "${ours_load_again[*]}" "${skopeo_load_again[*]}"
printf 'load again / first load (ours): %s\n' "$(ratio "$again_ours" "$load_ours")"
