set(pianetta_id 0x170006)
# A 1,400-byte image: 13 pieces, the 7th picked by a case.
set(pianetta_image --size 1400)
flash_e2e_phase_chain(pianetta intact DEVICE_ID ${pianetta_id} RESULT 0x00000000 GENERATE ${pianetta_image})
flash_e2e_phase_chain(pianetta open_loop DEVICE_ID ${pianetta_id} RESULT 0x00000000
                      GENERATE ${pianetta_image} --open-loop)
# Real-time bytes all through the keyboard's output.
flash_e2e_phase_chain(pianetta realtime DEVICE_ID ${pianetta_id} RESULT 0x00000000
                      GENERATE ${pianetta_image} --case realtime)
# An acknowledgement lost, one with the wrong number, one after the window,
# and a reboot: the engine aborts; the next run is intact.
flash_e2e_phase_chain(pianetta ack_drop DEVICE_ID ${pianetta_id} RESULT 0x80007211 INCOMPLETE AGAIN again
                      GENERATE ${pianetta_image} --case ack-drop)
flash_e2e_phase_chain(pianetta ack_wrong DEVICE_ID ${pianetta_id} RESULT 0x80007216 INCOMPLETE AGAIN again
                      GENERATE ${pianetta_image} --case ack-wrong)
flash_e2e_phase_chain(pianetta late DEVICE_ID ${pianetta_id} RESULT 0x80007211 INCOMPLETE AGAIN again
                      GENERATE ${pianetta_image} --case late)
flash_e2e_phase_chain(pianetta reboot DEVICE_ID ${pianetta_id} RESULT 0x80007211 INCOMPLETE
                      GENERATE ${pianetta_image} --case reboot)
# The ports vanish mid-transfer: a clear failure; after the replug the run is intact.
flash_e2e_phase_chain(pianetta unplug DEVICE_ID ${pianetta_id} RESULT "0x800[0-9A-F]+" INCOMPLETE AGAIN replug
                      GENERATE ${pianetta_image} --case unplug)
flash_e2e_phase_chain(pianetta flip DEVICE_ID ${pianetta_id} RESULT 0x00000000 CHECK_FAILS
                      GENERATE ${pianetta_image} --case flip)
