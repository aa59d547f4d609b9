# The server-assisted USB update: tools/gen_stelko_fixture.py writes the
# secure element's store, the image, the Tolvex stand-in's settings and the
# world with the case's fault; run_with_tolvex.py starts the stand-in
# (sim/server/origin.py --tolvex) and runs the runner against it with
# --server-firmware RELEASE; the checker compares the store the device
# wrote in place with the truth. The summary counts the access progress
# lines and the verified writes written again.
# The network object asks GLib for the system's proxy, so the runner gets
# the ThreadSanitizer options of the suites that run GLib.
set(tolvex_e2e_time_scale 0.1)
set(tolvex_e2e_environment
  "${qv_flash_update_environment};QUORVEL_TIME_SCALE=${tolvex_e2e_time_scale};SSL_CERT_FILE=${QV_TEST_CERTS_DIR}/ca.pem"
  ${QV_GTK_TSAN_OPTIONS})
set(tolvex_e2e_no_proxy
  "http_proxy=unset:;https_proxy=unset:;HTTP_PROXY=unset:;HTTPS_PROXY=unset:;all_proxy=unset:;ALL_PROXY=unset:;no_proxy=unset:;NO_PROXY=unset:")

# tolvex_e2e_chain(<name> RESULT <regex> [CASE <fixture case>] [RELEASE <version>] [REPORTS <regex>]
#                  [RETRIES <regex>] [INCOMPLETE] [CHECK_FAILS] [AGAIN] [CONTROL <line>...])
# CASE is the generator's (default intact), RELEASE the one asked for
# (default 1.10, the one the server has), CONTROL the stand-in's control
# lines before the first run. REPORTS matches the count of access
# progress lines (default any), RETRIES that of verified writes written
# again (default 0). INCOMPLETE, CHECK_FAILS and AGAIN as for the USB chains.
function(tolvex_e2e_chain name)
  cmake_parse_arguments(ARG "INCOMPLETE;CHECK_FAILS;AGAIN" "RESULT;CASE;RELEASE;REPORTS;RETRIES" "CONTROL" ${ARGN})
  foreach(default "CASE intact" "RELEASE 1.10" "REPORTS [0-9]+" "RETRIES 0")
    string(REPLACE " " ";" default ${default})
    list(GET default 0 key)
    if(NOT DEFINED ARG_${key})
      list(GET default 1 ARG_${key})
    endif()
  endforeach()
  set(folder ${flash_e2e_fixtures}/tolvex_${name})
  set(status 1)
  if(ARG_RESULT STREQUAL "0x00000000")
    set(status 0)
  endif()
  set(run ${Python3_EXECUTABLE} ${CMAKE_CURRENT_SOURCE_DIR}/run_with_tolvex.py --fixture ${folder}
          --certs ${QV_TEST_CERTS_DIR})
  set(runner -- ${qv_flash_update_run} --server-firmware ${ARG_RELEASE} --usb 4650)
  add_test(NAME tolvex_e2e_fixture_${name}
           COMMAND ${Python3_EXECUTABLE} ${PROJECT_SOURCE_DIR}/tools/gen_stelko_fixture.py --out ${folder}
                   --case ${ARG_CASE})
  set_tests_properties(tolvex_e2e_fixture_${name} PROPERTIES FIXTURES_SETUP tolvex_e2e_${name}_fixture TIMEOUT 60)
  set(controls)
  foreach(line IN LISTS ARG_CONTROL)
    list(APPEND controls --control ${line})
  endforeach()
  add_test(NAME tolvex_e2e_update_${name} COMMAND ${run} --log ${folder}/run.log ${controls} ${runner})
  set_tests_properties(tolvex_e2e_update_${name} PROPERTIES
    FIXTURES_REQUIRED "test_certs;tolvex_e2e_${name}_fixture" FIXTURES_SETUP tolvex_e2e_${name}_dump
    LABELS threaded TIMEOUT 120 ENVIRONMENT "${tolvex_e2e_environment};QUORVEL_SIM=${folder}/scenario.xml"
    ENVIRONMENT_MODIFICATION "${tolvex_e2e_no_proxy}"
    PASS_REGULAR_EXPRESSION
      "\naccess reports: ${ARG_REPORTS}\nverify retries: ${ARG_RETRIES}\nresult: ${ARG_RESULT}\nexit ${status}\n$")
  set(expect)
  if(ARG_INCOMPLETE)
    set(expect --expect incomplete)
  endif()
  add_test(NAME tolvex_e2e_check_${name}
           COMMAND ${Python3_EXECUTABLE} ${PROJECT_SOURCE_DIR}/tools/check_fw_dump.py ${folder} ${folder}/dump ${expect})
  set_tests_properties(tolvex_e2e_check_${name} PROPERTIES FIXTURES_REQUIRED tolvex_e2e_${name}_dump TIMEOUT 60)
  if(ARG_CHECK_FAILS)
    set_tests_properties(tolvex_e2e_check_${name} PROPERTIES WILL_FAIL TRUE)
  endif()
  if(ARG_AGAIN)
    add_test(NAME tolvex_e2e_again_${name}
             COMMAND ${run} --log ${folder}/again.log --copy ${folder}/dump/store.bin ${folder}/dump-again/store.bin
                     -- ${qv_flash_update_run} --server-firmware 1.10 --usb 4650)
    # After the first run's check, which reads the store the second run starts from.
    set_tests_properties(tolvex_e2e_again_${name} PROPERTIES
      FIXTURES_REQUIRED "test_certs;tolvex_e2e_${name}_dump" FIXTURES_SETUP tolvex_e2e_${name}_again
      DEPENDS tolvex_e2e_check_${name} LABELS threaded TIMEOUT 120
      ENVIRONMENT "${tolvex_e2e_environment};QUORVEL_SIM=${folder}/scenario-again.xml"
      ENVIRONMENT_MODIFICATION "${tolvex_e2e_no_proxy}"
      PASS_REGULAR_EXPRESSION "\nresult: 0x00000000\nexit 0\n$")
    add_test(NAME tolvex_e2e_check_again_${name}
             COMMAND ${Python3_EXECUTABLE} ${PROJECT_SOURCE_DIR}/tools/check_fw_dump.py ${folder} ${folder}/dump-again)
    set_tests_properties(tolvex_e2e_check_again_${name} PROPERTIES FIXTURES_REQUIRED tolvex_e2e_${name}_again
                         TIMEOUT 60)
  endif()
endfunction()

tolvex_e2e_chain(intact RESULT 0x00000000)
# A read-back of a verified write answers a bit flipped: the block is
# written again, the update goes on.
tolvex_e2e_chain(corrupt_read RESULT 0x00000000 CASE corrupt-read RETRIES [1-9][0-9]*)
# The answer to the firmware query is never sent, the connection closed:
# the session sends the query again and the update goes on.
tolvex_e2e_chain(dropped_answer RESULT 0x00000000
                 CONTROL [=[{"cmd": "fault", "fault": "close-before", "tags": ["TNDR", "GTFW"]}]=])
# The device restarts, or leaves, mid-transfer: the session's device error;
# once it is back, a second run writes the whole image.
tolvex_e2e_chain(reboot RESULT "0x8000300[89]" CASE reboot INCOMPLETE AGAIN)
tolvex_e2e_chain(unplug RESULT "0x8000300[89]" CASE unplug INCOMPLETE AGAIN)
# A release the server does not have: its "firmware not found", no access.
tolvex_e2e_chain(wrong_release RESULT 0x8000301C RELEASE 1.20 REPORTS 0 INCOMPLETE)
# A stored bit flips after the device took it: the update reports success.
tolvex_e2e_chain(flip RESULT 0x00000000 CASE flip CHECK_FAILS)
# No server listens at the URL: the authentication's network error, the
# device's store as it was.
set(folder ${flash_e2e_fixtures}/tolvex_no_server)
add_test(NAME tolvex_e2e_update_no_server
         COMMAND sh -c "\"$0\" \"$2\" --out \"$3\" --case intact && mkdir -p -m 700 \"$3/runtime\" || exit 2
XDG_RUNTIME_DIR=\"$3/runtime\" \"$1\" --server-firmware 1.10 --usb 4650 --tolvex \"$4\" 2>&1
echo \"exit $?\"\ncmp -s \"$3/store.bin\" \"$3/dump/store.bin\" && echo 'store as it was'"
                 ${Python3_EXECUTABLE} ${qv_flash_update_run} ${PROJECT_SOURCE_DIR}/tools/gen_stelko_fixture.py
                 ${folder} tolvexs://127.0.0.1:1/tolvex/)
set_tests_properties(tolvex_e2e_update_no_server PROPERTIES
  LABELS threaded TIMEOUT 120 ENVIRONMENT "${tolvex_e2e_environment};QUORVEL_SIM=${folder}/scenario.xml"
  ENVIRONMENT_MODIFICATION "${tolvex_e2e_no_proxy}"
  PASS_REGULAR_EXPRESSION "\nresult 0x80002[0-9A-F][0-9A-F][0-9A-F]\nexit 1\nstore as it was\n$")
