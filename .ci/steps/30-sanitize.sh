#!/usr/bin/env bash
# The whole test suite again, built with AddressSanitizer and
# UndefinedBehaviorSanitizer (g++), in build-san. The first report of either
# aborts the process, so the test that triggered it fails. The browser test
# is left out: it checks the pages in Chromium, which the sanitizers do not
# reach, and the normal build (20-tests.sh) runs it.
set -euo pipefail
cd "$(dirname "$0")/../.."
build=${GEDFRAMES_SAN_BUILD_DIR:-build-san}

export ASAN_OPTIONS=abort_on_error=1:halt_on_error=1:detect_leaks=1:strict_string_checks=1:detect_stack_use_after_return=1
export UBSAN_OPTIONS=halt_on_error=1:abort_on_error=1:print_stacktrace=1

cmake -S . -B "$build" -DGEDFRAMES_SANITIZE=ON -DCMAKE_BUILD_TYPE=RelWithDebInfo
cmake --build "$build" -j"$(nproc)"
ctest --test-dir "$build" -LE browser -j"$(nproc)" --output-on-failure
