#!/usr/bin/env bash
# Installs what is missing, builds, and runs the whole test suite. Ends with what each phase cost
# (set-up, build, tests: CPU time, user and system, and wall time), the build's ten slowest steps
# and the ten tests that took the most CPU, so every run shows the trend where it lands.
# Tests need correctness, not speed: the tree builds at a lighter optimisation level than the
# release one (KIVO_OPTIMIZE, -O0 unless set, with the compute-heavy folders at -Og; set it empty to
# test the release build). Benchmarks are left out at that level; scripts/build.sh builds the
# release binaries.
set -euo pipefail
export KIVO_OPTIMIZE="${KIVO_OPTIMIZE--O0}"
root="$(cd "$(dirname "$0")/.." && pwd)"
build="${KIVO_BUILD_DIR:-$root/build}"
# `times` reports the CPU time of every process this shell ran and waited for so far: taken at the
# start and after each phase (set-up, build, tests), the differences are what each phase cost.
times_dir="$(mktemp -d)"
trap 'rm -rf "$times_dir"' EXIT
mark() {
  times >"$times_dir/$1"
  date +%s >>"$times_dir/$1"
}
mark 0
bash "$root/scripts/setup.sh"
bash "$root/scripts/test-deps.sh"
mark 1

# The steps of this build are the lines ninja appends to its log (unless it compacts the log).
log="$build/.ninja_log"
log_lines_before=0
if [[ -f "$log" ]]; then
  log_lines_before=$(wc -l <"$log")
fi
bash "$root/scripts/build.sh"
mark 2

status=0
# Every test's CPU time, recorded by the program its command runs through (testing/test_cpu): a line
# a test, its user and system microseconds and its name. An absolute path: each test's command runs
# in a folder of its own, where a relative KIVO_BUILD_DIR ("build-release") names nothing.
export KIVO_TEST_CPU_LOG="$(cd "$build" && pwd)/Testing/Temporary/TestCPU.tsv"
mkdir -p "${KIVO_TEST_CPU_LOG%/*}"
: >"$KIVO_TEST_CPU_LOG"
# CTest, failing on a skipped test that testing/skipped_tests.txt does not list.
bash "$root/scripts/run-tests.sh" "$build" --output-on-failure -j "${KIVO_JOBS:-$(nproc)}" "$@" || status=$?
mark 3

echo
# Each mark holds `times`'s two lines (the second: the children's user and system time) and the
# clock.
awk -v level="${KIVO_OPTIMIZE:-the release level}" \
  'function secs(t,  m) { m = t; sub(/m.*/, "", m); sub(/^[0-9]+m/, "", t); sub(/s$/, "", t); return m * 60 + t }
  function line(name, a, b, rest,  u, s) { u = user[b] - user[a]; s = sys[b] - sys[a]
    printf "%s: %.1f CPU-minutes (user %.1f + sys %.1f), %d s wall%s\n", name, (u + s) / 60, u / 60, s / 60, clock[b] - clock[a], rest }
  FNR == 1 { m++ }
  FNR == 2 { user[m] = secs($1); sys[m] = secs($2) }
  FNR == 3 { clock[m] = $1 }
  END { line("Set-up", 1, 2, "")
    line("Build", 2, 3, ", at " level)
    line("Tests", 3, 4, "")
    line("The whole command", 1, 4, "") }' "$times_dir/0" "$times_dir/1" "$times_dir/2" "$times_dir/3"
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
if [[ -s "$KIVO_TEST_CPU_LOG" ]]; then
  # The rest of the tests' line is CTest itself and its discovery of each binary's tests.
  awk -F '\t' '{ n++; u += $1; s += $2 } END {
      printf "Of the tests, their %d commands: %.1f CPU-minutes (user %.1f + sys %.1f)\n", n, (u + s) / 60e6, u / 60e6, s / 60e6 }' \
    "$KIVO_TEST_CPU_LOG"
  echo "Tests that took the most CPU (seconds, user + sys):"
  awk -F '\t' '{ printf "%8.1f  (user %.1f + sys %.1f)  %s\n", ($1 + $2) / 1e6, $1 / 1e6, $2 / 1e6, $3 }' "$KIVO_TEST_CPU_LOG" |
    sort -rn | awk 'NR <= 10'
fi
exit $status
