# Helpers every folder uses to declare its library, tests and fuzz targets, so
# that warnings, labels, time-outs and build flavours stay the same tree-wide.

set(QV_WARNING_FLAGS -Wall -Wextra -Werror)
# g++ 12 at -O3 raises -Wrestrict falsely inside std::string's own inlined
# copies (GCC bug 105329), so the optimised build turns that one warning off.
if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU" AND CMAKE_CXX_COMPILER_VERSION VERSION_LESS 13)
  list(APPEND QV_WARNING_FLAGS $<$<CONFIG:Release>:-Wno-restrict>)
endif()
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

# Every test program runs through this launcher: a home, runtime folder and
# semaphore namespace no other live run has (QUORVEL_IPC_NAMESPACE, when the
# entry sets one, is kept as the namespace's stem).
set(QV_ISOLATED_RUN ${PROJECT_SOURCE_DIR}/testsupport/helpers/run_isolated.sh)

# qv_test(<name> SOURCES ... [LIBS ...] [LABELS ...] [ENVIRONMENT ...] [LAUNCHER command ...])
# One GoogleTest program is one CTest entry. The ThreadSanitizer build only
# builds programs labelled "threaded". With LAUNCHER the entry runs the
# command with the program's path as its last argument, inside the isolated run.
function(qv_test name)
  cmake_parse_arguments(ARG "" "" "SOURCES;LIBS;LABELS;ENVIRONMENT;LAUNCHER" ${ARGN})
  if(QV_TSAN AND NOT "threaded" IN_LIST ARG_LABELS)
    return()
  endif()
  add_executable(${name} ${ARG_SOURCES})
  target_compile_options(${name} PRIVATE ${QV_WARNING_FLAGS})
  target_link_libraries(${name} PRIVATE ${ARG_LIBS} GTest::gtest GTest::gmock GTest::gtest_main Threads::Threads)
  add_test(NAME ${name} COMMAND ${QV_ISOLATED_RUN} ${ARG_LAUNCHER} $<TARGET_FILE:${name}>)
  set_tests_properties(${name} PROPERTIES TIMEOUT ${QV_TEST_TIMEOUT})
  if(ARG_LABELS)
    set_tests_properties(${name} PROPERTIES LABELS "${ARG_LABELS}")
  endif()
  if(ARG_ENVIRONMENT)
    set_tests_properties(${name} PROPERTIES ENVIRONMENT "${ARG_ENVIRONMENT}")
  endif()
endfunction()

# qv_helper(<name> SOURCES ... [LIBS ...])
# A helper program that tests start, or a demo program: built in every
# flavour with the tree's warnings.
function(qv_helper name)
  cmake_parse_arguments(ARG "" "" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  target_compile_options(${name} PRIVATE ${QV_WARNING_FLAGS})
  target_link_libraries(${name} PRIVATE ${ARG_LIBS})
endfunction()

# qv_test_helper(<test> <helper> <macro>)
# Gives the test the helper's path in the build as the text macro <macro> and
# builds the helper before it; nothing when this flavour leaves the test out.
function(qv_test_helper test helper macro)
  if(TARGET ${test})
    target_compile_definitions(${test} PRIVATE ${macro}="$<TARGET_FILE:${helper}>")
    add_dependencies(${test} ${helper})
  endif()
endfunction()

# The environment of a threaded suite that runs GLib or GTK: ThreadSanitizer
# cannot see their own locking (their allocations above all would look
# unordered across threads), so their calls into the C library are left out;
# the tree's code is checked, its data ordered by its own locks. The other
# options are those of script/test.
set(QV_GTK_TSAN_OPTIONS "TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1:ignore_noninstrumented_modules=1")

# qv_gui_test(<name> SOURCES ... [LIBS ...] [LABELS ...] [ENVIRONMENT ...])
# A window test: qv_test labelled "gui", linked with the test support library
# (display launcher, window test driver) and run with the environment the
# launcher sets up. Window tests share script/test's one display, where a
# popup menu's pointer grab fails while another program holds one, so they
# run one at a time. The sanitizer build suppresses the toolkit's one-time
# allocations in the leak report, and loads no GIO module: a module scanned
# at the toolkit's start stays allocated by design, and its stack, cut short
# in libraries without frame pointers, matches no suppression.
function(qv_gui_test name)
  cmake_parse_arguments(ARG "" "" "SOURCES;LIBS;LABELS;ENVIRONMENT" ${ARGN})
  set(environment GDK_BACKEND=x11 NO_AT_BRIDGE=1 QUORVEL_SCREENSHOT_DIR=${PROJECT_BINARY_DIR}/screenshots)
  if(QV_SANITIZE)
    file(MAKE_DIRECTORY ${PROJECT_BINARY_DIR}/no-gio-modules)
    list(APPEND environment LSAN_OPTIONS=suppressions=${PROJECT_SOURCE_DIR}/testsupport/lsan-toolkit.supp
         GIO_MODULE_DIR=${PROJECT_BINARY_DIR}/no-gio-modules)
  endif()
  qv_test(${name} SOURCES ${ARG_SOURCES} LIBS ${ARG_LIBS} qvtestsupport
          LABELS gui ${ARG_LABELS} ENVIRONMENT ${environment} ${ARG_ENVIRONMENT})
  if(TARGET ${name})
    set_tests_properties(${name} PROPERTIES RESOURCE_LOCK qv_display)
  endif()
endfunction()

# qv_fuzz(<name> SOURCES ... [LIBS ...])
# A libFuzzer target, run by CTest (label "fuzz") for a fixed time from its
# seeds in <folder>/tests/corpus/<name>/ (declare it from the tests folder). New inputs go to a scratch folder in the build.
# Every target is built with its sanitizer defaults, testsupport/QvFuzzOptions.cc;
# the target fuzz_targets builds them all.
set(QV_FUZZ_SECONDS 20 CACHE STRING "Seconds each fuzz target runs under CTest")
function(qv_fuzz name)
  if(NOT QV_FUZZ)
    return()
  endif()
  cmake_parse_arguments(ARG "" "" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${ARG_SOURCES} ${PROJECT_SOURCE_DIR}/testsupport/QvFuzzOptions.cc)
  target_compile_options(${name} PRIVATE ${QV_WARNING_FLAGS})
  target_link_libraries(${name} PRIVATE ${ARG_LIBS})
  target_link_options(${name} PRIVATE -fsanitize=fuzzer)
  if(NOT TARGET fuzz_targets)
    add_custom_target(fuzz_targets)
  endif()
  add_dependencies(fuzz_targets ${name})
  set(work ${CMAKE_CURRENT_BINARY_DIR}/fuzz-work/${name})
  file(MAKE_DIRECTORY ${work})
  add_test(NAME ${name}
           COMMAND ${name} -max_total_time=${QV_FUZZ_SECONDS} -artifact_prefix=${work}/
                   ${work} ${CMAKE_CURRENT_SOURCE_DIR}/corpus/${name})
  set_tests_properties(${name} PROPERTIES LABELS fuzz TIMEOUT ${QV_TEST_TIMEOUT})
endfunction()
