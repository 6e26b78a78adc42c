#!/usr/bin/env bash
# deploy against skopeo on local registries (127.0.0.1 only).
#
#   bench/deploy/run.sh [build dir]
#
# Makes IMAGES images of LAYER_MB each (20 x 50 MB, about 1 GB, by default),
# pushes them to a source registry with skopeo, saves each into an OCI layout
# with our image tool, packs the layouts into a content archive with
# `nerith-edge build-from-local` (Zstandard), then times, ROUNDS times (3 by
# default), each round into registries of its own that start empty:
#   deploy:       nerith-edge deploy of the archive into an empty registry
#                 vs skopeo copy oci:<layout> docker://... of the same layouts
#   deploy again: the same into the now full registries
# Our time includes unpacking the archive; skopeo alone starts from the
# unpacked layouts. Beside it, the same whole job done with standard tools into
# a registry of its own: zstd -dc | tar -x of the archive, tar -x of each image
# archive, then skopeo copy of each layout. The three take turns at going
# first. It prints the best time of each and skopeo's and the tools' best
# divided by ours (above 1: we are faster).
set -euo pipefail

BUILD=${1:-${BUILD_DIR:-build}}
EDGE=$BUILD/cmd/nerith-edge-cli/nerith-edge
TOOL=$BUILD/cmd/image-tool/image-tool
IMAGES=${IMAGES:-20}
ROUNDS=${ROUNDS:-3}
LAYER_MB=${LAYER_MB:-50}
for x in "$EDGE" "$TOOL"; do [ -x "$x" ] || { echo "not found: $x (build first or pass the build dir)" >&2; exit 1; }; done
for p in /usr/bin/docker-registry skopeo sha256sum zstd tar; do
  command -v "$p" >/dev/null || { echo "missing $p" >&2; exit 1; }
done

WORK=$(mktemp -d /tmp/nerith-bench-deploy-XXXXXX)
PIDS=()
cleanup() {
  for p in "${PIDS[@]}"; do kill "$p" 2>/dev/null || true; wait "$p" 2>/dev/null || true; done
  rm -rf "$WORK"
}
trap cleanup EXIT
export HOME=$WORK/home DOCKER_CONFIG=$WORK/home/.docker TMPDIR=$WORK/tmp
mkdir -p "$HOME" "$TMPDIR"

. "$(dirname "$0")/../../scripts/lib/local-peers.sh"

start_registry src; SRC=127.0.0.1:$REG_PORT

echo "making $IMAGES images of $LAYER_MB MB each ..."
# One single-layer image per layout (uncompressed random layer), pushed to src.
for i in $(seq 1 "$IMAGES"); do
  L=$WORK/gen
  rm -rf "$L"; mkdir -p "$L/blobs/sha256"
  head -c $((LAYER_MB * 1024 * 1024)) /dev/urandom >"$L/layer"
  ldig=$(sha256sum "$L/layer" | cut -d' ' -f1); lsize=$(stat -c %s "$L/layer")
  mv "$L/layer" "$L/blobs/sha256/$ldig"
  config="{\"architecture\":\"amd64\",\"os\":\"linux\",\"rootfs\":{\"type\":\"layers\",\"diff_ids\":[\"sha256:$ldig\"]}}"
  printf '%s' "$config" >"$L/c"; cdig=$(sha256sum "$L/c" | cut -d' ' -f1); mv "$L/c" "$L/blobs/sha256/$cdig"
  manifest="{\"schemaVersion\":2,\"mediaType\":\"application/vnd.oci.image.manifest.v1+json\",\"config\":{\"mediaType\":\"application/vnd.oci.image.config.v1+json\",\"digest\":\"sha256:$cdig\",\"size\":${#config}},\"layers\":[{\"mediaType\":\"application/vnd.oci.image.layer.v1.tar\",\"digest\":\"sha256:$ldig\",\"size\":$lsize}]}"
  printf '%s' "$manifest" >"$L/m"; mdig=$(sha256sum "$L/m" | cut -d' ' -f1); msize=$(stat -c %s "$L/m"); mv "$L/m" "$L/blobs/sha256/$mdig"
  printf '{"schemaVersion":2,"manifests":[{"mediaType":"application/vnd.oci.image.manifest.v1+json","digest":"sha256:%s","size":%s,"annotations":{"org.opencontainers.image.ref.name":"img"}}]}' \
    "$mdig" "$msize" >"$L/index.json"
  printf '{"imageLayoutVersion":"1.0.0"}' >"$L/oci-layout"
  skopeo --insecure-policy copy --quiet --dest-tls-verify=false "oci:$L:img" "docker://$SRC/bench/img-$i:1"
  # The digest as the source registry holds it.
  skopeo inspect --raw --tls-verify=false "docker://$SRC/bench/img-$i:1" | sha256sum | cut -d" " -f1 >"$WORK/digest-$i"
done
rm -rf "$WORK/gen"

# The content directory: one image archive per image in app/images, as saved
# by our image tool, with the metadata listing them in the app layer.
C=$WORK/content
mkdir -p "$C/app/images" "$WORK/layouts"
entries=""
for i in $(seq 1 "$IMAGES"); do
  "$TOOL" save "$SRC/bench/img-$i:1" --dir "$WORK/layouts/img-$i" --allow-insecure-registry=true >/dev/null
  tar -C "$WORK/layouts/img-$i" -cf "$C/app/images/img-$i.tar" .
  entries+="${entries:+,}{\"image\":\"$SRC/bench/img-$i:1\",\"layer\":\"app\"}"
done
printf '{"metadata":{"name":"bench-deploy-0000abcd"},"spec":{"clusterProfiles":[{"name":"p","content":{"images":[%s]}}]}}' \
  "$entries" >"$C/content-metadata.json"
"$EDGE" build-from-local --local-dir "$C" -o "$WORK/archive/content.tar" 2>/dev/null
rm -rf "$C"
ARCHIVE=$WORK/archive/content.zst
echo "archive: $(du -h "$ARCHIVE" | cut -f1)"

skopeo_all() {
  for i in $(seq 1 "$IMAGES"); do
    skopeo --insecure-policy copy --quiet --dest-tls-verify=false \
      "oci:$WORK/layouts/img-$i:$SRC/bench/img-$i:1" "docker://$THEIRS/bench/img-$i:1"
  done
}
# The whole deploy with standard tools: unpack the archive, unpack each image
# archive into a layout, copy each layout.
tools_all() {
  local x=$WORK/tools-x
  rm -rf "$x"; mkdir -p "$x"
  zstd -dc "$ARCHIVE" | tar -x -C "$x" -f - 2>>"$WORK/tools.log"
  for i in $(seq 1 "$IMAGES"); do
    mkdir -p "$x/layouts/img-$i"
    tar -x -C "$x/layouts/img-$i" -f "$x/app/images/img-$i.tar" 2>>"$WORK/tools.log"
    skopeo --insecure-policy copy --quiet --dest-tls-verify=false \
      "oci:$x/layouts/img-$i:$SRC/bench/img-$i:1" "docker://$TOOLS/bench/img-$i:1"
  done
  rm -rf "$x"
}
deploy() { "$EDGE" deploy -e "$ARCHIVE" -r "$OURS" --insecure 2>"$WORK/deploy.log" || { cat "$WORK/deploy.log" >&2; exit 1; }; }

run_ours() { deploy; }
run_skopeo() { skopeo_all; }
run_tools() { tools_all; }
best() { printf '%s\n' "$@" | sort -g | head -1; }
load_avg_start=$(cut -d' ' -f1-3 /proc/loadavg)

declare -A times
order=(ours skopeo tools)
for round in $(seq 1 "$ROUNDS"); do
  echo "round $round of $ROUNDS ..."
  start_registry "ours-$round"; OURS=127.0.0.1:$REG_PORT
  start_registry "theirs-$round"; THEIRS=127.0.0.1:$REG_PORT
  start_registry "tools-$round"; TOOLS=127.0.0.1:$REG_PORT
  # The contenders take turns at going first.
  turn=("${order[@]:$(((round - 1) % 3))}" "${order[@]:0:$(((round - 1) % 3))}")
  for step in first again; do
    for who in "${turn[@]}"; do
      t0=$(now); "run_$who"; t1=$(now)
      times[$who-$step]+="$(elapsed "$t0" "$t1") "
    done
  done
  # Every image must have arrived with its digest.
  for reg in "$OURS" "$TOOLS"; do
    for i in $(seq 1 "$IMAGES"); do
      got=$(skopeo inspect --raw --tls-verify=false "docker://$reg/bench/img-$i:1" | sha256sum | cut -d' ' -f1)
      [ "$got" = "$(cat "$WORK/digest-$i")" ] || { echo "$reg img-$i: manifest sha256:$got differs" >&2; exit 1; }
    done
  done
  kill "${PIDS[@]: -3}"; wait "${PIDS[@]: -3}" 2>/dev/null || true
  PIDS=("${PIDS[@]:0:${#PIDS[@]}-3}")
  rm -rf "$WORK/ours-$round" "$WORK/theirs-$round" "$WORK/tools-$round"
done

for k in "${!times[@]}"; do
  # shellcheck disable=SC2086
  printf -v "best_${k/-/_}" '%s' "$(best ${times[$k]})"
done

printf '\nbest of %s rounds, contenders interleaved; load average %s at the start, %s at the end\n' "$ROUNDS" \
  "$load_avg_start" "$(cut -d' ' -f1-3 /proc/loadavg)"
printf '%-14s %10s %10s %14s %10s %14s\n' "step" "ours (s)" "skopeo (s)" "skopeo/ours" "tools (s)" "tools/ours"
for step in first again; do
  label=deploy; [ "$step" = again ] && label="deploy again"
  o=best_ours_$step s=best_skopeo_$step t=best_tools_$step
  printf '%-14s %10s %10s %14s %10s %14s\n' "$label" "${!o}" "${!s}" "$(ratio "${!s}" "${!o}")" "${!t}" "$(ratio "${!t}" "${!o}")"
done
for step in first again; do
  printf 'all rounds, %-5s  ours: %s| skopeo: %s| tools: %s\n' "$step" "${times[ours-$step]}" "${times[skopeo-$step]}" \
    "${times[tools-$step]}"
done
echo "tools: zstd -dc | tar -x, tar -x of each image archive, skopeo copy of each layout"
