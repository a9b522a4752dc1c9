#!/usr/bin/env bash
# The CPU record of the test command (testing/test_cpu, the add_test of the build's test
# environment file): on a CTest folder of its own that includes that file, the same tests run with
# KIVO_TEST_CPU_LOG set and without it give CTest the same results (an exit status, a crash, output,
# arguments with spaces, empty or with a semicolon), a test's command never sees the variable, each
# test gets one line with its name, and the time a grandchild spends counts for its test.
# Usage: test_cpu_test.sh <the build's test environment file>
set -euo pipefail
environment="$(realpath "$1")"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
failures=0
fail() {
  echo "FAIL: $*"
  failures=$((failures + 1))
}

mkdir -p "$work/tests"
cat >"$work/tests/CTestTestfile.cmake" <<CTEST
include("$environment")
add_test(Passes "/bin/sh" "-c" "exit 0")
add_test(ExitStatus "/bin/sh" "-c" "exit 3")
add_test(Crashes "/bin/sh" "-c" "kill -SEGV \\\$\\\$")
add_test(Arguments "/bin/sh" "-c" "test \\\$# = 4 && test \"\\\$1\" = 'a b' && test -z \"\\\$2\" && test \"\\\$3\" = 'c;d' && test \"\\\$4\" = '[e]'" "sh" "a b" "" "c;d" "[e]")
add_test(NoVariable "/bin/sh" "-c" "test -z \"\\\${KIVO_TEST_CPU_LOG+set}\"")
add_test(Grandchild "/bin/sh" "-c" "/bin/sh -c 'i=0; while [ \\\$i -lt 150000 ]; do i=\\\$((i + 1)); done'; echo burnt")
set_tests_properties(Grandchild PROPERTIES PASS_REGULAR_EXPRESSION "burnt")
CTEST
# A test whose environment preloads the address sanitizer's runtime, as the sanitized runs of the C
# interface's tests do: the program the command runs through is checked by it too.
asan="$(cc -print-file-name=libasan.so 2>/dev/null || true)"
if [[ "$asan" == /* && -e "$asan" ]]; then
  cat >>"$work/tests/CTestTestfile.cmake" <<CTEST
add_test(Sanitized "/bin/sh" "-c" "exit 0")
set_tests_properties(Sanitized PROPERTIES ENVIRONMENT "LD_PRELOAD=$asan;ASAN_OPTIONS=detect_leaks=1:exitcode=23:abort_on_error=0;LSAN_OPTIONS=exitcode=23")
CTEST
fi

# CTest's verdicts, without the times and the folder.
verdicts() {
  sed -nE 's/^ *[0-9]+\/[0-9]+ Test +#[0-9]+: ([^ ]+) \.+ *([^0-9]*[A-Za-z]).*/\1 \2/p' | LC_ALL=C sort
}
plain_status=0
plain="$(ctest --test-dir "$work/tests" 2>&1)" || plain_status=$?
recorded_status=0
log="$work/cpu.log"
recorded="$(KIVO_TEST_CPU_LOG="$log" ctest --test-dir "$work/tests" 2>&1)" || recorded_status=$?

expected="Arguments Passed
Crashes ***Exception: SegFault
ExitStatus ***Failed
Grandchild Passed
NoVariable Passed
Passes Passed"
names_expected="Arguments Crashes ExitStatus Grandchild NoVariable Passes "
if [[ "$asan" == /* && -e "$asan" ]]; then
  expected+=$'\nSanitized Passed'
  names_expected+="Sanitized "
fi
[[ "$(verdicts <<<"$plain")" == "$expected" ]] || fail "the plain run's verdicts: $(verdicts <<<"$plain")"
[[ "$(verdicts <<<"$recorded")" == "$expected" ]] || fail "the recorded run's verdicts: $(verdicts <<<"$recorded")"
[[ $plain_status == "$recorded_status" ]] || fail "CTest's exit status $recorded_status, $plain_status without the record"

if [[ ! -f "$log" ]]; then
  fail "no record at $log"
else
  names="$(cut -f3 "$log" | LC_ALL=C sort | tr '\n' ' ')"
  [[ "$names" == "$names_expected" ]] || fail "the recorded names: $names"
  if ! awk -F '\t' 'NF != 3 || $1 !~ /^[0-9]+$/ || $2 !~ /^[0-9]+$/ { exit 1 }' "$log"; then
    fail "a malformed line: $(cat "$log")"
  fi
  # A busy loop two processes down (about a third of a CPU-second here): counted.
  burnt="$(awk -F '\t' '$3 == "Grandchild" { print $1 + $2 }' "$log")"
  (( burnt > 100000 )) || fail "the grandchild's CPU, ${burnt} us, is not counted"
fi

if ((failures)); then
  echo "$recorded"
  exit 1
fi
echo "ok: the same verdicts with and without the record, one line a test, a grandchild's CPU counted"
