#!/usr/bin/env bash
# Installs what is missing, builds, and runs the whole test suite.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
bash "$root/scripts/setup.sh"
bash "$root/scripts/test-deps.sh"
bash "$root/scripts/build.sh"
cd "${KIVO_BUILD_DIR:-$root/build}"
ctest --output-on-failure -j "${KIVO_JOBS:-$(nproc)}" "$@"
