#!/usr/bin/env bash
# The runs with a reading or a writing thread, built with ThreadSanitizer
# (g++), in build-tsan: the unit tests of the reading thread, of the writer of
# the pages, of the writers of a site's parts, of the relay of lines and of
# the names' load, and whole runs in
# memory and on disk (which read and write on
# threads of their own), and the replay of the fuzz seeds and of the sample
# and real-world files. The first report fails the test it
# happens in.
set -euo pipefail
cd "$(dirname "$0")/../.."
build=${GEDFRAMES_TSAN_BUILD_DIR:-build-tsan}

export TSAN_OPTIONS=halt_on_error=1:abort_on_error=1:second_deadlock_stack=1

cmake -S . -B "$build" -DGEDFRAMES_TSAN=ON -DCMAKE_BUILD_TYPE=RelWithDebInfo
cmake --build "$build" -j"$(nproc)" --target gedframes_unit_tests gedframes_fuzz_replay
ctest --test-dir "$build" -R 'ReadingThread|SiteWriters|LineBatch|LineRelay|StoreTest|Failures|RecordLoop|PageWriter|WritingThread|fuzz_' -j"$(nproc)" --output-on-failure
