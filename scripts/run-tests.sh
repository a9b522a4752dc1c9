#!/usr/bin/env bash
# Runs CTest on a build folder (scripts/run-tests.sh <build folder> [ctest options...]) and fails
# when a test was skipped that the lists of accepted skips do not name: CTest counts a skip as no
# failure, so a test whose fixture refused to start, or whose peer is missing, would otherwise pass
# unseen. The lists: testing/skipped_tests.txt, or the file KIVO_SKIP_LIST names alone; without
# it, also testing/skipped_unless_root.txt when not run as root and testing/skipped_without_ipv6.txt
# on a machine without an IPv6 loopback. It prints the accepted skips it saw.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="$1"
shift
list="${KIVO_SKIP_LIST:-$root/testing/skipped_tests.txt}"
junit="$(mktemp)"
trap 'rm -f "$junit"' EXIT

# The run's own temporary folder: a fresh one, every test's TMPDIR, so what the tests and the
# programs they start keep in a temporary folder lies in a folder only this run writes to. What is in
# it after the run, a test left behind: the run fails naming it. The system's temporary folder is
# compared only in CI (below): elsewhere other builds and test runs of this machine come and go in it
# during the run (a short run saw dozens of their folders); a program that writes there whatever
# TMPDIR says is the business of the test that starts it (testing/peer_env.hpp's SystemTempFolders). Not in the build
# folder either: inside the source tree the coding-agent programs would take Kivo's repository for
# their project. Anyone may make entries in the run's folder and only their owner remove them, as in
# the system's: the tests that act as another user meet predictable names there.
run_tmp="$(mktemp -d "${TMPDIR:-/tmp}/kivo-test-run-XXXXXX")"
chmod 1777 "$run_tmp"
trap 'rm -f "$junit"; rm -rf "$run_tmp"' EXIT

# In CI nothing else runs on the machine, so there the system's temporary folder is compared too:
# a program that writes there whatever TMPDIR says, and a test that does not remove what it made,
# shows as a new entry. The X servers' socket folder is not one: the first X server on a machine
# makes it (the end-to-end tests start Xvfb), for every X server after it, and it outlives them.
system_tmp="${TMPDIR:-/tmp}"
# (A run inside this one, as the test command's own tests make, compares nothing there: its system
# folder is this run's, where the other tests come and go.)
compare_system_tmp=false
if [[ "${CI:-}" == true && -z "${KIVO_TEST_RUN_TMP:-}" ]]; then
  compare_system_tmp=true
fi
export KIVO_TEST_RUN_TMP="$run_tmp"
if $compare_system_tmp; then
  system_tmp_before="$(find "$system_tmp" -mindepth 1 -maxdepth 1 -printf '%f\n' | LC_ALL=C sort)"
fi

# Codex's sandbox makes /tmp/codex-daemon-<uid> before each sandboxed command, whatever TMPDIR
# says. A test removes it when it made it, but one that found it made by another test running codex
# at the same time leaves it, and that codex may make it again after the other removed it: the run
# removes it once it is empty, when it was not there before the run.
codex_sandbox="/tmp/codex-daemon-$(id -u)"
codex_sandbox_before=false
[[ -e "$codex_sandbox" ]] && codex_sandbox_before=true

status=0
TMPDIR="$run_tmp" ctest --test-dir "$build" --output-junit "$junit" "$@" || status=$?

if ! $codex_sandbox_before; then
  rmdir "$codex_sandbox" 2>/dev/null || true
fi

mapfile -t left < <(find "$run_tmp" -mindepth 1 -maxdepth 1 -printf '%f\n' | LC_ALL=C sort)
if ((${#left[@]})); then
  echo "Left in the run's temporary folder (every test's TMPDIR) by this run (${#left[@]}), so the run fails:"
  printf '  %s\n' "${left[@]}"
  status=1
fi
if $compare_system_tmp; then
  mapfile -t new_in_tmp < <(comm -13 <(printf '%s\n' "$system_tmp_before") \
    <(find "$system_tmp" -mindepth 1 -maxdepth 1 -printf '%f\n' | LC_ALL=C sort) |
    grep -vxF -e "${run_tmp##*/}" -e "${junit##*/}" -e .X11-unix || true)
  if ((${#new_in_tmp[@]})); then
    echo "Left in $system_tmp by this run (${#new_in_tmp[@]}), so the run fails:"
    printf '  %s\n' "${new_in_tmp[@]}"
    status=1
  fi
fi

declare -A reasons=()
lists=""
read_list() {
  lists+="${lists:+ and }${1#"$root/"}"
  while IFS= read -r line || [[ -n "$line" ]]; do
    [[ "$line" =~ ^[[:space:]]*(#|$) ]] && continue
    read -r name reason <<<"$line"
    if [[ -z "$reason" ]]; then
      echo "$1: $name is listed without a reason" >&2
      status=1
      continue
    fi
    reasons["$name"]="$reason"
  done <"$1"
}
read_list "$list"
# The lists for what this machine lacks, unless the caller named the one list to use.
if [[ -z "${KIVO_SKIP_LIST:-}" ]]; then
  # Acting as another user takes root: run by anyone else, the tests that do are accepted as skipped.
  if [[ "$(id -u)" -ne 0 ]]; then
    read_list "$root/testing/skipped_unless_root.txt"
  fi
  # So are the tests that need an IPv6 loopback, on a machine without one.
  if ! grep -qs '^0\{31\}1 ' /proc/net/if_inet6; then
    read_list "$root/testing/skipped_without_ipv6.txt"
  fi
fi

# CTest's JUnit report: a test skipped by its skip rules (SKIP_REGULAR_EXPRESSION, which GoogleTest's
# discovery sets, or SKIP_RETURN_CODE) holds a <skipped> element with a message naming the rule; a
# disabled one has its own status. The tests' output in it is escaped, so a tag at the start of a
# line is CTest's own.
mapfile -t skipped < <(awk '/^[[:space:]]*<testcase / { name = $0; sub(/^[^"]*"/, "", name); sub(/".*/, "", name)
    if ($0 ~ /status="disabled"/) print name }
  /^[[:space:]]*<skipped message="SKIP_/ { print name }' "$junit")
accepted=()
refused=()
for name in "${skipped[@]}"; do
  if [[ -n "${reasons[$name]+set}" ]]; then
    accepted+=("$name: ${reasons[$name]}")
  else
    refused+=("$name")
  fi
done
if ((${#accepted[@]})); then
  echo "Skipped as allowed by $lists (${#accepted[@]}):"
  printf '  %s\n' "${accepted[@]}"
fi
if ((${#refused[@]})); then
  echo "Skipped, and not in $lists (${#refused[@]}), so the run fails:"
  printf '  %s\n' "${refused[@]}"
  status=1
fi
exit $status
