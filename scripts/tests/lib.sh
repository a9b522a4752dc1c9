# Shared by the tests of the scripts: a fresh home and data root in a temporary folder, a program
# started in the background with its output in a file, a wait for a line of that output, and the
# stop on SIGTERM. Sourced; every failure ends the test with a message.
set -euo pipefail

fail() {
  echo "FAIL: $*" >&2
  exit 1
}

# A temporary folder for the test, removed at exit with whatever still runs from it stopped.
work="$(mktemp -d)"
started_pids=()
cleanup() {
  local pid
  for pid in "${started_pids[@]}"; do kill -KILL "$pid" 2>/dev/null || true; done
  rm -rf "$work"
}
trap cleanup EXIT

# Everything a run keeps goes under $1; every outgoing call stays on loopback (the registry sync and
# the public MCP registry point at a refused port); secrets stay in the process's memory.
fresh_environment() {
  local dir="$1"
  mkdir -p "$dir/home" "$dir/config" "$dir/cache" "$dir/share"
  mkdir -p -m 700 "$dir/runtime"
  export HOME="$dir/home" XDG_CONFIG_HOME="$dir/config" XDG_CACHE_HOME="$dir/cache"
  export XDG_DATA_HOME="$dir/share" XDG_RUNTIME_DIR="$dir/runtime"
  export KIVO_DATA_ROOT="$dir/root"
  export KIVO_PORT="$(python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')"
  export KIVO_CREDENTIAL_STORE=memory
  export KIVO_SYNC_BASE_URL=http://127.0.0.1:9 KIVO_MCP_REGISTRY_URL=http://127.0.0.1:9/
  unset KIVO_SYNC_ANON_KEY
}

# start OUT COMMAND...: runs the command in the background, its standard output and error into OUT;
# its PID in $started.
start() {
  local out="$1"
  shift
  "$@" >"$out" 2>&1 &
  started=$!
  started_pids+=("$started")
}

# wait_for_line OUT TEXT: waits up to three minutes (a loaded machine) for a line of OUT holding
# TEXT while $started runs.
wait_for_line() {
  local out="$1" text="$2" i
  for ((i = 0; i < 1800; ++i)); do
    grep -qF -- "$text" "$out" && return 0
    kill -0 "$started" 2>/dev/null || { cat "$out" >&2; fail "exited before \"$text\""; }
    sleep 0.1
  done
  cat "$out" >&2
  fail "no \"$text\" within three minutes"
}

# stop_cleanly OUT: SIGTERM to $started, which must exit with 0 within a minute.
stop_cleanly() {
  local out="$1" i code
  kill -TERM "$started"
  for ((i = 0; i < 600; ++i)); do
    kill -0 "$started" 2>/dev/null || break
    sleep 0.1
  done
  if kill -0 "$started" 2>/dev/null; then
    cat "$out" >&2
    fail "still running a minute after SIGTERM"
  fi
  code=0
  wait "$started" || code=$?
  [[ $code -eq 0 ]] || { cat "$out" >&2; fail "exit code $code after SIGTERM"; }
}
