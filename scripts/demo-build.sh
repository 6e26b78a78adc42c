#!/usr/bin/env bash
# The content build, offline: starts a local registry seeded with a few small
# images and an OCI chart, a static chart repository and artifact server, and
# the local platform server with two cluster profiles; runs a real
# `nerith-edge build --cluster-profile-ids ...` against them, shows the
# archive's listing and checks its signature; stops everything.
#
# Everything listens on 127.0.0.1. BUILD_DIR (default: build) must hold a build
# configured with tests on (the local platform server is a test program); the
# two programs are built there when missing.
set -euo pipefail
cd "$(dirname "$0")/.."
ROOT=$PWD
BUILD_DIR=${BUILD_DIR:-build}
case $BUILD_DIR in /*) ;; *) BUILD_DIR=$ROOT/$BUILD_DIR ;; esac
EDGE=$BUILD_DIR/cmd/nerith-edge-cli/nerith-edge
PLATFORM=$BUILD_DIR/tests/servers/platform/nerith-platform-server

if [ ! -x "$EDGE" ] || [ ! -x "$PLATFORM" ]; then
  cmake -S . -B "$BUILD_DIR" -DNERITH_BUILD_TESTS=ON >/dev/null
  cmake --build "$BUILD_DIR" -j "${JOBS:-4}" --target nerith_edge nerith-platform-server >/dev/null
fi

WORK=$(mktemp -d /tmp/nerith-demo-XXXXXX)
PIDS=()
cleanup() {
  for p in "${PIDS[@]}"; do kill "$p" 2>/dev/null || true; done
  for p in "${PIDS[@]}"; do wait "$p" 2>/dev/null || true; done
  rm -rf "$WORK" /tmp/xqc-demo-profile-edge-01
}
trap cleanup EXIT

. "$ROOT/scripts/lib/local-peers.sh"

echo "== starting the registry"
start_registry registry
REG=127.0.0.1:$REG_PORT

# An OCI layout holding one artifact: a config of the given media type and one
# gzip layer of the given media type, tagged "it".
make_layout() {  # dir config_media_type config_json layer_media_type layer_file
  local dir=$1 ctype=$2 config=$3 ltype=$4 layer=$5
  mkdir -p "$dir/blobs/sha256"
  printf '%s' "$config" >"$dir/config.json"
  local cd ld md
  cd=$(sha "$dir/config.json"); mv "$dir/config.json" "$dir/blobs/sha256/$cd"
  ld=$(sha "$layer"); cp "$layer" "$dir/blobs/sha256/$ld"
  printf '{"schemaVersion":2,"mediaType":"application/vnd.oci.image.manifest.v1+json","config":{"mediaType":"%s","digest":"sha256:%s","size":%s},"layers":[{"mediaType":"%s","digest":"sha256:%s","size":%s}]}' \
    "$ctype" "$cd" "$(size "$dir/blobs/sha256/$cd")" "$ltype" "$ld" "$(size "$layer")" >"$dir/manifest.json"
  md=$(sha "$dir/manifest.json"); mv "$dir/manifest.json" "$dir/blobs/sha256/$md"
  printf '{"imageLayoutVersion":"1.0.0"}' >"$dir/oci-layout"
  printf '{"schemaVersion":2,"manifests":[{"mediaType":"application/vnd.oci.image.manifest.v1+json","digest":"sha256:%s","size":%s,"annotations":{"org.opencontainers.image.ref.name":"it"}}]}' \
    "$md" "$(size "$dir/blobs/sha256/$md")" >"$dir/index.json"
}

push_image() {  # repository:tag
  local name=$1 dir="$WORK/images/${1//[\/:]/_}"
  mkdir -p "$dir.src"
  echo "demo content of $name" >"$dir.src/README"
  tar -C "$dir.src" -czf "$dir.layer.tgz" README
  local diff
  diff=$(gunzip -c "$dir.layer.tgz" | sha256sum | cut -d' ' -f1)
  make_layout "$dir" application/vnd.oci.image.config.v1+json \
    "{\"architecture\":\"amd64\",\"os\":\"linux\",\"rootfs\":{\"type\":\"layers\",\"diff_ids\":[\"sha256:$diff\"]},\"config\":{}}" \
    application/vnd.oci.image.layer.v1.tar+gzip "$dir.layer.tgz"
  skopeo --insecure-policy copy --quiet --dest-tls-verify=false "oci:$dir:it" "docker://$REG/$name"
}

echo "== seeding images"
for img in zorvik/agent:v4.6.21 v4.6.19/k8s:edge-k3s-1.29.0-k3s1 provider/edge-provider:v1 \
  core/pause:3.9 core/coredns:1.11 app/nginx:1.25 app/redis:7; do
  push_image "$img"
  echo "   $REG/$img"
done

echo "== seeding an OCI chart"
mkdir -p "$WORK/chart-src/ocichart"
printf 'apiVersion: v2\nname: ocichart\nversion: 0.2.0\n' >"$WORK/chart-src/ocichart/Chart.yaml"
tar -C "$WORK/chart-src" -czf "$WORK/ocichart-0.2.0.tgz" ocichart
make_layout "$WORK/ocichart" application/vnd.cncf.helm.config.v1+json \
  '{"name":"ocichart","version":"0.2.0","apiVersion":"v2"}' \
  application/vnd.cncf.helm.chart.content.v1.tar+gzip "$WORK/ocichart-0.2.0.tgz"
skopeo --insecure-policy copy --quiet --dest-tls-verify=false "oci:$WORK/ocichart:it" "docker://$REG/charts/ocichart:0.2.0"
echo "   oci://$REG/charts/ocichart 0.2.0"

echo "== starting the chart repository and artifact server"
STATIC=$WORK/static
mkdir -p "$STATIC/charts" "$STATIC/files"
"$PLATFORM" --http --fixtures "$STATIC" --port-file "$WORK/static.port" >"$WORK/static.log" 2>&1 &
PIDS+=($!)
for _ in $(seq 1 100); do [ -s "$WORK/static.port" ] && break; sleep 0.1; done
FILES=http://127.0.0.1:$(cat "$WORK/static.port")
mkdir -p "$WORK/chart-src/webchart"
printf 'apiVersion: v2\nname: webchart\nversion: 1.0.0\n' >"$WORK/chart-src/webchart/Chart.yaml"
tar -C "$WORK/chart-src" -czf "$STATIC/charts/webchart-1.0.0.tgz" webchart
cat >"$STATIC/charts/index.yaml" <<EOF
apiVersion: v1
entries:
  webchart:
  - apiVersion: v2
    name: webchart
    version: 1.0.0
    digest: $(sha "$STATIC/charts/webchart-1.0.0.tgz")
    urls:
    - $FILES/charts/webchart-1.0.0.tgz
EOF
head -c 200000 /dev/urandom >"$STATIC/files/edge-tool.bin"
echo "   $FILES/charts, $FILES/files/edge-tool.bin"

echo "== starting the platform server with two cluster profiles"
FIX=$WORK/platform
P1=demo-profile-edge-01
P2=demo-profile-edge-02
mkdir -p "$FIX/v1/services/zorvik/versions/4.6.21"
cat >"$FIX/v1/services/zorvik/version.json" <<EOF
{"spec":{"latestVersion":{"content":"version: 4.6.21\nbuildId: demo\n"}}}
EOF
cat >"$FIX/v1/services/zorvik/versions/4.6.21/manifest.json" <<EOF
{"spec":{"manifests":[{"name":"images.yaml","content":"image: $REG/zorvik/agent:v4.6.21\nagentModeVersion: v4.6.19\n"}]}}
EOF
pack() {  # name layer version values (with \n for line ends) annotations
  python3 -c 'import json,sys; print(json.dumps({"name":sys.argv[1],"layer":sys.argv[2],"version":sys.argv[3],"values":sys.argv[4].replace("\\n","\n"),"annotations":json.loads(sys.argv[5])}))' "$@"
}
export_profile() {  # id display-name packs-json
  local src=$WORK/export-$1
  mkdir -p "$src/$1/profiles/web" "$FIX/v1/clusterprofiles/$1/xqc"
  printf '{"metadata":{"name":"%s"},"spec":{"clusterProfileTemplates":[{"name":"%s","packs":[%s]}]}}' "$2" "$2" "$3" >"$src/$1/xqc.json"
  printf 'pack archive of %s\n' "$1" | gzip >"$src/$1/profiles/web/web-1.0.tgz"
  printf 'kind: ConfigMap\nmetadata:\n  name: web\n' >"$src/$1/profiles/web/web-manifest.yaml"
  printf '{"packs":{"web":{"name":"web","version":"1.0"}}}' >"$src/$1/profiles/packs-metadata.json"
  tar -C "$src" -czf "$FIX/v1/clusterprofiles/$1/xqc/download" "$1"
}
export_profile "$P1" edge-base "$(pack ubuntu os 22.04 'pack:\n  content: {}\n' "{\"imageHostEndpoint\":\"$REG\"}"),$(
  pack edge-k3s k8s 1.29.0 "pack:\n  content:\n    images:\n      - image: $REG/core/pause:3.9\noptions:\n  system.uri: $REG/provider/edge-provider:v1\nzorvikPackage: container://$REG/zorvik/agent:v4.6.21\n" '{}'),$(
  pack cni-calico cni 3.26 "pack:\n  content:\n    images:\n      - image: $REG/core/coredns:1.11\n" '{}'),$(
  pack web addon 1.0 "pack:\n  content:\n    images:\n      - image: $REG/app/nginx:1.25\n    charts:\n      - repo: $FILES/charts\n        name: webchart\n        version: 1.0.0\n      - repo: oci://$REG/charts\n        name: ocichart\n        version: 0.2.0\n    artifacts:\n      - source: $FILES/files/edge-tool.bin\n" '{}')"
export_profile "$P2" edge-cache "$(pack cache addon 7 "pack:\n  content:\n    images:\n      - image: $REG/app/redis:7\n" '{}')"
"$PLATFORM" --fixtures "$FIX" --port-file "$WORK/platform.port" >"$WORK/platform.log" 2>&1 &
PIDS+=($!)
for _ in $(seq 1 100); do [ -s "$WORK/platform.port" ] && break; sleep 0.1; done
ENDPOINT=https://127.0.0.1:$(cat "$WORK/platform.port")
echo "   $ENDPOINT serves $P1 and $P2"

echo "== signing key"
openssl genrsa -traditional -out "$WORK/key.pem" 2048 2>/dev/null
openssl pkey -in "$WORK/key.pem" -pubout -out "$WORK/key.pub.pem"

echo "== nerith-edge build"
mkdir -p "$WORK/out"
(
  cd "$WORK/out"
  set -x
  "$EDGE" build --cluster-profile-ids "$P1,$P2" --project-id demo-project --api-key demo-api-key \
    --nerith-endpoint "$ENDPOINT" --insecure --private-key "$WORK/key.pem" --outfile "$WORK/out/tarvo-content"
) 2>&1 | grep -E 'level=(info|warning|error|fatal)|^\+' | sed -E 's/^time="[^"]*" //' | cut -c1-160

S=${P1: -8}
ARCHIVE=$WORK/out/content-$S/core-tarvo-content-$S.zst
echo "== what the build made"
ls -l "$WORK/out/content-$S"
echo "== the archive's listing"
zstd -q -d -c "$ARCHIVE" | tar -tvf - 2>/dev/null | awk '{printf "%10s  %s\n", $3, $6}'
echo "== the signature check"
xxd -r -p "$WORK/out/content-$S/core-tarvo-content-$S.sig" >"$WORK/sig.bin" 2>/dev/null ||
  python3 -c 'import sys; open(sys.argv[2],"wb").write(bytes.fromhex(open(sys.argv[1]).read()))' \
    "$WORK/out/content-$S/core-tarvo-content-$S.sig" "$WORK/sig.bin"
openssl dgst -sha256 -verify "$WORK/key.pub.pem" -signature "$WORK/sig.bin" "$ARCHIVE"
