#!/usr/bin/env bash
# One scenario of the MCP conformance suite:
#   run_scenario.sh client <node> <suite> <scenario> <client program> [<protocol revision>]
#   run_scenario.sh server <node> <suite> <scenario> <kivo-host>
# A client scenario given a revision runs at that revision even where the suite files it under a
# later one (its servers then speak that revision's wire).
# The suite exits non-zero when a check of the scenario fails. Its results and the host's data root
# go to a temporary folder, removed at the end; the host is stopped by its process id.
set -euo pipefail
mode=$1 node=$2 suite=$3 scenario=$4 program=$5 revision=${6:-}
for f in "$node" "$suite"; do
  [ -e "$f" ] || { echo "missing $f: run scripts/test-deps.sh" >&2; exit 1; }
done
work=$(mktemp -d)
host_pid=
cleanup() {
  if [ -n "$host_pid" ]; then
    kill "$host_pid" 2>/dev/null || true
    wait "$host_pid" 2>/dev/null || true
  fi
  rm -rf "$work"
}
trap cleanup EXIT
cd "$work"

if [ "$mode" = client ]; then
  at=()
  [ -n "$revision" ] && at=(--spec-version "$revision" --force)
  "$node" "$suite" client --command "$program" --scenario "$scenario" --timeout 60000 "${at[@]}"
  exit $?
fi

# The host on a free port of its own, with a fresh data root and secrets kept in memory.
port=$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
mkdir -p home
HOME="$work/home" XDG_CACHE_HOME="$work/home/.cache" KIVO_DATA_ROOT="$work/data" KIVO_PORT="$port" \
  KIVO_CREDENTIAL_STORE=memory "$program" > host.log 2>&1 &
host_pid=$!
url=
for _ in $(seq 1 300); do
  if grep -q '^ready' host.log 2>/dev/null; then
    url=$(sed -n 's/^mcp server: //p' host.log | head -n 1)
    break
  fi
  kill -0 "$host_pid" 2>/dev/null || break
  sleep 0.1
done
if [ -z "$url" ]; then
  echo "the host did not start:" >&2
  cat host.log >&2
  exit 1
fi
"$node" "$suite" server --url "$url" --scenario "$scenario"
