#!/usr/bin/env bash
# The run command's launch (KIVO_NO_BUILD=1: the tree is built already) on a fresh data root: the
# headless host without a display or with --headless, the desktop app on a virtual X display and on
# a headless Wayland compositor; each
# says first which it starts and why, comes up, and stops cleanly on SIGTERM.
# usage: run_test.sh SOURCE_DIR BUILD_DIR CASE, CASE one of no-display, headless-option, display,
# wayland
set -euo pipefail
source="$1" build="$2" case="$3"
. "$source/scripts/tests/lib.sh"
fresh_environment "$work"
export KIVO_NO_BUILD=1 KIVO_BUILD_DIR="$build"
# The log level both take: debug lines only at debug.
export KIVO_LOG=debug
out="$work/out"
log="$XDG_CACHE_HOME/com.vantorel/glue.log"

first_line_is() {
  local line
  line="$(head -n 1 "$out")"
  [[ "$line" == "$1"* ]] || fail "first line \"$line\", expected it to begin with \"$1\""
}

case "$case" in
no-display | headless-option)
  if [[ "$case" == no-display ]]; then
    start "$out" env -u DISPLAY -u WAYLAND_DISPLAY bash "$source/scripts/run.sh"
    expected="kivo: starting the headless host (neither DISPLAY nor WAYLAND_DISPLAY is set)"
  else
    # A display is there, but nothing may use it.
    start "$out" env DISPLAY=:0 WAYLAND_DISPLAY=wayland-0 bash "$source/scripts/run.sh" --headless
    expected="kivo: starting the headless host (--headless)"
  fi
  wait_for_line "$out" "ready (first run: yes)"
  first_line_is "$expected"
  grep -qxF "data root: $KIVO_DATA_ROOT" "$out" || fail "the host did not take KIVO_DATA_ROOT"
  grep -qF "cli: http://127.0.0.1:$KIVO_PORT/cli" "$out" || fail "the host did not take KIVO_PORT"
  [[ -f "$KIVO_DATA_ROOT/kivo.db" ]] || fail "no kivo.db in the fresh data root"
  stop_cleanly "$out"
  grep -qxF "stopping" "$out" || fail "the host did not say it was stopping"
  grep -q " debug " "$log" || fail "the host did not take KIVO_LOG (no debug line in $log)"
  ;;
display)
  # A virtual display of its own: Xvfb picks a free display number and writes it to the pipe.
  mkfifo "$work/display"
  Xvfb -displayfd 3 -screen 0 1280x800x24 -nolisten tcp 3>"$work/display" >"$work/xvfb.log" 2>&1 &
  xvfb=$!
  started_pids+=("$xvfb")
  read -r -t 30 number <"$work/display" || fail "Xvfb did not start: $(cat "$work/xvfb.log")"
  export DISPLAY=":$number"
  unset WAYLAND_DISPLAY
  start "$out" bash "$source/scripts/run.sh"
  wait_for_line "$out" "[Kivo] Main window shown"
  first_line_is "kivo: starting the desktop app (DISPLAY=$DISPLAY"
  grep -qF "[Kivo] Glue initialized successfully at $KIVO_DATA_ROOT" "$out" || fail "the app did not take KIVO_DATA_ROOT"
  grep -qF "MCP server started on port $KIVO_PORT" "$out" || fail "the app did not take KIVO_PORT"
  # The window is on the display under the application's name, and mapped.
  shown=""
  for id in $(xwininfo -display "$DISPLAY" -root -tree | awk '/"Kivo"/ {print $1}'); do
    xwininfo -display "$DISPLAY" -id "$id" | grep -q "Map State: IsViewable" && shown="$id"
  done
  [[ -n "$shown" ]] || fail "no mapped Kivo window on $DISPLAY: $(xwininfo -display "$DISPLAY" -root -tree)"
  stop_cleanly "$out"
  grep -q " debug " "$log" || fail "the app did not take KIVO_LOG (no debug line in $log)"
  kill -TERM "$xvfb"
  wait "$xvfb" || true
  ;;
wayland)
  # A compositor of its own, without X: the socket goes into this run's XDG_RUNTIME_DIR.
  weston --backend=headless-backend.so --socket=kivo-test --idle-time=0 >"$work/weston.log" 2>&1 &
  weston=$!
  started_pids+=("$weston")
  for ((i = 0; i < 300; ++i)); do
    [[ -S "$XDG_RUNTIME_DIR/kivo-test" ]] && break
    sleep 0.1
  done
  [[ -S "$XDG_RUNTIME_DIR/kivo-test" ]] || fail "weston did not start: $(cat "$work/weston.log")"
  export WAYLAND_DISPLAY=kivo-test
  unset DISPLAY
  # The headless compositor's seat has no keyboard, and Qt 6.4's Wayland text input then crashes
  # the first text field (QWaylandInputDevice::textInput); a desktop's seat has one. The compose
  # input method stands in for it here.
  export QT_IM_MODULE=compose
  start "$out" bash "$source/scripts/run.sh"
  wait_for_line "$out" "[Kivo] Main window shown"
  first_line_is "kivo: starting the desktop app (WAYLAND_DISPLAY=kivo-test"
  grep -qF "[Kivo] Glue initialized successfully at $KIVO_DATA_ROOT" "$out" || fail "the app did not take KIVO_DATA_ROOT"
  stop_cleanly "$out"
  kill -TERM "$weston"
  wait "$weston" || true
  ;;
*) fail "unknown case $case" ;;
esac
echo "ok: $case"
