#!/usr/bin/env bash
# A bounded fuzz run: gedframes_fuzz (clang++, libFuzzer with AddressSanitizer
# and UndefinedBehaviorSanitizer) for FUZZ_SECONDS (120 by default) with a
# fixed seed, in build-fuzz. Any crash, broken run check, leak or hang fails
# the step; the input that caused it is left in build-fuzz/fuzz-findings/.
set -euo pipefail
cd "$(dirname "$0")/../.."
command -v clang++ >/dev/null || { echo "40-fuzz.sh: clang++ is missing (Debian: apt-get install clang libclang-rt-14-dev)" >&2; exit 1; }
FUZZ_SECONDS=${FUZZ_SECONDS:-120} fuzz/run.sh "${GEDFRAMES_FUZZ_BUILD_DIR:-build-fuzz}"
