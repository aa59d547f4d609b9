# The SI engine on a driver-served KEL Sorn500 (USB product 0x414D) with two
# device nodes and slots of every kind: tools/gen_si_archive.py writes the
# archive, its flash image, the world and the truth; the run takes the USB
# device; the checker works out which slots the update writes and compares
# what the nodes stored. A failed run leaves nothing stored, and a second run
# in the world without the fault (AGAIN) ends intact.
set(si_e2e_run
  "\"$0\" --file \"$1\" --device-id \"$4\" --usb \"$5\" --options \"$3\" >\"$2\" 2>&1\ncode=$?\ncat \"$2\"
echo \"result: $(sed -n 's/^result //p' \"$2\")\"\necho \"exit $code\"")

# The same with a memory file: $2 and $3 are the bundle option (--save-bundle
# or --load-bundle) and the file, then come the log, options, device id and
# USB product.
set(si_bundle_run
  "\"$0\" --file \"$1\" \"$2\" \"$3\" --device-id \"$6\" --usb \"$7\" --options \"$5\" >\"$4\" 2>&1\ncode=$?\ncat \"$4\"
echo \"result: $(sed -n 's/^result //p' \"$4\")\"\necho \"exit $code\"")

# si_e2e_chain(<case> RESULT <code> [OPTIONS <hex>] [AGAIN] [CHECK_FAILS] [J4] [TONES]
#              [BUNDLE <option> <file>] [AGAIN_BUNDLE <option> <file>] [GENERATE <generator args>])
# J4: the generator's J4 world (its tone memory checked too) instead of the
# Sorn500's. TONES: tools/gen_tone_memory.py writes the fixture, the device's
# tone memory its own (the Sorn500's banks of tones too). BUNDLE: the run
# saves or restores that memory file (a path in the chain's folder);
# AGAIN_BUNDLE: the second run's. A J4's chains and those with TONES run at
# si_tone_time_scale: the device memory answers every block within the
# command channel's 500 ms reply wait, which must outlast a loaded machine
# under the sanitizers.
set(si_tone_time_scale 0.5)
function(si_e2e_chain case)
  cmake_parse_arguments(ARG "AGAIN;J4;TONES" "OPTIONS" "GENERATE;BUNDLE;AGAIN_BUNDLE" ${ARGN})
  set(device 0x140002 414D)
  set(generator gen_si_archive.py)
  if(ARG_TONES)
    set(generator gen_tone_memory.py)
    if(NOT ARG_J4)
      list(APPEND ARG_GENERATE --device sorn500)
    endif()
  endif()
  if(ARG_J4)
    set(device 0xC0002 414C)
    list(APPEND ARG_GENERATE --device j4)
  endif()
  if(NOT ARG_OPTIONS)
    set(ARG_OPTIONS 0)
  endif()
  set(name si_${case})
  set(folder ${flash_e2e_fixtures}/${name})
  if(ARG_J4 OR ARG_TONES)
    list(APPEND ARG_UNPARSED_ARGUMENTS TIME_SCALE ${si_tone_time_scale})
  endif()
  set(run sh -c "${si_e2e_run}" ${qv_flash_update_run} ${folder}/image.flash)
  if(ARG_BUNDLE)
    list(GET ARG_BUNDLE 0 option)
    list(GET ARG_BUNDLE 1 file)
    set(run sh -c "${si_bundle_run}" ${qv_flash_update_run} ${folder}/image.flash ${option} ${folder}/${file})
  endif()
  set(again)
  if(ARG_AGAIN)
    set(again AGAIN again AGAIN_TRUTH truth-again)
  endif()
  if(ARG_AGAIN_BUNDLE)
    list(GET ARG_AGAIN_BUNDLE 0 option)
    list(GET ARG_AGAIN_BUNDLE 1 file)
    list(APPEND again AGAIN_RUN sh -c "${si_bundle_run}" ${qv_flash_update_run} ${folder}/image.flash ${option}
         ${folder}/${file})
  endif()
  e2e_chain(flash_e2e ${name} ${ARG_UNPARSED_ARGUMENTS} ${again}
            GENERATE ${Python3_EXECUTABLE} ${PROJECT_SOURCE_DIR}/tools/${generator} --out ${folder}
                     --options ${ARG_OPTIONS} ${ARG_GENERATE}
            RUN ${run} RUN_ARGS ${ARG_OPTIONS} ${device})
endfunction()

si_e2e_chain(intact RESULT 0x00000000)
# Archives of the older formats, without flags and attributes.
si_e2e_chain(format_0 RESULT 0x00000000 GENERATE --format 0)
si_e2e_chain(format_1 RESULT 0x00000000 GENERATE --format 1)
# With the patches kept, the class 7 slot stays as it was.
si_e2e_chain(keep_patches RESULT 0x00000000 OPTIONS 1)
# A J4 at DSP 1.02 with its patches kept: the tone steps clear the two bytes
# each stored tone holds for the older firmware, and the class 7 slot stays.
si_e2e_chain(j4_keep_patches RESULT 0x00000000 OPTIONS 1 J4)
# Without them kept its tones stay as they are and the class 7 slot is written.
si_e2e_chain(j4_intact RESULT 0x00000000 J4)
# The J4 unplugged mid-transfer after the tone steps: the tones stay as the
# steps left them, since they cannot be put back; a second run ends intact.
si_e2e_chain(j4_unplug RESULT 0x80007211 OPTIONS 1 AGAIN J4 GENERATE --case unplug)
# A chunk's reply never comes, or only after the reply wait, or the node
# restarts or the device is unplugged mid-transfer: the reply wait runs out.
foreach(case silent late reboot unplug)
  si_e2e_chain(${case} RESULT 0x80007211 AGAIN GENERATE --case ${case})
endforeach()
# A data byte changed on the link: the node's sums disagree and it refuses the chunk.
si_e2e_chain(corrupt RESULT 0x80007002 AGAIN GENERATE --case corrupt)
# The wrong image: made for another device, or an archive that cannot be
# read; no frame reaches a node.
si_e2e_chain(other_product RESULT 0x80007203 GENERATE --case other-product)
foreach(case truncated past-end bad-magic bad-version)
  string(REPLACE "-" "_" test_case ${case})
  si_e2e_chain(${test_case} RESULT 0x80000000 GENERATE --case ${case})
endforeach()
# 3-byte elements on both sides are refused before the transfer's negotiation.
si_e2e_chain(word_size_3 RESULT 0x80000000 GENERATE --case word-size-3)
# The node acknowledges its image, then a stored bit flips: the checker must catch it.
si_e2e_chain(flip RESULT 0x00000000 CHECK_FAILS GENERATE --case flip)
# A J4's tones through memory files (tools/gen_tone_memory.py), without a
# firmware (no code, 0x80): saved, then restored into another J4, whose
# blocks then all hold the first one's tones in the native byte order. A
# save whose read gets no reply, at block 60, or a short one fails
# (0x8000720A), the earlier backup of that name as it was; so does a device
# unplugged or rebooting mid-save, and a second run once it is back saves
# it whole beside it; a restore whose write gets no reply fails (0x8000720B)
# with the blocks before it and that one written; a device unplugged or
# rebooting mid-restore fails the same way with the blocks before the one on
# the wire, and a second run once it is back ends intact; a file of another
# family is refused (0x8000720B), nothing written; a restore beside a
# firmware update; a block stored with a bit flipped though acknowledged
# must fail the check.
set(nocode 80)
si_e2e_chain(j4_save RESULT 0x00000000 OPTIONS ${nocode} J4 TONES AGAIN BUNDLE --save-bundle dump/saved.j4m
             AGAIN_BUNDLE --load-bundle dump/saved.j4m GENERATE --memory-step save)
foreach(row IN ITEMS "save_dropped;save;dropped;61;0x8000720A;${nocode}"
                     "save_short;save;short;1;0x8000720A;${nocode}"
                     "save_unplug;save;unplug;61;0x8000720A;${nocode};AGAIN"
                     "save_reboot;save;reboot;61;0x8000720A;${nocode};AGAIN"
                     "restore;restore;none;1;0x00000000;0"
                     "restore_dropped;restore;dropped;40;0x8000720B;0"
                     "restore_unplug;restore;unplug;40;0x8000720B;${nocode};AGAIN"
                     "restore_reboot;restore;reboot;40;0x8000720B;${nocode};AGAIN"
                     "restore_other_family;other-family;none;1;0x8000720B;0")
  list(GET row 0 case)
  list(GET row 1 step)
  list(GET row 2 fault)
  list(GET row 3 at)
  list(GET row 4 result)
  list(GET row 5 options)
  set(bundle --save-bundle dump/saved.j4m)
  if(step STREQUAL "restore")
    set(bundle --load-bundle restore.j4m)
  elseif(step STREQUAL "other-family")
    set(bundle --load-bundle other-family.j4m)
  endif()
  set(again)
  if(row MATCHES ";AGAIN$" AND step STREQUAL "save")
    set(again AGAIN AGAIN_BUNDLE --save-bundle dump-again/saved.j4m)
  elseif(row MATCHES ";AGAIN$")
    set(again AGAIN AGAIN_BUNDLE ${bundle})
  endif()
  si_e2e_chain(j4_${case} RESULT ${result} OPTIONS ${options} J4 TONES BUNDLE ${bundle} ${again}
               GENERATE --memory-step ${step} --memory-fault ${fault} --fault-at ${at})
endforeach()
si_e2e_chain(j4_restore_flip RESULT 0x00000000 OPTIONS ${nocode} J4 TONES CHECK_FAILS BUNDLE --load-bundle restore.j4m
             GENERATE --memory-step restore --memory-fault flip --fault-at 10)

# A Sorn500 with its patches kept (1) and a firmware update: every drive knob
# of its 512 tones goes from curve A to B across 1.2.1f, back from B to A
# the other way, and crossing 1.2.3 too the amp blocks of type 6 are reset;
# the checker works every tone out itself. A failing SI run after the drive
# step (a node that stops answering or restarts, the wrong image) puts the
# tones back as they were; a device unplugged in the SI run keeps them
# rewritten, as they cannot be put back; a second run ends intact. A channel
# reply dropped or short in the drive step, or the device unplugged or
# rebooting there, ends it (0x8000720B) with the tones before it rewritten;
# a tone stored with a bit flipped must fail the check.
foreach(row IN ITEMS "up;01200000;1.21f;0x00000000;" "down;01210066;1.20;0x00000000;" "reset;01200000;1.23a;0x00000000;"
                     "si_silent;01200000;1.21f;0x80007211;AGAIN;--case;silent"
                     "si_reboot;01200000;1.21f;0x80007211;AGAIN;--case;reboot"
                     "si_unplug;01200000;1.21f;0x80007211;AGAIN;--case;unplug"
                     "other_product;01200000;1.21f;0x80007203;;--case;other-product"
                     "dropped;01200000;1.21f;0x8000720B;;--memory-fault;dropped;--fault-at;5"
                     "short;01200000;1.21f;0x8000720B;;--memory-fault;short;--fault-at;7"
                     "unplug;01200000;1.21f;0x8000720B;AGAIN;--memory-fault;unplug;--fault-at;9"
                     "reboot;01200000;1.21f;0x8000720B;AGAIN;--memory-fault;reboot;--fault-at;9"
                     "flip;01200000;1.21f;0x00000000;CHECK_FAILS;--memory-fault;flip;--fault-at;20")
  list(GET row 0 case)
  list(GET row 1 dsp)
  list(GET row 2 file)
  list(GET row 3 result)
  list(GET row 4 flag)
  set(generate)
  list(LENGTH row length)
  if(length GREATER 5)
    list(SUBLIST row 5 -1 generate)
  endif()
  si_e2e_chain(sorn500_drive_${case} RESULT ${result} OPTIONS 1 TONES ${flag}
               GENERATE --dsp-version ${dsp} --file-version ${file} ${generate})
endforeach()

# The tone fixtures read back with readers of their formats, and the
# checker's Sorn500 tones and J4 backups on memories made by hand.
add_test(NAME test_si_tone_fixtures COMMAND ${Python3_EXECUTABLE} ${PROJECT_SOURCE_DIR}/tools/tests/test_si_tone_fixtures.py)
set_tests_properties(test_si_tone_fixtures PROPERTIES TIMEOUT 120)
# The generator read back with a reader of the archive format, and the
# checker's SI node part on dumps made by hand.
add_test(NAME test_gen_si_archive COMMAND ${Python3_EXECUTABLE} ${PROJECT_SOURCE_DIR}/tools/tests/test_gen_si_archive.py)
set_tests_properties(test_gen_si_archive PROPERTIES TIMEOUT 60)
