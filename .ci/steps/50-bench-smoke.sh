#!/usr/bin/env bash
# The benchmark once on a tiny input, so that bench/run.sh keeps working: it
# builds, generates, converts, measures the floor and counts instructions.
# Then the browser benchmark once on a tree of 200 persons, in both of its
# modes, for the same reason. Their timings mean nothing here; nothing is asserted about them.
set -euo pipefail
cd "$(dirname "$0")/../.."
bench/run.sh --smoke --site --build-dir "${GEDFRAMES_BENCH_BUILD_DIR:-build-bench}"
node bench/browser.mjs --smoke --runs 1 --build-dir "${GEDFRAMES_BENCH_BUILD_DIR:-build-bench}"
node bench/browser.mjs --site --smoke --runs 1 --build-dir "${GEDFRAMES_BENCH_BUILD_DIR:-build-bench}"
