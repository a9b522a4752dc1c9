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

status=0
ctest --test-dir "$build" --output-junit "$junit" "$@" || status=$?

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
