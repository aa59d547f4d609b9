# Every engine's image: a code block of 1024 bytes, then a data block of 512
# (the N7 writes both in boot code), 64 bytes a message: 24 data messages, the
# 12th, which a case picks, in the code block. The device id is each engine's
# fixture default, the TesselValve's answering 0x120006 in boot code.
set(flash_e2e_engines gs70 n7 tessel4 tesselvalve)
set(flash_e2e_gs70_id 0x150001)
set(flash_e2e_n7_id 0xE0001)
set(flash_e2e_tessel4_id 0x120000)
set(flash_e2e_tesselvalve_id 0x120007)
set(flash_e2e_gs70_boot_id 0x150001)
set(flash_e2e_n7_boot_id 0x0E0001)
set(flash_e2e_tessel4_boot_id 0x120000)
set(flash_e2e_tesselvalve_boot_id 0x120006)
# A reboot after the 12th message that outlasts three tries of 2 s. The Tessel
# IV waits only 2 s after its boot request, shorter than such a reboot, so its
# device starts in boot code.
set(flash_e2e_gs70_reboot)
set(flash_e2e_n7_reboot)
set(flash_e2e_tessel4_reboot --update-mode)
set(flash_e2e_tesselvalve_reboot)

# Messages sent again after a missed deadline: at least one, at least three.
set(again "[1-9][0-9]*")
set(three_times "([3-9]|[1-9][0-9]+)")
foreach(engine IN LISTS flash_e2e_engines)
  set(id ${flash_e2e_${engine}_id})
  flash_e2e_chain(${engine} intact DEVICE_ID ${id} RESULT 0x00000000)
  # The first data message is lost: it goes out again.
  flash_e2e_chain(${engine} dropped_reply DEVICE_ID ${id} RESULT 0x00000000 RETRIES ${again}
                  GENERATE --case data-silent)
  # Its three sends are lost.
  flash_e2e_chain(${engine} drops_past_tries DEVICE_ID ${id} RESULT 0x80009000
                  RETRIES ${three_times} INCOMPLETE
                  GENERATE --case data-silent --case-value 3)
  # The first status reply comes with its command byte changed: the reply
  # filter ignores it and the message goes out again.
  flash_e2e_chain(${engine} corrupt_reply DEVICE_ID ${id} RESULT 0x00000000 RETRIES ${again}
                  GENERATE --case corrupt --case-value 6)
  # Every status reply comes 3 s after its message, past the 2 s deadline.
  flash_e2e_chain(${engine} late_reply DEVICE_ID ${id} RESULT 0x00000000 RETRIES ${again} GENERATE --case late)
  # The ports vanish after the 12th message, in the code block: the run fails
  # with a failure of the MIDI facility (the simulated cable swallows the
  # 13th message, which uses up its tries); the next run finds the device in
  # boot code.
  flash_e2e_chain(${engine} unplug DEVICE_ID ${id} RESULT "0x800090[0-9A-F][0-9A-F]" INCOMPLETE
                  REPLUG "${flash_e2e_${engine}_boot_id} in boot code" GENERATE --case unplug)
  # Real-time bytes, a mean 3 bytes apart, in everything the device sends.
  flash_e2e_chain(${engine} realtime DEVICE_ID ${id} RESULT 0x00000000 GENERATE --case realtime)
  flash_e2e_chain(${engine} reboot DEVICE_ID ${id} RESULT 0x80009000
                  RETRIES ${three_times} INCOMPLETE
                  GENERATE --case cut --reboot-ms 8000 ${flash_e2e_${engine}_reboot})
  # The device acknowledges the 12th message, then one stored bit flips.
  flash_e2e_chain(${engine} flip DEVICE_ID ${id} RESULT 0x00000000 CHECK_FAILS GENERATE --case flip)
endforeach()

# The ports vanish right after the last data message, which the device
# took: the firmware is complete, but the closing handshake never reaches the
# device. The run fails saying so; the Tessel IV, whose last block goes
# unanswered, cannot tell that from a block cut short and fails as it would
# then. Plugged in again, the device is updated whole.
set(closing_gs70 "0x8000721A;0x150001 in normal operation")
set(closing_n7 "0x8000721A;0x0E0001 in boot code")
set(closing_tesselvalve "0x8000721A;0x120007 in normal operation")
set(closing_tessel4 "0x8000000A;0x120000 in normal operation")
set(closing_trace "qv_flash_update: the firmware is complete, but the update ended without its closing step: a second run finishes it")
foreach(engine IN LISTS flash_e2e_engines)
  list(GET closing_${engine} 0 result)
  list(GET closing_${engine} 1 replug)
  set(trace)
  if(result STREQUAL "0x8000721A")
    set(trace TRACE "${closing_trace}")
  endif()
  flash_e2e_chain(${engine} unplug_after_last DEVICE_ID ${flash_e2e_${engine}_id} RESULT ${result} BLOCKS 2
                  INCOMPLETE ${trace} REPLUG "${replug}" GENERATE --case unplug --case-message 24)
endforeach()

# The Tessel IV takes its normal-operation block without answering: the run
# waits for the device to answer in normal operation before that block and
# confirms it there after it. A cut (a reboot outlasting the rest of the
# block) or an unplug at the 20th message, in that block, fails the run, and
# so does a device that ignores the message to leave its boot code; the
# device plugged in again is updated whole. A restart of 3 s, past the 2 s
# the engine waits after its mode message, is waited out.
foreach(lost IN ITEMS "cut_in_normal_block;normal operation;0x8000000A;2;--case;cut;--case-message;20;--reboot-ms;1000"
                      "unplug_in_normal_block;normal operation;0x8000000A;2;--case;unplug;--case-message;20"
                      "mode_silent;boot code;0x80007204;1;--case;mode-silent")
  list(POP_FRONT lost case mode result blocks)
  flash_e2e_chain(tessel4 ${case} DEVICE_ID 0x120000 RESULT ${result} BLOCKS ${blocks} INCOMPLETE
                  REPLUG "0x120000 in ${mode}" GENERATE --replug ${lost})
endforeach()
flash_e2e_chain(tessel4 slow_restart DEVICE_ID 0x120000 RESULT 0x00000000 GENERATE --reboot-ms 3000)

# A damaged record of the second block (its offset past the payload, or a
# length far beyond it; the records lie outside the payload's checksum): the
# run is refused before the device leaves normal operation.
foreach(damage IN ITEMS "offset_past_payload;--record-offset;1:0x10000" "length_past_payload;--record-length;1:0x7FFFFFF")
  list(GET damage 0 case)
  list(GET damage 1 option)
  list(GET damage 2 value)
  flash_e2e_chain(gs70 ${case} DEVICE_ID 0x150001 RESULT 0x80007207 BLOCKS 0 GENERATE ${option} ${value})
endforeach()

# A TesselValve left in its boot code answers under its boot id: opened with
# that id, as the scan finds it, the engine writes the TesselValve's file.
flash_e2e_chain(tesselvalve boot_id DEVICE_ID 0x120002 RESULT 0x00000000
                GENERATE --device-id 0x120004 --update-mode)

# The engines whose devices need more of a chain: PDX, whose port pair leaves
# on each switch and comes back; the older KEL devices, put into their boot
# code by hand, taking the whole image in the older form (VexkelFlash for
# 0x300: every KEL's boot code answers as 0x300, so its fixture is one);
# TesselLive, which ends with the end-of-update message. Each takes the four
# engines' cases above, with what differs:
# - VexkelFlash never sends a message again after a time-out: a dropped or
#   late reply, or one the filter ignores, ends the run with 0x8000900C and
#   the image incomplete; MiniKEL sends it once more.
# - TesselLive's unplugged run leaves the device in boot code, whose version
#   says nothing of the firmware's: the second run recovers it and says that
#   the patch carry-over was skipped.
set(flash_e2e_more_engines pdx vexkelflash minikel tessellive)
set(flash_e2e_pdx_id 0x110001)
set(flash_e2e_vexkelflash_id 0x300)
set(flash_e2e_minikel_id 0x600)
set(flash_e2e_tessellive_id 0x140000)
set(flash_e2e_pdx_replug "0x110001 in boot code")
set(flash_e2e_vexkelflash_replug "0x000300 in boot code")
set(flash_e2e_minikel_replug "0x000600 in boot code")
set(flash_e2e_tessellive_replug "0x140000 in boot code")
set(flash_e2e_tessellive_replug_trace "Patch carry-over skipped: the device started in boot code.")
set(flash_e2e_vexkelflash_form WHOLE_IMAGE)
set(flash_e2e_minikel_form WHOLE_IMAGE)
set(flash_e2e_vexkelflash_generate --device-id 0x300)
# The MiniKEL's late replies each answer a message's second send, 1 s inside
# its 2 s wait at either end: 50 ms at the chains' scale, which a loaded
# machine can use up; 200 ms at this one.
set(flash_e2e_minikel_late_scale TIME_SCALE 0.2)
set(timed_out "0x8000900C")
foreach(engine IN LISTS flash_e2e_more_engines)
  set(id ${flash_e2e_${engine}_id})
  set(form ${flash_e2e_${engine}_form})
  set(generate ${flash_e2e_${engine}_generate})
  set(replug_trace)
  if(flash_e2e_${engine}_replug_trace)
    set(replug_trace REPLUG_TRACE "${flash_e2e_${engine}_replug_trace}")
  endif()
  flash_e2e_chain(${engine} intact DEVICE_ID ${id} RESULT 0x00000000 ${form} GENERATE ${generate})
  if(engine STREQUAL "vexkelflash")
    # The reply's command byte changed: the filter ignores it.
    foreach(lost IN ITEMS "dropped_reply;data-silent;1" "corrupt_command;corrupt;5" "late_reply;late;3000")
      list(GET lost 0 case)
      list(GET lost 1 switch)
      list(GET lost 2 value)
      flash_e2e_chain(${engine} ${case} DEVICE_ID ${id} RESULT ${timed_out} ${form} INCOMPLETE
                      GENERATE ${generate} --case ${switch} --case-value ${value})
    endforeach()
  else()
    flash_e2e_chain(${engine} dropped_reply DEVICE_ID ${id} RESULT 0x00000000 ${form}
                    GENERATE ${generate} --case data-silent)
    flash_e2e_chain(${engine} late_reply DEVICE_ID ${id} RESULT 0x00000000 ${form} ${flash_e2e_${engine}_late_scale}
                    GENERATE ${generate} --case late)
  endif()
  # The reply's status byte changed: an unknown status, the message goes out
  # again.
  flash_e2e_chain(${engine} corrupt_reply DEVICE_ID ${id} RESULT 0x00000000 ${form}
                  GENERATE ${generate} --case corrupt)
  flash_e2e_chain(${engine} unplug DEVICE_ID ${id} RESULT "0x800090[0-9A-F][0-9A-F]" ${form} INCOMPLETE
                  REPLUG "${flash_e2e_${engine}_replug}" ${replug_trace} GENERATE ${generate} --case unplug)
  flash_e2e_chain(${engine} realtime DEVICE_ID ${id} RESULT 0x00000000 ${form} GENERATE ${generate} --case realtime)
  flash_e2e_chain(${engine} reboot DEVICE_ID ${id} RESULT "0x800090[0-9A-F][0-9A-F]" ${form} INCOMPLETE
                  GENERATE ${generate} --case cut --reboot-ms 8000)
  flash_e2e_chain(${engine} flip DEVICE_ID ${id} RESULT 0x00000000 ${form} CHECK_FAILS
                  GENERATE ${generate} --case flip)
endforeach()
# PDX: the reboot keeps the port pair; the patch blocks kept with the option
# (their region equals its pre-state, and no write touched it).
flash_e2e_chain(pdx ports_stay DEVICE_ID 0x110001 RESULT 0x00000000 GENERATE --case ports-stay)
flash_e2e_chain(pdx keep_patches DEVICE_ID 0x110001 RESULT 0x00000000 BLOCKS 2 OPTIONS 1
                GENERATE --keep-patches --block 0:1024 --block 1:512 --block 2:512)
# MiniKEL: two lost sends of one message in a row end the run.
flash_e2e_chain(minikel drops_past_tries DEVICE_ID 0x600 RESULT ${timed_out} WHOLE_IMAGE INCOMPLETE
                GENERATE --case data-silent --case-value 2)
# A KEL 2.0 in its update mode answers as 0x300, as every KEL's boot code
# does: its own file (0x500) is written.
flash_e2e_chain(vexkelflash kel2 DEVICE_ID 0x500 RESULT 0x00000000 WHOLE_IMAGE GENERATE --device-id 0x500)
# VexkelFlash with mode messages inside the image: none reaches the device.
flash_e2e_chain(vexkelflash mode_in_image DEVICE_ID 0x300 RESULT 0x00000000 WHOLE_IMAGE
                GENERATE --device-id 0x300 --mode-in-image)
