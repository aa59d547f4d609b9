# Writes the tone, bundle and MIDI mapping fixtures into OUT with the
# generator, from the descriptions in DATA; run by the CTest fixture step
# before the suites that read them. Every file gets its content listing beside
# it (FILE.content).
#   cmake -DPYTHON=<python3> -DTOOL=<make_tone_files.py> -DDATA=<descriptions> -DOUT=<folder>
#         -P MakeToneFixtures.cmake

file(REMOVE_RECURSE ${OUT})
file(MAKE_DIRECTORY ${OUT})

# Every file is one line of a batch that a single generator run writes.
set(batch ${OUT}/batch.txt)
function(tone_file name description)
  string(JOIN " " switches ${ARGN})
  file(APPEND ${batch} "'${DATA}/${description}.json' --out '${OUT}/${name}' ${switches}\n")
endfunction()

# Loaded with their listing's content.
tone_file(empty.qvt empty)
tone_file(full.qvt full)
tone_file(fx_setup.qvt fx_setup)
tone_file(amp_setup.qvt amp_setup)
tone_file(old_info.qvt old_info)
tone_file(dup_modl.qvt full --duplicate-modl)
tone_file(odd_icmt.qvt full --odd-icmt)
tone_file(lone_surrogate.qvt full --lone-surrogate)
tone_file(visible.qvt visible)
tone_file(bundle.qvb bundle)
tone_file(bundle_one.qvb bundle_one)
tone_file(bundle_info.qvb bundle_info)
tone_file(collection.qvc collection)
tone_file(bundle_odd_icmt.qvb bundle --odd-icmt)
tone_file(bundle_lone_surrogate.qvb bundle --lone-surrogate)
tone_file(midm_two.midm midm_two)
tone_file(midm_v1.midm midm_v1)
file(APPEND ${batch} "--library 12 --seed 5 --out '${OUT}/library_12.qvb'\n")

# Faults: each is named after what it carries.
tone_file(fault_size_past_end.qvt full --size-past-end)
tone_file(fault_short_pinf.qvt full --short-chunk PINF)
tone_file(fault_short_minf.qvt full --short-chunk MINF)
tone_file(fault_short_parm.qvt full --short-chunk PARM)
# Bytes after the tone show a reader keeps to the MIDM chunk's bounds.
tone_file(fault_midm_count_beyond.qvt full --midm-count-beyond --trailing-bytes 104)
tone_file(fault_form_size_below_4.qvt full --form-size-below-4)
tone_file(fault_cut_in_patc.qvt full --cut-at 300)
tone_file(fault_size_past_end.qvb bundle --size-past-end)
tone_file(fault_bank_past_parent.qvb bundle --bank-past-parent)
tone_file(fault_bank_past_parent_in_file.qvb bundle --bank-past-parent --trailing-bytes 16)
tone_file(fault_slot_form_past_parent.qvb bundle --slot-form-past-parent)
tone_file(fault_form_size_below_4.qvb bundle --form-size-below-4)
tone_file(fault_short_pinf.qvb bundle --short-chunk PINF)
tone_file(fault_midm_count_beyond.midm midm_two --midm-count-beyond)

execute_process(COMMAND ${PYTHON} ${TOOL} --batch ${batch} COMMAND_ERROR_IS_FATAL ANY)
