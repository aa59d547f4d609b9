# A ZR device's tones through bundle files, without code: saved from one
# simulated device (--save-bundle), then loaded into a second of the same id
# and version (--load-bundle). The second ends with the first's tones in every
# place of its layout and its own elsewhere (check_zr_tones.py).
set(zr_tones ${flash_e2e_fixtures}/zr_tones)
set(zr_tones_run "\"$0\" --device-id 0x30002 --options 80 \"$1\" \"$2\" 2>&1\necho \"exit $?\"")
set(zr_tones_generate ${Python3_EXECUTABLE} ${PROJECT_SOURCE_DIR}/tools/gen_zr_fixture.py)
add_test(NAME flash_e2e_fixture_zr_tones_first COMMAND ${zr_tones_generate} --prefix A --out ${zr_tones}/first)
add_test(NAME flash_e2e_fixture_zr_tones_second COMMAND ${zr_tones_generate} --prefix B --out ${zr_tones}/second)
set_tests_properties(flash_e2e_fixture_zr_tones_first flash_e2e_fixture_zr_tones_second PROPERTIES
  FIXTURES_SETUP flash_e2e_zr_tones_fixture TIMEOUT 60)
add_test(NAME flash_e2e_save_zr_tones
         COMMAND sh -c "${zr_tones_run}" ${qv_flash_update_run} --save-bundle ${zr_tones}/saved.qvb)
set_tests_properties(flash_e2e_save_zr_tones PROPERTIES
  FIXTURES_REQUIRED flash_e2e_zr_tones_fixture FIXTURES_SETUP flash_e2e_zr_tones_saved LABELS threaded TIMEOUT 120
  ENVIRONMENT "${qv_flash_update_environment};QUORVEL_TIME_SCALE=${flash_e2e_time_scale};QUORVEL_SIM=${zr_tones}/first/scenario.xml"
  PASS_REGULAR_EXPRESSION "\nresult 0x00000000\nexit 0\n$")
add_test(NAME flash_e2e_load_zr_tones
         COMMAND sh -c "${zr_tones_run}" ${qv_flash_update_run} --load-bundle ${zr_tones}/saved.qvb)
set_tests_properties(flash_e2e_load_zr_tones PROPERTIES
  FIXTURES_REQUIRED flash_e2e_zr_tones_saved FIXTURES_SETUP flash_e2e_zr_tones_loaded LABELS threaded TIMEOUT 120
  ENVIRONMENT "${qv_flash_update_environment};QUORVEL_TIME_SCALE=${flash_e2e_time_scale};QUORVEL_SIM=${zr_tones}/second/scenario.xml"
  PASS_REGULAR_EXPRESSION "\nresult 0x00000000\nexit 0\n$")
add_test(NAME flash_e2e_check_zr_tones
         COMMAND ${Python3_EXECUTABLE} ${CMAKE_CURRENT_SOURCE_DIR}/check_zr_tones.py ${zr_tones}/first/tones.bin
                 ${zr_tones}/second/tones.bin ${zr_tones}/second/dump/tones.bin)
set_tests_properties(flash_e2e_check_zr_tones PROPERTIES FIXTURES_REQUIRED flash_e2e_zr_tones_loaded TIMEOUT 60)

# Files that cannot be loaded, in a ZR device's world: the runner names the
# step, the path where it has one and the code's text, and a bundle's failure
# carries its cause, which tells a missing path from a damaged file. Each
# case: name, arguments, the output's last lines.
add_test(NAME flash_e2e_fixture_zr_refused COMMAND ${zr_tones_generate} --prefix C --out ${zr_tones}/refused)
set_tests_properties(flash_e2e_fixture_zr_refused PROPERTIES FIXTURES_SETUP flash_e2e_zr_refused_fixture TIMEOUT 60)
set(not_a_file_of_its_kind ${CMAKE_CURRENT_SOURCE_DIR}/check_zr_tones.py)
set(bundle_failed "qv_flash_update: the update failed: \\(Code 8000720B\\) Failed to load patches from external file. Cause: ")
foreach(case
    "missing_flash_file|--file;${zr_tones}/no-such.flash|loading the flash file [^\n]*/no-such.flash failed: \\(Code 80001000\\) File not found.\nresult 0x80001000"
    "damaged_flash_file|--file;${not_a_file_of_its_kind}|loading the flash file [^\n]*/check_zr_tones.py failed: \\(Code 80001019\\) Unrecognized file type.\nresult 0x80001019"
    "missing_bundle|--options;80;--load-bundle;${zr_tones}/no-such.qvb|Patch bundle file could not be loaded: 0x80001000\n${bundle_failed}\\(Code 80001000\\) File not found.\nresult 0x8000720B"
    "damaged_bundle|--options;80;--load-bundle;${not_a_file_of_its_kind}|Patch bundle file could not be loaded: 0x80001019\n${bundle_failed}\\(Code 80001019\\) Unrecognized file type.\nresult 0x8000720B")
  string(REPLACE "|" ";" fields "${case}")
  list(GET fields 0 name)
  list(GET fields -1 expected)
  list(REMOVE_AT fields 0 -1)
  add_test(NAME flash_e2e_refused_zr_${name}
           COMMAND sh -c "\"$0\" --device-id 0x30002 \"$@\" 2>&1; echo \"exit $?\"" ${qv_flash_update_run} ${fields})
  set_tests_properties(flash_e2e_refused_zr_${name} PROPERTIES
    FIXTURES_REQUIRED flash_e2e_zr_refused_fixture RESOURCE_LOCK flash_e2e_zr_refused LABELS threaded TIMEOUT 120
    ENVIRONMENT "${qv_flash_update_environment};QUORVEL_TIME_SCALE=${flash_e2e_time_scale};QUORVEL_SIM=${zr_tones}/refused/scenario.xml"
    PASS_REGULAR_EXPRESSION "${expected}\nexit 1\n$")
endforeach()

# A bundle with tones it cannot read, loaded into a ZR device: it is refused
# before any tone is sent, naming the first such tone, and the device keeps
# every tone it had. Each case: name, the banks whose tones cannot be read
# (one bank: the others would load in part; every bank: nothing would load),
# the first tone named as "<slot> in bank <bank>".
foreach(case "one_bank|1|0 in bank 1" "every_bank|0;1;2|0 in bank 0")
  string(REPLACE "|" ";" fields "${case}")
  list(GET fields 0 name)
  list(GET fields -1 first)
  list(REMOVE_AT fields 0 -1)
  set(folder ${zr_tones}/damaged_${name})
  add_test(NAME flash_e2e_fixture_zr_damaged_${name}_world COMMAND ${zr_tones_generate} --prefix D --out ${folder})
  add_test(NAME flash_e2e_fixture_zr_damaged_${name}_bundle
           COMMAND ${Python3_EXECUTABLE} ${CMAKE_CURRENT_SOURCE_DIR}/damage_zr_bundle.py ${zr_tones}/saved.qvb
                   ${folder}/damaged.qvb ${fields})
  set_tests_properties(flash_e2e_fixture_zr_damaged_${name}_bundle PROPERTIES
    FIXTURES_REQUIRED "flash_e2e_zr_tones_saved;flash_e2e_zr_damaged_${name}_world")
  set_tests_properties(flash_e2e_fixture_zr_damaged_${name}_world PROPERTIES
    FIXTURES_SETUP flash_e2e_zr_damaged_${name}_world TIMEOUT 60)
  set_tests_properties(flash_e2e_fixture_zr_damaged_${name}_bundle PROPERTIES
    FIXTURES_SETUP flash_e2e_zr_damaged_${name}_fixture TIMEOUT 60)
  add_test(NAME flash_e2e_load_zr_damaged_${name}
           COMMAND sh -c "rm -rf \"$2/dump\"
\"$0\" --device-id 0x30002 --options 80 --load-bundle \"$1\" 2>&1; echo \"exit $?\"
cmp -s \"$2/tones.bin\" \"$2/dump/tones.bin\" && echo \"tones kept\""
                   ${qv_flash_update_run} ${folder}/damaged.qvb ${folder})
  set_tests_properties(flash_e2e_load_zr_damaged_${name} PROPERTIES
    FIXTURES_REQUIRED "flash_e2e_zr_damaged_${name}_world;flash_e2e_zr_damaged_${name}_fixture" LABELS threaded
    TIMEOUT 120
    ENVIRONMENT "${qv_flash_update_environment};QUORVEL_TIME_SCALE=${flash_e2e_time_scale};QUORVEL_SIM=${folder}/scenario.xml"
    PASS_REGULAR_EXPRESSION "\nPatch ${first} of the bundle cannot be read\nPatch bundle file could not be loaded: 0x80001019\n${bundle_failed}\\(Code 80001019\\) Unrecognized file type.\nresult 0x8000720B\nexit 1\ntones kept\n$")
endforeach()

# Mini KEL images refused before anything is sent, each with its reason and
# the code's text: one without a code block, one for another product. Each
# case: name, generator arguments, the output's last lines.
foreach(case
    "no_code|--block;2:512|\nFlash file has no code block\nqv_flash_update: the update failed: \\(Code 80007207\\) Update file is corrupt.\nresult 0x80007207"
    "other_product|--image-product-id;0x150001|\nqv_flash_update: starting the update of device 0x000600 failed: \\(Code 80007203\\) The update file is incompatible with the connected hardware.\nresult 0x80007203")
  string(REPLACE "|" ";" fields "${case}")
  list(GET fields 0 name)
  list(GET fields -1 expected)
  list(REMOVE_AT fields 0 -1)
  set(folder ${flash_e2e_fixtures}/minikel_refused_${name})
  add_test(NAME flash_e2e_fixture_minikel_refused_${name}
           COMMAND ${Python3_EXECUTABLE} ${PROJECT_SOURCE_DIR}/tools/gen_midi_fixture.py --engine minikel ${fields}
                   --out ${folder})
  set_tests_properties(flash_e2e_fixture_minikel_refused_${name} PROPERTIES
    FIXTURES_SETUP flash_e2e_minikel_refused_${name}_fixture TIMEOUT 60)
  add_test(NAME flash_e2e_update_minikel_refused_${name}
           COMMAND sh -c "\"$0\" --file \"$1\" --device-id 0x600 2>&1; echo \"exit $?\""
                   ${qv_flash_update_run} ${folder}/image.flash)
  set_tests_properties(flash_e2e_update_minikel_refused_${name} PROPERTIES
    FIXTURES_REQUIRED flash_e2e_minikel_refused_${name}_fixture LABELS threaded TIMEOUT 120
    ENVIRONMENT "${qv_flash_update_environment};QUORVEL_TIME_SCALE=${flash_e2e_time_scale};QUORVEL_SIM=${folder}/scenario.xml"
    PASS_REGULAR_EXPRESSION "${expected}\nexit 1\n$")
endforeach()

# A device of the family that keeps no tones in bundles (a Twinarc): the
# bundle options are refused once it is detected, and no bundle is written,
# where the run would otherwise succeed and do nothing with them.
add_test(NAME flash_e2e_fixture_zr_no_bundles
         COMMAND ${zr_tones_generate} --device-id 0x30001 --out ${zr_tones}/no-bundles)
set_tests_properties(flash_e2e_fixture_zr_no_bundles PROPERTIES FIXTURES_SETUP flash_e2e_zr_no_bundles_fixture
                     TIMEOUT 60)
set(zr_no_bundles_environment
  "${qv_flash_update_environment};QUORVEL_TIME_SCALE=${flash_e2e_time_scale};QUORVEL_SIM=${zr_tones}/no-bundles/scenario.xml")
add_test(NAME flash_e2e_save_zr_no_bundles
         COMMAND sh -c "\"$0\" --device-id 0x30001 --options 80 --save-bundle \"$1\" 2>&1
echo \"exit $?\"\ntest -e \"$1\" || echo \"no bundle written\""
                 ${qv_flash_update_run} ${zr_tones}/no-bundles/saved.qvb)
set_tests_properties(flash_e2e_save_zr_no_bundles PROPERTIES
  FIXTURES_REQUIRED flash_e2e_zr_no_bundles_fixture LABELS threaded TIMEOUT 120
  ENVIRONMENT "${zr_no_bundles_environment}"
  PASS_REGULAR_EXPRESSION "device 0x030001 keeps no tones in bundles\nexit 2\nno bundle written\n$")
add_test(NAME flash_e2e_load_zr_no_bundles
         COMMAND sh -c "\"$0\" --device-id 0x30001 --options 80 --load-bundle \"$1\" 2>&1; echo \"exit $?\""
                 ${qv_flash_update_run} ${zr_tones}/saved.qvb)
set_tests_properties(flash_e2e_load_zr_no_bundles PROPERTIES
  FIXTURES_REQUIRED "flash_e2e_zr_no_bundles_fixture;flash_e2e_zr_tones_saved" LABELS threaded TIMEOUT 120
  ENVIRONMENT "${zr_no_bundles_environment}"
  PASS_REGULAR_EXPRESSION "device 0x030001 keeps no tones in bundles\nexit 2\n$")

# Tones kept onto firmware of another tone layout without saving them (a ZR
# at 1.02, a file of 1.10): they are held in a recovery bundle in the tones
# folder before the tone area is erased. The device is unplugged while its
# tone area is written (data message 400: the two code records take 384),
# and comes back with its factory tones; the failed run names the bundle,
# which loaded into the device gives it back its own tones.
set(zr_recovery ${zr_tones}/recovery)
set(zr_recovery_bundle "${zr_recovery}/tones/Tones kept during update.qvb")
add_test(NAME flash_e2e_fixture_zr_recovery
         COMMAND ${zr_tones_generate} --prefix R --replug-prefix F --image tone-areas --device-version 1.02
                 --file-version 1.10 --case unplug --case-value 400 --out ${zr_recovery})
set_tests_properties(flash_e2e_fixture_zr_recovery PROPERTIES FIXTURES_SETUP flash_e2e_zr_recovery_fixture
                     TIMEOUT 60)
add_test(NAME flash_e2e_update_zr_recovery
         COMMAND sh -c "rm -rf \"$2\" && mkdir -p \"$2\" || exit 1
\"$0\" --file \"$1\" --device-id 0x30002 --options 1 --tones-folder \"$2\" 2>&1; echo \"exit $?\""
                 ${qv_flash_update_run} ${zr_recovery}/image.flash ${zr_recovery}/tones)
set_tests_properties(flash_e2e_update_zr_recovery PROPERTIES
  FIXTURES_REQUIRED flash_e2e_zr_recovery_fixture FIXTURES_SETUP flash_e2e_zr_recovery_failed LABELS threaded
  TIMEOUT 120
  ENVIRONMENT "${qv_flash_update_environment};QUORVEL_TIME_SCALE=${flash_e2e_time_scale};QUORVEL_SIM=${zr_recovery}/scenario.xml"
  PASS_REGULAR_EXPRESSION "result 0x800[0-9A-F]+\nkept tones saved in ${zr_recovery_bundle}\n.*exit 1\n$")
add_test(NAME flash_e2e_load_zr_recovery
         COMMAND sh -c "\"$0\" --device-id 0x30002 --options 80 --load-bundle \"$1\" 2>&1; echo \"exit $?\""
                 ${qv_flash_update_run} ${zr_recovery_bundle})
set_tests_properties(flash_e2e_load_zr_recovery PROPERTIES
  FIXTURES_REQUIRED flash_e2e_zr_recovery_failed FIXTURES_SETUP flash_e2e_zr_recovery_loaded LABELS threaded
  TIMEOUT 120
  ENVIRONMENT "${qv_flash_update_environment};QUORVEL_TIME_SCALE=${flash_e2e_time_scale};QUORVEL_SIM=${zr_recovery}/scenario-replug.xml"
  PASS_REGULAR_EXPRESSION "result 0x00000000\nexit 0\n$")
add_test(NAME flash_e2e_check_zr_recovery
         COMMAND ${Python3_EXECUTABLE} ${CMAKE_CURRENT_SOURCE_DIR}/check_zr_tones.py ${zr_recovery}/tones.bin
                 ${zr_recovery}/replug-tones.bin ${zr_recovery}/dump-replug/tones.bin)
set_tests_properties(flash_e2e_check_zr_recovery PROPERTIES FIXTURES_REQUIRED flash_e2e_zr_recovery_loaded
                     TIMEOUT 60)

# The same update without a fault leaves nothing in the tones folder.
add_test(NAME flash_e2e_fixture_zr_recovery_intact
         COMMAND ${zr_tones_generate} --prefix R --image tone-areas --device-version 1.02 --file-version 1.10
                 --out ${zr_recovery}-intact)
set_tests_properties(flash_e2e_fixture_zr_recovery_intact PROPERTIES
                     FIXTURES_SETUP flash_e2e_zr_recovery_intact_fixture TIMEOUT 60)
add_test(NAME flash_e2e_update_zr_recovery_intact
         COMMAND sh -c "rm -rf \"$2\" && mkdir -p \"$2\" || exit 1
\"$0\" --file \"$1\" --device-id 0x30002 --options 1 --tones-folder \"$2\" 2>&1; echo \"exit $?\"
test -z \"$(ls -A \"$2\")\" && echo \"tones folder empty\""
                 ${qv_flash_update_run} ${zr_recovery}-intact/image.flash ${zr_recovery}-intact/tones)
set_tests_properties(flash_e2e_update_zr_recovery_intact PROPERTIES
  FIXTURES_REQUIRED flash_e2e_zr_recovery_intact_fixture LABELS threaded TIMEOUT 120
  ENVIRONMENT "${qv_flash_update_environment};QUORVEL_TIME_SCALE=${flash_e2e_time_scale};QUORVEL_SIM=${zr_recovery}-intact/scenario.xml"
  PASS_REGULAR_EXPRESSION "Kept patches saved to: [^\n]*\n.*result 0x00000000\nexit 0\ntones folder empty\n$")

# Code updates of the ZR-base family (tools/gen_zr_fixture.py): each chain
# writes the flash file, the device's world and the truth of its flash after
# the update, updates the device, and checks its dump: every written segment
# holds the image, an empty one is erased, a kept tone area holds what it
# held before, and the rest of the flash is as the erased sectors leave it.
# A run that a fault ended is followed by one in the same device's world
# without the fault, from the flash the first run left, which must end
# intact.
# zr_e2e_chain(<case> DEVICE_ID <id> RESULT <regex> [OPTIONS <hex>] [INCOMPLETE] [AGAIN] [CHECK_FAILS]
#              [TRACE <line>] [GENERATE <generator args>])
# INCOMPLETE: the checker must find the flash not as the truth.
function(zr_e2e_chain case)
  cmake_parse_arguments(ARG "AGAIN" "DEVICE_ID;OPTIONS" "GENERATE" ${ARGN})
  if(NOT ARG_OPTIONS)
    set(ARG_OPTIONS 0)
  endif()
  set(folder ${flash_e2e_fixtures}/${case})
  set(again)
  if(ARG_AGAIN)
    set(again AGAIN again AGAIN_TRUTH truth-again AFTER_CHECK)
  endif()
  e2e_chain(flash_e2e ${case} ${ARG_UNPARSED_ARGUMENTS} ${again}
            GENERATE ${zr_tones_generate} --out ${folder} --device-id ${ARG_DEVICE_ID} --options ${ARG_OPTIONS}
                     ${ARG_GENERATE}
            RUN sh -c "${flash_e2e_phase_run}" ${qv_flash_update_run} ${folder}/image.flash ${ARG_DEVICE_ID}
            RUN_ARGS ${ARG_OPTIONS} SUMMARY "\ndevice: 0x[0-9A-F]+ in [a-z ]+"
            AGAIN_SUMMARY "\ndevice: 0x[0-9A-F]+ in [a-z ]+")
endfunction()

# The four classes of the family: the ZR engine (0x30002), Twinarc, RX482 and
# Bendra III. Each updates from a file with its own records (a code segment
# of 130 words, whose sector the erase clears beyond it; an empty segment;
# the tone area kept with the option 0x1) and from one without records (the
# default map: every segment written, two of them empty). Per class, on the
# file with records, the faults of the link:
# - an erase completion lost once: the segment is erased again, intact;
# - a ping reply with a byte changed: safe mode for the rest, intact;
# - unplug and reboot mid-transfer (data message 200, in the 0x8000 code
#   segment): a failed send of the MIDI facility; the next run, once the
#   device is back, ends intact;
# - a file for another device of the family: refused, nothing sent;
# - a stored bit flips though the device took its message: the checker must
#   fail the run that reported success.
foreach(class "zr;0x30002" "twinarc;0x30001" "rx482;0x30004" "bendra;0x30003")
  list(GET class 0 member)
  list(GET class 1 id)
  set(map OPTIONS 1 GENERATE --image code)
  zr_e2e_chain(${member}_map DEVICE_ID ${id} RESULT 0x00000000 TRACE "Skipping patch area: 0x4000" ${map})
  zr_e2e_chain(${member}_default_map DEVICE_ID ${id} RESULT 0x00000000
               TRACE "No DINFs in flash file - using default (old) memory map." GENERATE --image default-map)
  zr_e2e_chain(${member}_dropped_erase DEVICE_ID ${id} RESULT 0x00000000 TRACE "No erase completion for segment: 0x0"
               ${map} --case erase-lost --case-value 1)
  zr_e2e_chain(${member}_corrupt_ping DEVICE_ID ${id} RESULT 0x00000000
               TRACE "Ping for device failed - entering safe mode." ${map} --case ping-corrupt --case-value 1)
  foreach(gone unplug reboot)
    zr_e2e_chain(${member}_${gone} DEVICE_ID ${id} RESULT "0x800[0-9A-F]+" INCOMPLETE AGAIN
                 ${map} --case ${gone} --case-value 200 --reboot-ms 200)
  endforeach()
  zr_e2e_chain(${member}_wrong_image DEVICE_ID ${id} RESULT 0x80007203 ${map} --case wrong-image)
  zr_e2e_chain(${member}_flip DEVICE_ID ${id} RESULT 0x00000000 CHECK_FAILS ${map} --case flip --case-value 5)
endforeach()
# The erase completion lost twice: the update stops with nothing written into
# that segment, and the next run ends intact.
zr_e2e_chain(zr_erase_lost_twice DEVICE_ID 0x30002 RESULT 0x8000900C INCOMPLETE AGAIN OPTIONS 1
             TRACE "Erase flash segment failed!" GENERATE --image code --case erase-lost --case-value 2)
