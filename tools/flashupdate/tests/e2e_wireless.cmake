# The wireless units: tools/gen_wireless_fixture.py writes one unit's update
# file, its world (the pass-thru with the "wl-r63" or "arclink-r19" model and
# the case's fault switches), the program's built-in images and the truth;
# qv_flash_update updates the unit through the pass-thru (--usb); the checker
# holds the unit's memories against the truth. Their 2 s erase wait lasts a
# tenth of a second and a 5 s read time-out a quarter.
set(wireless_e2e_run
  "\"$0\" --file \"$1\" --device-id \"$2\" --usb \"$3\" --resources \"$4/resources\" --restore \"$4/R63Restore.wuf\" --options \"$6\" >\"$5\" 2>&1\ncode=$?
cat \"$5\"\necho \"result: $(sed -n 's/^result //p' \"$5\")\"\necho \"exit $code\"")

# wireless_e2e_chain(<case> DEVICE_ID <id> RESULT <regex> [OPTIONS <hex>] [INCOMPLETE] [CHECK_FAILS] [AGAIN]
#                    [UNTOUCHED] [GENERATE <generator args>])
# INCOMPLETE: the checker must find the unit's memories not as the truth;
# CHECK_FAILS: it must fail a run that reported success; UNTOUCHED: the unit
# must have written nothing at all. AGAIN: a second run on the same unit
# without the faults must succeed and leave it intact.
function(wireless_e2e_chain case)
  cmake_parse_arguments(ARG "AGAIN" "DEVICE_ID;OPTIONS" "GENERATE" ${ARGN})
  if(NOT ARG_OPTIONS)
    set(ARG_OPTIONS 0)
  endif()
  set(name wireless_${case})
  set(folder ${flash_e2e_fixtures}/${name})
  set(product 01A0)
  if((ARG_DEVICE_ID GREATER_EQUAL 0x190016 AND ARG_DEVICE_ID LESS_EQUAL 0x19001A) OR ARG_DEVICE_ID EQUAL 0x19001D)
    set(product 01B4)
  endif()
  set(again)
  if(ARG_AGAIN)
    set(again AGAIN again)
  endif()
  e2e_chain(flash_e2e ${name} ${ARG_UNPARSED_ARGUMENTS} ${again}
            GENERATE ${Python3_EXECUTABLE} ${PROJECT_SOURCE_DIR}/tools/gen_wireless_fixture.py --unit ${ARG_DEVICE_ID}
                     --out ${folder} ${ARG_GENERATE}
            RUN sh -c "${wireless_e2e_run}" ${qv_flash_update_run} ${folder}/image.wuf ${ARG_DEVICE_ID} ${product}
                ${folder}
            RUN_ARGS ${ARG_OPTIONS})
endfunction()

# A receiver with its FPGA (the loader, both passes, the reinitialise, its
# MCU), the controller with its own loader and FPGA, a second-generation unit
# with its logic part and MCU, and the link unit's logic part.
set(wireless_receiver 0x190004)
set(wireless_controller 0x190014)
set(wireless_r19 0x190016)
set(wireless_link 0x19001D)
set(wireless_receiver_image --fpga-bytes 3000)
set(wireless_controller_image --mcu-bytes 2780 --fpga-bytes 2100)
set(wireless_r19_image --mcu-bytes 2900 --logic-bytes 100,33)
wireless_e2e_chain(receiver DEVICE_ID ${wireless_receiver} RESULT 0x00000000 GENERATE ${wireless_receiver_image})
wireless_e2e_chain(controller DEVICE_ID ${wireless_controller} RESULT 0x00000000
                   GENERATE ${wireless_controller_image})
wireless_e2e_chain(r19 DEVICE_ID ${wireless_r19} RESULT 0x00000000 GENERATE ${wireless_r19_image})
wireless_e2e_chain(link DEVICE_ID ${wireless_link} RESULT 0x00000000 GENERATE --logic-bytes 100,33)
# A dropped answer to a piece: the piece goes again. (A poll whose answer is
# lost ends the update, as a failed send does.)
wireless_e2e_chain(receiver_drop DEVICE_ID ${wireless_receiver} RESULT 0x00000000
                   GENERATE ${wireless_receiver_image} --fault wl-drop-answer:60)
wireless_e2e_chain(controller_drop DEVICE_ID ${wireless_controller} RESULT 0x00000000
                   GENERATE ${wireless_controller_image} --fault wl-drop-answer:92)
# An FPGA block byte corrupted on the link: the unit rejects the block, the
# update fails, and a second run ends intact.
wireless_e2e_chain(receiver_corrupt DEVICE_ID ${wireless_receiver} RESULT 0x80007200 INCOMPLETE AGAIN
                   GENERATE ${wireless_receiver_image} --fault wl-corrupt-fpga:2)
# One answer byte of an MCU piece corrupted: the page goes again from its poll.
wireless_e2e_chain(r19_corrupt DEVICE_ID ${wireless_r19} RESULT 0x00000000
                   GENERATE ${wireless_r19_image} --fault r19-corrupt-answer:40)
# The pass-thru leaves the bus on the receiver's 10th MCU page, or reboots
# there: the piece goes unanswered and every send of it again fails, fifty
# times (0x80007103), and a second run once it is back ends intact.
wireless_e2e_chain(receiver_unplug DEVICE_ID ${wireless_receiver} RESULT 0x80007103 INCOMPLETE AGAIN
                   GENERATE --fault wl-unplug-after:10)
wireless_e2e_chain(receiver_reboot DEVICE_ID ${wireless_receiver} RESULT 0x80007103 INCOMPLETE AGAIN
                   GENERATE --fault wl-reboot-after:10)
# A second-generation unit leaves the bus as it takes a page, or reboots
# there, and that page goes unanswered: on its 5th MCU page (after the 10
# pages of its logic part), every attempt at the page fails (0x80000000: the
# MCU pages incomplete); the link unit on its 4th logic page, the page's
# last try failing as its report cannot be sent (0x80007104). A second run
# once it is back ends intact.
foreach(kind unplug reboot)
  wireless_e2e_chain(r19_${kind} DEVICE_ID ${wireless_r19} RESULT 0x80000000 INCOMPLETE AGAIN
                     GENERATE ${wireless_r19_image} --fault r19-${kind}-after:15)
  wireless_e2e_chain(link_${kind} DEVICE_ID ${wireless_link} RESULT 0x80007104 INCOMPLETE AGAIN
                     GENERATE --logic-bytes 100,33 --fault r19-${kind}-after:4)
endforeach()
# The wrong image: its CRC does not match, and nothing is programmed.
foreach(unit receiver r19)
  wireless_e2e_chain(${unit}_wrong_image DEVICE_ID ${wireless_${unit}} RESULT 0x80001019 INCOMPLETE UNTOUCHED
                     GENERATE ${wireless_${unit}_image} --wrong-image)
endforeach()
# A byte stored wrong though the unit took its page: the update succeeds and
# the checker finds it.
wireless_e2e_chain(receiver_flip DEVICE_ID ${wireless_receiver} RESULT 0x00000000 CHECK_FAILS
                   GENERATE --fault wl-flip-stored:2)
wireless_e2e_chain(r19_flip DEVICE_ID ${wireless_r19} RESULT 0x00000000 CHECK_FAILS
                   GENERATE ${wireless_r19_image} --fault r19-flip-stored:2)
# Behind the receiver's controller: a transmitter's update through the radio
# link ends with the automatic restore, and the controller's restore programs
# the controller in the receivers' pass-thru mode: the controller ends running
# the restore image, the transmitter holds its own.
wireless_e2e_chain(transmitter_restore DEVICE_ID 0x190003 RESULT 0x00000000 GENERATE --controller-mode 3)
wireless_e2e_chain(controller_restore DEVICE_ID ${wireless_controller} RESULT 0x00000000 OPTIONS 20000
                   GENERATE --controller-mode 2)
# The automatic restore fails (no restore file to restore from): the
# transmitter is programmed, but the run fails with its own code, and the
# controller is left in the pass-thru mode.
wireless_e2e_chain(transmitter_not_restored DEVICE_ID 0x190003 RESULT 0x80007219 INCOMPLETE
                   GENERATE --controller-mode 3 --no-restore-file)
# The wireless fixture generator and the units' checks on hand-changed dumps.
add_test(NAME test_wireless_fixtures COMMAND ${Python3_EXECUTABLE} ${PROJECT_SOURCE_DIR}/tools/tests/test_wireless_fixtures.py)
set_tests_properties(test_wireless_fixtures PROPERTIES TIMEOUT 120)
