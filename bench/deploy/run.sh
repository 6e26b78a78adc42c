#!/usr/bin/env bash
# deploy against skopeo on local registries (127.0.0.1 only).
#
#   bench/deploy/run.sh [build dir]
#
# Makes IMAGES images of LAYER_MB each (20 x 50 MB, about 1 GB, by default),
# pushes them to a source registry with skopeo, saves each into an OCI layout
# with our image tool, packs the layouts into a content archive with
# `nerith-edge build-from-local` (Zstandard), then times:
#   deploy:       nerith-edge deploy of the archive into an empty registry
#                 vs skopeo copy oci:<layout> docker://... of the same layouts
#   deploy again: the same into the now full registries
# and prints skopeo's time divided by ours (above 1: we are faster). Our time
# includes unpacking the archive; skopeo alone starts from the unpacked
# layouts. Beside it, the same whole job done with standard tools into a
# registry of its own: zstd -dc | tar -x of the archive, tar -x of each image
# archive, then skopeo copy of each layout; that time divided by ours too.
set -euo pipefail

BUILD=${1:-${BUILD_DIR:-build}}
EDGE=$BUILD/cmd/nerith-edge-cli/nerith-edge
TOOL=$BUILD/cmd/image-tool/image-tool
IMAGES=${IMAGES:-20}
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
start_registry ours; OURS=127.0.0.1:$REG_PORT
start_registry theirs; THEIRS=127.0.0.1:$REG_PORT
start_registry tools; TOOLS=127.0.0.1:$REG_PORT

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

t0=$(now); deploy; t1=$(now); skopeo_all; t2=$(now); tools_all; t3=$(now)
first_ours=$(elapsed "$t0" "$t1"); first_skopeo=$(elapsed "$t1" "$t2"); first_tools=$(elapsed "$t2" "$t3")
t0=$(now); deploy; t1=$(now); skopeo_all; t2=$(now); tools_all; t3=$(now)
again_ours=$(elapsed "$t0" "$t1"); again_skopeo=$(elapsed "$t1" "$t2"); again_tools=$(elapsed "$t2" "$t3")

# Every image must have arrived with its digest.
for reg in "$OURS" "$TOOLS"; do
  for i in $(seq 1 "$IMAGES"); do
    got=$(skopeo inspect --raw --tls-verify=false "docker://$reg/bench/img-$i:1" | sha256sum | cut -d' ' -f1)
    [ "$got" = "$(cat "$WORK/digest-$i")" ] || { echo "$reg img-$i: manifest sha256:$got differs" >&2; exit 1; }
  done
done

printf '\n%-14s %10s %10s %14s %10s %14s\n' "step" "ours (s)" "skopeo (s)" "skopeo/ours" "tools (s)" "tools/ours"
printf '%-14s %10s %10s %14s %10s %14s\n' "deploy" "$first_ours" "$first_skopeo" "$(ratio "$first_skopeo" "$first_ours")" \
  "$first_tools" "$(ratio "$first_tools" "$first_ours")"
printf '%-14s %10s %10s %14s %10s %14s\n' "deploy again" "$again_ours" "$again_skopeo" "$(ratio "$again_skopeo" "$again_ours")" \
  "$again_tools" "$(ratio "$again_tools" "$again_ours")"
echo "tools: zstd -dc | tar -x, tar -x of each image archive, skopeo copy of each layout"
