#!/usr/bin/env bash
# The benchmark once on a tiny input, so that bench/run.sh keeps working: it
# builds, generates, converts, measures the floor and counts instructions.
# Its timings mean nothing here; nothing is asserted about them.
set -euo pipefail
cd "$(dirname "$0")/../.."
bench/run.sh --smoke --build-dir "${GEDFRAMES_BENCH_BUILD_DIR:-build-bench}"
