# TesselLive across 1.21 either way with the floor unit's patch banks
# (tools/gen_tone_memory.py): the patches rewritten for the new layout and
# bank (7F 01) copied into (00 01), the checker working every patch out
# itself; a lost patch answer and one failing its checksum are requested
# again; a stored patch bit flipped after its acknowledgement fails the check.
foreach(carry IN ITEMS "up;1.20;1.21;intact" "down;1.21;1.20;intact" "dropped_patch;1.20;1.21;dropped-patch"
                       "bad_checksum;1.21;1.20;bad-checksum" "flip;1.20;1.21;flip")
  list(GET carry 0 case)
  list(GET carry 1 from)
  list(GET carry 2 to)
  list(GET carry 3 patch_case)
  set(check_fails)
  if(case STREQUAL "flip")
    set(check_fails CHECK_FAILS)
  endif()
  flash_e2e_chain(tessellive carry_${case} DEVICE_ID 0x140000 RESULT 0x00000000 ${check_fails}
                  GENERATOR gen_tone_memory.py
                  GENERATE --device-version ${from} --file-version ${to} --patch-case ${patch_case})
endforeach()
# The carry-over cut short: the device unplugged after the 60th patch it
# acknowledged, (00 00) 59, or rebooting on the 60th, which it never
# acknowledges (the walk's later banks reach it once it is back). The run
# fails with the failure of its link or its time-out; the device plugged in
# again answers with the new version, so the second run updates it without a
# carry-over, and the checker names the patches the first run carried over.
foreach(cut IN ITEMS "unplug;0x800090[0-9A-F][0-9A-F];(00 00) 0-59"
                     "reboot;0x8000900C;(00 00) 0-58, (7F 00) 0-127, (7F 7F) 0")
  list(GET cut 0 case)
  list(GET cut 1 result)
  list(GET cut 2 carried)
  flash_e2e_chain(tessellive carry_${case} DEVICE_ID 0x140000 RESULT "${result}" BLOCKS 2 INCOMPLETE
                  REPLUG "0x140000 in normal operation" CARRIED_OVER "${carried}"
                  GENERATOR gen_tone_memory.py
                  GENERATE --device-version 1.20 --file-version 1.21 --patch-case ${case})
endforeach()
# An update across 1.21 cut short in the code block (the ports vanish after
# the 12th message) leaves the unit in boot code; the next run finishes it
# from there. With the data folder the first run recorded the version it
# started from, so the second carries every patch over as the uninterrupted
# update would, and removes the record; without one it cannot tell and says
# so.
string(REPLACE "--options \"\${4:-0}\"" "--options \"\${4:-0}\" \${5:+--data-folder \"$5\"}" flash_e2e_record_run
       "${flash_e2e_run}")
foreach(record IN ITEMS "recorded;data" "unrecorded;")
  list(GET record 0 case)
  list(GET record 1 data)
  set(name tessellive_carry_boot_${case})
  set(folder ${flash_e2e_fixtures}/${name})
  if(data)
    set(data_folder ${folder}/${data})
    set(replug_check AGAIN_TRACE "The interrupted update started from version 0x01200000.")
  else()
    set(data_folder)
    set(replug_check AGAIN_TRACE "patch carry-over unknown: the patches may need restoring from a saved bundle"
        AGAIN_CHECK_ARGS --carry-over partial AGAIN_CHECK_OUTPUT "(^|\n)patches carried over: none\nintact\n$")
  endif()
  e2e_chain(flash_e2e ${name} RESULT "0x800090[0-9A-F][0-9A-F]" INCOMPLETE
            AGAIN replug AGAIN_FIXTURE replugged ${replug_check}
            AGAIN_SUMMARY "\ndevice: 0x140000 in boot code\nblocks at 100%: 2\ntimeout retries: [0-9]+"
            GENERATE sh -c "rm -rf \"$0\" && exec \"$@\"" "${folder}/data" ${Python3_EXECUTABLE}
                     ${PROJECT_SOURCE_DIR}/tools/gen_tone_memory.py --engine tessellive --out ${folder}
                     --device-version 1.20 --file-version 1.21 --case unplug
            RUN sh -c "test -z \"$5\" || mkdir -p \"$5\" || exit 1\n${flash_e2e_record_run}" ${qv_flash_update_run}
                ${folder}/image.flash 0x140000
            RUN_ARGS 0 "${data_folder}"
            SUMMARY "\ndevice: 0x[0-9A-F]+ in [a-z ]+\nblocks at 100%: 1\ntimeout retries: [0-9]+")
endforeach()
# The finished update leaves no record behind.
add_test(NAME flash_e2e_no_record_tessellive_carry_boot_recorded
         COMMAND sh -c "test -d \"$0\" && test -z \"$(ls -A \"$0\")\"" ${flash_e2e_fixtures}/tessellive_carry_boot_recorded/data)
set_tests_properties(flash_e2e_no_record_tessellive_carry_boot_recorded PROPERTIES
  FIXTURES_REQUIRED flash_e2e_tessellive_carry_boot_recorded_replugged TIMEOUT 60)
# An image made for a Tessel IV: refused before anything is written, the
# patches left as they were though the versions cross 1.21.
flash_e2e_chain(tessellive carry_wrong_image DEVICE_ID 0x140000 RESULT 0x80007203 BLOCKS 0
                GENERATOR gen_tone_memory.py
                GENERATE --device-version 1.20 --file-version 1.21 --patch-case wrong-image)
