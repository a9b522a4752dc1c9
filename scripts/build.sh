#!/usr/bin/env bash
# Configures and builds the tree into build/ (ccache keyed on paths relative to the source root,
# so a fresh clone in another folder still hits the cache). KIVO_WERROR=ON makes warnings errors.
# The libraries and programs build at the release level unless KIVO_OPTIMIZE names another (the
# test command's lighter level): the host and the benchmarks built here keep their optimisation.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
export CCACHE_BASEDIR="$root"
export CCACHE_NOHASHDIR=true
# ccache keeps its check of the sources' times: a file changed while a unit compiles (an edit, a
# checkout) must not leave the object of the old text stored under the new text's key, which a
# later build, in this clone or another, would then take as its own.
export CCACHE_SLOPPINESS="${CCACHE_SLOPPINESS:-pch_defines,time_macros}"
build="${KIVO_BUILD_DIR:-$root/build}"
# One job a core, but no more than one per 1.5 GB of memory: the largest units (a batch of 24 of the
# application's tests) take up to 1.5 GB each.
cores=$(nproc)
by_memory=$(awk '/^MemTotal:/ {print int($2 / 1572864)}' /proc/meminfo 2>/dev/null || echo 0)
jobs="${KIVO_JOBS:-$(( by_memory >= 1 && by_memory < cores ? by_memory : cores ))}"
options=("-DKIVO_OPTIMIZE=${KIVO_OPTIMIZE:-}")
if [[ -n "${KIVO_WERROR:-}" ]]; then
  options+=("-DKIVO_WERROR=$KIVO_WERROR")
fi
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release "${options[@]}" "$@" >/dev/null
# KIVO_TARGETS: only these targets (a space-separated list) instead of the whole tree.
read -r -a targets <<<"${KIVO_TARGETS:-}"
ninja -C "$build" -j "$jobs" "${targets[@]}"
