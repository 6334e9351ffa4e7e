# The sources of the run checks (fuzz/run_check.h), for the libFuzzer target
# (fuzz/CMakeLists.txt) and the replay in the ordinary build
# (tests/faults/CMakeLists.txt).
set(GEDFRAMES_RUN_CHECK_SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/broken_promise.cpp
    ${CMAKE_CURRENT_LIST_DIR}/scenario.cpp
    ${CMAKE_CURRENT_LIST_DIR}/plain_lines.cpp
    ${CMAKE_CURRENT_LIST_DIR}/reference_charsets.cpp
    ${CMAKE_CURRENT_LIST_DIR}/expected_run.cpp
    ${CMAKE_CURRENT_LIST_DIR}/page_tokens.cpp
    ${CMAKE_CURRENT_LIST_DIR}/page_checks.cpp
    ${CMAKE_CURRENT_LIST_DIR}/run_check.cpp)
