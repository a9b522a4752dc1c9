#!/usr/bin/env bash
# Installs what is missing, builds, and runs the whole test suite. Ends with what the build cost:
# its CPU time and its ten slowest steps, so every run shows the trend.
# Tests need correctness, not speed: the tree builds at a lighter optimisation level than the
# release one (KIVO_OPTIMIZE, -O0 unless set, with the compute-heavy folders at -Og; set it empty to
# test the release build). Benchmarks are left out at that level; scripts/build.sh builds the
# release binaries.
set -euo pipefail
export KIVO_OPTIMIZE="${KIVO_OPTIMIZE--O0}"
root="$(cd "$(dirname "$0")/.." && pwd)"
build="${KIVO_BUILD_DIR:-$root/build}"
bash "$root/scripts/setup.sh"
bash "$root/scripts/test-deps.sh"

# The steps of this build are the lines ninja appends to its log (unless it compacts the log).
log="$build/.ninja_log"
log_lines_before=0
if [[ -f "$log" ]]; then
  log_lines_before=$(wc -l <"$log")
fi
times_file="$(mktemp)"
trap 'rm -f "$times_file"' EXIT
build_start=$(date +%s)
# `times` in the subshell reports the CPU time of everything the build ran.
(bash "$root/scripts/build.sh"; times >"$times_file")
build_wall=$(($(date +%s) - build_start))

status=0
# CTest, failing on a skipped test that testing/skipped_tests.txt does not list.
bash "$root/scripts/run-tests.sh" "$build" --output-on-failure -j "${KIVO_JOBS:-$(nproc)}" "$@" || status=$?

echo
awk -v wall="$build_wall" -v level="${KIVO_OPTIMIZE:-the release level}" 'function secs(t,  m) { m = t; sub(/m.*/, "", m); sub(/^[0-9]+m/, "", t); sub(/s$/, "", t); return m * 60 + t }
  NR == 2 { u = secs($1); s = secs($2)
    printf "Build: %.1f CPU-minutes (user %.1f + sys %.1f), %d s wall, at %s\n", (u + s) / 60, u / 60, s / 60, wall, level }' "$times_file"
if [[ -f "$log" ]]; then
  skip=$log_lines_before
  if (( $(wc -l <"$log") <= skip )); then
    skip=0  # nothing ran, or ninja compacted its log: show the latest time of every step
  fi
  echo "Slowest build steps (seconds, as ninja logged them):"
  # A step with several outputs has a line per output, all with the step's command hash: show it once.
  awk -v skip="$skip" 'NR > 1 && NR > skip && !/^#/ { t[$5] = ($2 - $1) / 1000; if (!($5 in o)) o[$5] = $4 }
    END { for (h in t) printf "%8.1f  %s\n", t[h], o[h] }' "$log" | sort -rn | awk 'NR <= 10'  # reads all its input: no SIGPIPE under pipefail
fi
exit $status
