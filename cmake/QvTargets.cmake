# Helpers every folder uses to declare its library, tests and fuzz targets, so
# that warnings, labels, time-outs and build flavours stay the same tree-wide.

set(QV_WARNING_FLAGS -Wall -Wextra -Werror)
set(QV_TEST_TIMEOUT 300)

find_package(GTest REQUIRED)
find_package(Threads REQUIRED)

# qv_library(<name> SOURCES ... [LIBS ...])
# One static library per folder; the folder is its public include path.
function(qv_library name)
  cmake_parse_arguments(ARG "" "" "SOURCES;LIBS" ${ARGN})
  add_library(${name} STATIC ${ARG_SOURCES})
  target_include_directories(${name} PUBLIC ${CMAKE_CURRENT_SOURCE_DIR})
  target_compile_options(${name} PRIVATE ${QV_WARNING_FLAGS})
  target_link_libraries(${name} PUBLIC ${ARG_LIBS})
endfunction()

# qv_test(<name> SOURCES ... [LIBS ...] [LABELS ...] [ENVIRONMENT ...])
# One GoogleTest program is one CTest entry. The ThreadSanitizer build only
# builds programs labelled "threaded".
function(qv_test name)
  cmake_parse_arguments(ARG "" "" "SOURCES;LIBS;LABELS;ENVIRONMENT" ${ARGN})
  if(QV_TSAN AND NOT "threaded" IN_LIST ARG_LABELS)
    return()
  endif()
  add_executable(${name} ${ARG_SOURCES})
  target_compile_options(${name} PRIVATE ${QV_WARNING_FLAGS})
  target_link_libraries(${name} PRIVATE ${ARG_LIBS} GTest::gtest GTest::gmock GTest::gtest_main Threads::Threads)
  add_test(NAME ${name} COMMAND ${name})
  set_tests_properties(${name} PROPERTIES TIMEOUT ${QV_TEST_TIMEOUT})
  if(ARG_LABELS)
    set_tests_properties(${name} PROPERTIES LABELS "${ARG_LABELS}")
  endif()
  if(ARG_ENVIRONMENT)
    set_tests_properties(${name} PROPERTIES ENVIRONMENT "${ARG_ENVIRONMENT}")
  endif()
endfunction()

# qv_fuzz(<name> SOURCES ... [LIBS ...])
# A libFuzzer target, run by CTest (label "fuzz") for a fixed time from its
# seeds in <folder>/tests/corpus/<name>/ (declare it from the tests folder). New inputs go to a scratch folder in the build.
set(QV_FUZZ_SECONDS 20 CACHE STRING "Seconds each fuzz target runs under CTest")
function(qv_fuzz name)
  if(NOT QV_FUZZ)
    return()
  endif()
  cmake_parse_arguments(ARG "" "" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  target_compile_options(${name} PRIVATE ${QV_WARNING_FLAGS})
  target_link_libraries(${name} PRIVATE ${ARG_LIBS})
  target_link_options(${name} PRIVATE -fsanitize=fuzzer)
  set(work ${CMAKE_CURRENT_BINARY_DIR}/fuzz-work/${name})
  file(MAKE_DIRECTORY ${work})
  add_test(NAME ${name}
           COMMAND ${name} -max_total_time=${QV_FUZZ_SECONDS} -artifact_prefix=${work}/
                   ${work} ${CMAKE_CURRENT_SOURCE_DIR}/corpus/${name})
  set_tests_properties(${name} PROPERTIES LABELS fuzz TIMEOUT ${QV_TEST_TIMEOUT})
endfunction()
