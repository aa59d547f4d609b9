# The USB firmware engines: the PL49 keyboard interface (three phases, the
# device power-cycled between them), the floor unit and the Lyrant USB
# interface. Each chain generates the device's store, its flash file and
# the world (tools/gen_usb_fixture.py), updates the device through --usb
# PRODUCT, and hands the store the device wrote in place to the checker. The
# summary counts the phases run besides the result and the exit status.
set(usb_e2e_run
  "log=\"$1\"\nshift\n\"$0\" \"$@\" >\"$log\" 2>&1\ncode=$?\ncat \"$log\"
echo \"phases: $(($(grep -c '^next phase$' \"$log\") + 1))\"
echo \"result: $(sed -n 's/^result //p' \"$log\")\"\necho \"exit $code\"")
# The second run starts from the store the first one left.
set(usb_e2e_again_run "cp \"$1\" \"$2\"\nshift 2\n${usb_e2e_run}")
set(usb_e2e_pl49_args --device-id 0x80004 --usb 4143)
set(usb_e2e_floor_args --usb 5057)
set(usb_e2e_lyrant_args --usb 534D)
set(usb_e2e_pl49_phases 3)
# The device scale of the suites: the secure element's waits and the
# devices' restarts last a tenth, which a loaded machine keeps within.
set(usb_e2e_time_scale 0.1)
set(usb_e2e_floor_phases 1)
set(usb_e2e_lyrant_phases 1)

# usb_e2e_chain(<engine> <case> RESULT <regex> [INCOMPLETE] [CHECK_FAILS] [AGAIN])
# RESULT matches the run's result; a run that succeeds exits 0 after all its
# phases. INCOMPLETE: the checker must find the store without the new
# firmware; CHECK_FAILS: it must fail an update that reported success.
# AGAIN: a second run in the world without faults, from the store the first
# left, must succeed and leave the store intact.
function(usb_e2e_chain engine case)
  cmake_parse_arguments(ARG "AGAIN" "RESULT" "" ${ARGN})
  string(REPLACE "-" "_" case_name ${case})
  set(name ${engine}_${case_name})
  set(folder ${flash_e2e_fixtures}/usb_${name})
  set(phases "[0-9]+")
  if(ARG_RESULT STREQUAL "0x00000000")
    set(phases ${usb_e2e_${engine}_phases})
  endif()
  set(again)
  if(ARG_AGAIN)
    # The second run starts from the store the first one left.
    set(again AGAIN again AFTER_CHECK AGAIN_SUMMARY "\nphases: ${usb_e2e_${engine}_phases}"
        AGAIN_RUN sh -c "${usb_e2e_again_run}" ${qv_flash_update_run} ${folder}/dump/store.bin
                  ${folder}/dump-again/store.bin)
  endif()
  e2e_chain(usb_e2e ${name} RESULT "${ARG_RESULT}" ${ARG_UNPARSED_ARGUMENTS} ${again} FOLDER ${folder}
            TIME_SCALE ${usb_e2e_time_scale} SUMMARY "\nphases: ${phases}"
            GENERATE ${Python3_EXECUTABLE} ${PROJECT_SOURCE_DIR}/tools/gen_usb_fixture.py --engine ${engine}
                     --out ${folder} --case ${case}
            RUN sh -c "${usb_e2e_run}" ${qv_flash_update_run}
            RUN_ARGS --file ${folder}/image.flash ${usb_e2e_${engine}_args})
endfunction()

set(another_device "0x80007203")
foreach(engine pl49 floor lyrant)
  usb_e2e_chain(${engine} intact RESULT 0x00000000)
  # The device leaves, or restarts, after the middle block: a failure of the
  # device facility; the next run, once it is back, writes the whole firmware.
  usb_e2e_chain(${engine} unplug RESULT "0x80007[0-9A-F]+" INCOMPLETE AGAIN)
  usb_e2e_chain(${engine} reboot RESULT "0x80007[0-9A-F]+" INCOMPLETE AGAIN)
  # A file for another device: refused at the start, nothing written.
  usb_e2e_chain(${engine} wrong-image RESULT ${another_device})
  # A stored bit flips after the device took it.
  usb_e2e_chain(${engine} flip RESULT 0x00000000 CHECK_FAILS)
endforeach()
# One block refused once: the secure element's write goes again. The USB
# interface ends its update on a chunk it could not write (0x80007104, as its
# register writes fail); the next run is intact.
usb_e2e_chain(pl49 refused RESULT 0x00000000)
usb_e2e_chain(floor refused RESULT 0x00000000)
usb_e2e_chain(lyrant refused RESULT 0x80007104 INCOMPLETE AGAIN)
# The floor unit's read-back answers one bit flipped: the verified write
# writes the piece again.
usb_e2e_chain(floor corrupt-read RESULT 0x00000000)
# A block arrives with a bit flipped: the PL49's checksum differs at the
# verify, the USB interface reports a checksum error; a second run is intact.
usb_e2e_chain(pl49 corrupt RESULT 0x8000720E INCOMPLETE AGAIN)
usb_e2e_chain(lyrant corrupt RESULT 0x8000720E INCOMPLETE AGAIN)
add_test(NAME test_gen_usb_fixture COMMAND ${Python3_EXECUTABLE} ${PROJECT_SOURCE_DIR}/tools/tests/test_gen_usb_fixture.py)
set_tests_properties(test_gen_usb_fixture PROPERTIES TIMEOUT 60)
