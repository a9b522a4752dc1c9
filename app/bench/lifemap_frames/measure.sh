#!/usr/bin/env bash
# The running app's frame-to-frame times while the LifeMap's camera eases, under Xvfb: window frame
# swaps as Qt's threaded render loop logs them (qt.scenegraph.time.renderloop, stamped with the
# monotonic clock by QT_MESSAGE_PATTERN's %{time boot}).
#
#   measure.sh seed <build> <root> [nodes]            write a flat scene (nodes of five kinds, none under a
#                                                     category, each with an edge from the one before) into a
#                                                     fresh data root through the headless host's MCP server
#   measure.sh run <build> <root> <work> W H :N       start <build>/app/kivo on a copy of <root> on a W x H Xvfb
#                                                     screen (display :N), bring the LifeMap to the centre,
#                                                     drive the camera (RECENTER, Alt+wheel zoom, a drill-down by
#                                                     double click at $DCLICK "x,y" and back by the breadcrumb)
#                                                     and print the intervals (frames.py)
# Qt's animation driver steps the eases at 16.67 ms (it assumes a 60 Hz screen), so a median of
# 16-17 ms is the floor; the render thread's own lines (sync, render, swap) are in <work>/app.log.
# Needs xvfb, xdotool, imagemagick, x11-utils and python3. Screenshots go to <work>/shots.
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
case "${1:-}" in
seed)
  build=$2 root=$3 nodes=${4:-5000} port=${KIVO_SEED_PORT:-51934}
  mkdir -p "$root" "$root.home"
  HOME="$root.home" XDG_CONFIG_HOME="$root.home/config" XDG_CACHE_HOME="$root.home/cache" KIVO_CREDENTIAL_STORE=memory \
    KIVO_SYNC_BASE_URL=http://127.0.0.1:9 KIVO_MCP_REGISTRY_URL=http://127.0.0.1:9/ KIVO_DATA_ROOT="$root" KIVO_PORT=$port \
    "$build/host/kivo-host" >"$root.home/host.log" 2>&1 & host=$!
  for i in $(seq 100); do grep -q '^ready' "$root.home/host.log" 2>/dev/null && break; sleep 0.1; done
  python3 "$here/seed_flat.py" "$port" "$nodes"
  kill -TERM $host; wait $host || true ;;
run)
  build=$2 root=$3 work=$4 W=$5 H=$6 disp=$7
  rm -rf "$work"; mkdir -p "$work/shots" "$work/home" "$work/runtime"; chmod 700 "$work/runtime"; cp -a "$root" "$work/root"
  export DISPLAY=$disp HOME=$work/home XDG_CONFIG_HOME=$work/home/config XDG_CACHE_HOME=$work/home/cache \
    XDG_DATA_HOME=$work/home/share XDG_RUNTIME_DIR=$work/runtime KIVO_DATA_ROOT=$work/root KIVO_PORT=0 \
    KIVO_CREDENTIAL_STORE=memory KIVO_SYNC_BASE_URL=http://127.0.0.1:9 KIVO_MCP_REGISTRY_URL=http://127.0.0.1:9/ \
    KIVO_AUTOMATION_SOCKET=$work/auto.sock \
    QT_LOGGING_RULES="qt.scenegraph.time.renderloop=true;qt.scenegraph.general=true" \
    QT_MESSAGE_PATTERN="%{time boot} %{category} %{message}"
  Xvfb "$disp" -screen 0 "${W}x${H}x24" -nolisten tcp >"$work/xvfb.log" 2>&1 & xvfb=$!
  for i in $(seq 50); do xdpyinfo >/dev/null 2>&1 && break; sleep 0.1; done
  "$build/app/kivo" >"$work/app.log" 2>&1 & app=$!
  python3 "$here/drive.py" "$KIVO_AUTOMATION_SOCKET" "$W" "$H" "$work/marks" "$work/shots" || echo "driver failed"
  kill -TERM $app; wait $app || true
  kill $xvfb; wait $xvfb || true
  python3 "$here/frames.py" "$work" ;;
*) echo "usage: measure.sh seed|run ..." >&2; exit 2 ;;
esac
