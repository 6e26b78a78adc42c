# Shell helpers shared by the demonstration and the benchmarks: local peers on
# 127.0.0.1 and small measuring helpers. Source it after setting WORK (a scratch
# directory) and PIDS (an array of started processes, stopped by the caller).

port_open() { (exec 3<>"/dev/tcp/127.0.0.1/$1") 2>/dev/null; }

free_port() { python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])'; }

# Waits up to 10 s for something to answer on a port.
wait_port() {
  for _ in $(seq 1 100); do
    if port_open "$1"; then return 0; fi
    sleep 0.1
  done
  echo "nothing answers on port $1" >&2
  return 1
}

# Starts a Distribution registry with its data in $WORK/$1 and sets REG_PORT.
start_registry() {
  local name=$1
  REG_PORT=$(free_port)
  mkdir -p "$WORK/$name/data"
  cat >"$WORK/$name/config.yml" <<CFG
version: 0.1
log:
  level: error
  accesslog:
    disabled: true
storage:
  filesystem:
    rootdirectory: $WORK/$name/data
http:
  addr: 127.0.0.1:$REG_PORT
CFG
  docker-registry serve "$WORK/$name/config.yml" >"$WORK/$name/log" 2>&1 &
  PIDS+=($!)
  wait_port "$REG_PORT" || { echo "registry $name did not start" >&2; exit 1; }
}

sha() { sha256sum "$1" | cut -d' ' -f1; }
size() { stat -c %s "$1"; }

now() { date +%s.%N; }
elapsed() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.2f", b - a }'; }
ratio() { awk -v s="$1" -v o="$2" 'BEGIN { if (o <= 0) o = 0.001; printf "%.2f", s / o }'; }
