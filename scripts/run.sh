#!/usr/bin/env bash
# Installs what is missing, builds, and starts Kivo: the desktop application when there is a display
# (X11's DISPLAY or WAYLAND_DISPLAY), the headless host otherwise or with --headless. Either runs
# until it is quit or gets SIGINT or SIGTERM, and takes its data root, port and log level from
# KIVO_DATA_ROOT, KIVO_PORT and KIVO_LOG. KIVO_NO_BUILD=1 starts what an earlier build left.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="${KIVO_BUILD_DIR:-$root/build}"

headless=""
if [[ "${1:-}" == "--headless" ]]; then
  headless="--headless"
  shift
fi
# Which one starts, and why, comes first: the build's output follows it.
if [[ -n "$headless" ]]; then
  program="$build/host/kivo-host"
  echo "kivo: starting the headless host (--headless)"
elif [[ -n "${WAYLAND_DISPLAY:-}" ]]; then
  program="$build/app/kivo"
  echo "kivo: starting the desktop app (WAYLAND_DISPLAY=$WAYLAND_DISPLAY; --headless runs the host instead)"
elif [[ -n "${DISPLAY:-}" ]]; then
  program="$build/app/kivo"
  echo "kivo: starting the desktop app (DISPLAY=$DISPLAY; --headless runs the host instead)"
else
  program="$build/host/kivo-host"
  echo "kivo: starting the headless host (neither DISPLAY nor WAYLAND_DISPLAY is set)"
fi

if [[ -z "${KIVO_NO_BUILD:-}" ]]; then
  bash "$root/scripts/setup.sh"
  bash "$root/scripts/build.sh"
fi
if [[ ! -x "$program" ]]; then
  echo "kivo: $program is not built (run without KIVO_NO_BUILD)" >&2
  exit 1
fi
exec "$program" "$@"
