set(osmar_id 0x30008)
set(osmar_code 1000000)
set(osmar_model 2000000)
set(osmar_keep 2000001)
foreach(form dinf tagged)
  flash_e2e_phase_chain(osmar code_${form} DEVICE_ID ${osmar_id} RESULT 0x00000000 OPTIONS ${osmar_code}
                        GENERATE --form ${form} --phase code)
  flash_e2e_phase_chain(osmar model_${form} DEVICE_ID ${osmar_id} RESULT 0x00000000 OPTIONS ${osmar_model}
                        GENERATE --form ${form} --phase model-defaults)
  flash_e2e_phase_chain(osmar keep_${form} DEVICE_ID ${osmar_id} RESULT 0x00000000 OPTIONS ${osmar_keep}
                        GENERATE --form ${form} --phase model-defaults --keep-patches)
endforeach()
# Real-time bytes in the amplifier's output, which the engine never reads.
flash_e2e_phase_chain(osmar realtime DEVICE_ID ${osmar_id} RESULT 0x00000000 OPTIONS ${osmar_code}
                      GENERATE --phase code --case realtime)
# The amplifier leaves mid-transfer: the next send fails; after the replug the run is intact.
flash_e2e_phase_chain(osmar unplug DEVICE_ID ${osmar_id} RESULT 0x8000900B OPTIONS ${osmar_code} INCOMPLETE
                      AGAIN replug GENERATE --phase code --case unplug)
flash_e2e_phase_chain(osmar flip DEVICE_ID ${osmar_id} RESULT 0x00000000 OPTIONS ${osmar_code} CHECK_FAILS
                      GENERATE --phase code --case flip)
# Reached through an interface the engine warns of: the runner prints the
# warning, answers it yes, and the update goes on.
flash_e2e_phase_chain(osmar through_edirol DEVICE_ID ${osmar_id} RESULT 0x00000000 OPTIONS ${osmar_code}
                      TRACE "warning: Your device is connected through a MIDI interface that may not pass firmware updates reliably."
                      GENERATE --phase code --port "EDIROL UM-1")
