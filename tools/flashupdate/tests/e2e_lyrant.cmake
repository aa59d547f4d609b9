# Lyrant guitars (tools/gen_lyrant_fixture.py): each chain writes the file,
# the guitar's world and the truth of what the guitar must hold, updates the
# guitar, and checks its dump: every byte of its four areas and its tone
# names. Runs that fail on a fault are followed by a run in the same guitar's
# world without the fault, which must end intact.
# lyrant_e2e_chain(<case> DEVICE_ID <id> RESULT <regex> [OPTIONS <hex>] [AGAIN] [CHECK_FAILS]
#                  [TRACE <line>] [GENERATE <generator args>])
# TRACE: a line the run's output must hold (the trace that shows the fault
# was met).
set(lyrant_e2e_time_scale 0.05)
add_test(NAME test_gen_lyrant_fixture
         COMMAND ${Python3_EXECUTABLE} ${PROJECT_SOURCE_DIR}/tools/tests/test_gen_lyrant_fixture.py)
set_tests_properties(test_gen_lyrant_fixture PROPERTIES TIMEOUT 60)
function(lyrant_e2e_chain case)
  cmake_parse_arguments(ARG "AGAIN" "DEVICE_ID;RESULT;OPTIONS" "GENERATE" ${ARGN})
  if(NOT ARG_OPTIONS)
    set(ARG_OPTIONS 0)
  endif()
  set(name lyrant_${case})
  set(folder ${flash_e2e_fixtures}/${name})
  # A run that succeeded, or failed before sending anything, leaves exactly
  # the truth; one that failed on the way leaves the guitar incomplete.
  set(again)
  if(ARG_AGAIN)
    set(again AGAIN again)
    if(NOT ARG_RESULT STREQUAL "0x00000000")
      list(APPEND again INCOMPLETE)
    endif()
  endif()
  set(device "\ndevice: 0x[0-9A-F]+ in [a-z ]+")
  e2e_chain(flash_e2e ${name} RESULT "${ARG_RESULT}" ${ARG_UNPARSED_ARGUMENTS} ${again}
            TIME_SCALE ${lyrant_e2e_time_scale} TIMEOUT 240
            GENERATE ${Python3_EXECUTABLE} ${PROJECT_SOURCE_DIR}/tools/gen_lyrant_fixture.py --out ${folder}
                     --device-id ${ARG_DEVICE_ID} --options ${ARG_OPTIONS} ${ARG_GENERATE}
            RUN sh -c "${flash_e2e_phase_run}" ${qv_flash_update_run} ${folder}/image.flash ${ARG_DEVICE_ID}
            RUN_ARGS ${ARG_OPTIONS} SUMMARY "${device}" AGAIN_SUMMARY "${device}")
endfunction()

# The guitars and their files: the older form for 0x70000 with code and both
# tone kinds (3 banks of 20 tones with their trailers), and keeping its tones
# (code, factory tones and the 60 tone names); the member classes' tone
# writers; 0x70005 compressed, with runs across a chunk boundary; both forms
# through an Osmar amplifier; 0x70004 in update mode with boot code and the
# sector erase of a 3.06 or later file.
set(keep 1)
set(boot_keep 8000001)
set(lyrant_chains older compressed)
set(lyrant_older_id 0x70000)
set(lyrant_older_generate --device-version 1.00 --file-version 1.10 --parts code,factory)
set(lyrant_older_options ${keep})
set(lyrant_compressed_id 0x70005)
set(lyrant_compressed_generate --device-version 1.90 --file-version 1.95)
set(lyrant_compressed_options 0)
lyrant_e2e_chain(older_tones DEVICE_ID 0x70000 RESULT 0x00000000
                 GENERATE --device-version 1.00 --file-version 1.10)
# The reply to the user tone erase before the code is lost: traced, and the
# tone writer's own erase clears them before any tone goes.
lyrant_e2e_chain(older_tones_dropped_erase_reply DEVICE_ID 0x70000 RESULT 0x00000000
                 TRACE "Erase user patches before code upload failed!"
                 GENERATE --device-version 1.00 --file-version 1.10 --case dropped-reply)
foreach(guitar "acoustic700;0x70001" "bass700;0x70002" "bass705;0x70006")
  list(GET guitar 0 name)
  list(GET guitar 1 id)
  lyrant_e2e_chain(${name} DEVICE_ID ${id} RESULT 0x00000000
                   GENERATE --device-version 3.10 --file-version 3.20 --parts code,user)
endforeach()
# The Bass700 loses the reply to the code writer's tone erase: traced, and its
# tone writer erases again before the tones.
lyrant_e2e_chain(bass700_dropped_erase_reply DEVICE_ID 0x70002 RESULT 0x00000000
                 TRACE "Erase user patches before code upload failed!"
                 GENERATE --device-version 3.10 --file-version 3.20 --parts code,user --case dropped-reply)
# Boot code goes first: its reply lost, or a byte corrupted so that its 8-bit
# sum fails; the next run in the guitar's world ends intact.
set(boot_code_generate --device-version 3.00 --file-version 3.10 --update-mode --parts code,boot)
lyrant_e2e_chain(boot_code_dropped_reply DEVICE_ID 0x70004 RESULT 0x8000900C OPTIONS ${boot_keep} AGAIN
                 TRACE "Write Boot Code Segment failed!" GENERATE ${boot_code_generate} --case dropped-reply)
lyrant_e2e_chain(boot_code_corrupt DEVICE_ID 0x70004 RESULT 0x8000710A OPTIONS ${boot_keep} AGAIN
                 TRACE "Write Boot Code Segment failed!" GENERATE ${boot_code_generate} --case corrupt --case-value 100)
# Through an Osmar amplifier on the same ports: detection takes the guitar.
lyrant_e2e_chain(through_osmar DEVICE_ID 0x70005 RESULT 0x00000000
                 GENERATE --device-version 1.90 --file-version 1.95 --through-osmar)
lyrant_e2e_chain(through_osmar_older DEVICE_ID 0x70000 RESULT 0x00000000 OPTIONS ${keep}
                 GENERATE --device-version 1.00 --file-version 1.10 --parts code,factory --through-osmar)
lyrant_e2e_chain(boot_code DEVICE_ID 0x70004 RESULT 0x00000000 OPTIONS ${boot_keep} GENERATE ${boot_code_generate})

# Per chain, the faults of the guitar's link: intact; a reply lost once (a
# chunk goes again; the older form's segment reply missing fails the run); a corrupted byte (the
# guitar's sum fails); unplug and reboot mid-segment; a file whose header
# word is not 0x10000 (nothing sent: the guitar stays as it was); a stored
# byte flipped after the guitar took its segment (the checker must fail).
set(lyrant_older_dropped 0x8000900C)
set(lyrant_older_dropped_trace "Write Code Segment failed!")
set(lyrant_compressed_dropped 0x00000000)
set(lyrant_compressed_dropped_trace "Timeout Retry SysEx data send...")
set(lyrant_older_corrupt 0x8000710A)
set(lyrant_compressed_corrupt 0x80009000)
foreach(chain IN LISTS lyrant_chains)
  set(id ${lyrant_${chain}_id})
  set(generate ${lyrant_${chain}_generate})
  set(options OPTIONS ${lyrant_${chain}_options})
  lyrant_e2e_chain(${chain} DEVICE_ID ${id} RESULT 0x00000000 ${options} GENERATE ${generate})
  set(dropped ${lyrant_${chain}_dropped})
  set(again)
  if(NOT dropped STREQUAL "0x00000000")
    set(again AGAIN)
  endif()
  lyrant_e2e_chain(${chain}_dropped_reply DEVICE_ID ${id} RESULT ${dropped} ${options} ${again}
                   TRACE "${lyrant_${chain}_dropped_trace}" GENERATE ${generate} --case dropped-reply)
  lyrant_e2e_chain(${chain}_corrupt DEVICE_ID ${id} RESULT ${lyrant_${chain}_corrupt} ${options} AGAIN
                   GENERATE ${generate} --case corrupt --case-value 100)
  foreach(gone unplug reboot)
    lyrant_e2e_chain(${chain}_${gone} DEVICE_ID ${id} RESULT "0x800[0-9A-F]+" ${options} AGAIN
                     GENERATE ${generate} --case ${gone} --case-value 300 --reboot-ms 200)
  endforeach()
  lyrant_e2e_chain(${chain}_wrong_header DEVICE_ID ${id} RESULT 0x80007203 ${options}
                   GENERATE ${generate} --case wrong-header)
  lyrant_e2e_chain(${chain}_flip DEVICE_ID ${id} RESULT 0x00000000 ${options} CHECK_FAILS
                   GENERATE ${generate} --case flip --case-value 5)
endforeach()
