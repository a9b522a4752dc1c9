#!/usr/bin/env bash
# The real-core bridge and facade tests under AddressSanitizer: their binaries built with it, at
# the test command's level, in a folder of its own (build-asan/, or KIVO_ASAN_BUILD_DIR), then their
# tests run with leak detection. Arguments go to ctest. Not part of CI: it is a second build of most
# of the tree (the application included).
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="${KIVO_ASAN_BUILD_DIR:-$root/build-asan}"
flags="-fsanitize=address -fno-omit-frame-pointer"
KIVO_OPTIMIZE="${KIVO_OPTIMIZE--O0}" KIVO_BUILD_DIR="$build" KIVO_TARGETS="glue_tests app_core_tests fake_mcp_server fake_cloudflared" \
  bash "$root/scripts/build.sh" "-DCMAKE_C_FLAGS=$flags" "-DCMAKE_CXX_FLAGS=$flags" \
  "-DCMAKE_EXE_LINKER_FLAGS=-fsanitize=address" "-DCMAKE_SHARED_LINKER_FLAGS=-fsanitize=address"
# The bridge's own tests (glue_tests) and the facade's on the real core (app_core_tests).
tests="$(cd "$build" && { ./glue/glue_tests --gtest_list_tests; ./app/tests/app_core_tests --gtest_list_tests; } |
  awk '/^[^ ]/ && $1 ~ /\.$/ { sub(/\.$/, "", $1); printf "%s^%s\\.", sep, $1; sep = "|" }')"
# Full stacks for every allocation (the system's libraries have no frame pointers), so the
# suppressions of leaks inside them (testing/lsan.supp) match.
ASAN_OPTIONS="detect_leaks=1:fast_unwind_on_malloc=0" LSAN_OPTIONS="suppressions=$root/testing/lsan.supp" \
  bash "$root/scripts/run-tests.sh" "$build" -R "$tests" --output-on-failure "$@"
