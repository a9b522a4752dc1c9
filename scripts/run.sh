#!/usr/bin/env bash
# Installs what is missing, builds, and runs the core's headless host until SIGINT or SIGTERM.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
bash "$root/scripts/setup.sh"
bash "$root/scripts/build.sh"
exec "${KIVO_BUILD_DIR:-$root/build}/host/kivo-host" "$@"
