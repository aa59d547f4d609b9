# Writes the older tone files, librarian files and oldest tones into OUT with
# the generator, from the descriptions in DATA; run by the CTest fixture step
# before the suites that read them. Every file gets its content listing beside
# it (FILE.content).
#   cmake -DPYTHON=<python3> -DTOOL=<make_old_tones.py> -DDATA=<descriptions> -DOUT=<folder>
#         -P MakeOldToneFixtures.cmake

file(REMOVE_RECURSE ${OUT})
file(MAKE_DIRECTORY ${OUT})

# Every file is one line of a batch that a single generator run writes.
set(batch ${OUT}/batch.txt)
function(old_tone name description)
  string(JOIN " " switches ${ARGN})
  file(APPEND ${batch} "'${DATA}/${description}.json' --out '${OUT}/${name}' ${switches}\n")
endfunction()

# Older tone files. Those saved time "1700000000" in IDAT and hold what a save
# writes for the content they load with, so they also serve byte-exact round
# trips: the default document, every text (ICMT of odd length), and one
# document per modulation model, reverb 0x2040001 and a delay model without
# a table length.
foreach(description cw_default cw_texts cw_mod_0 cw_mod_1 cw_mod_2 cw_mod_3 cw_reverb_1 cw_delay_other)
  old_tone(${description}.cwt ${description})
endforeach()
# Loaded with their listing's content: flags and amp model ids to normalise,
# effect models that are skipped, no effect lists and no texts, words given
# as raw bits (NaN, infinities, -0.0, a denormal).
foreach(description cw_normalise cw_skipped cw_bare cw_raw_bits)
  old_tone(${description}.cwt ${description})
endforeach()
file(APPEND ${batch} "--folder 5 --seed 3 --out '${OUT}/folder_5'\n")

# Librarian files: an odd chunk that is not an entry, entries of another kind,
# sub-type and model, a 128-byte field (length 0x81 0x00), a 5-byte length,
# an entry without its end byte; every effect type in one tone each.
foreach(description lib_basic lib_one_tone lib_three_tones lib_effect_types)
  old_tone(${description}.syn ${description})
endforeach()
file(APPEND ${batch} "--entries 20 --seed 4 --out '${OUT}/lib_entries_20.syn'\n")

# Oldest tones: nibble dumps with byte 6 zero and nonzero, a raw tone.
old_tone(kel_dump.syx kel_dump)
old_tone(kel_dump_flag.syx kel_dump_flag)
old_tone(kel_raw.bin kel_raw)

# Faults: each is named after what it carries.
foreach(missing HEAD TONE AMP CAB)
  old_tone(fault_missing_${missing}.cwt cw_default --missing ${missing})
endforeach()
old_tone(fault_short_entry_4.syn lib_three_tones --short-entry 4)
old_tone(fault_short_entry_12.syn lib_three_tones --short-entry 12)
old_tone(fault_short_entry_only.syn lib_one_tone --short-entry 12 --model-7)
old_tone(fault_field_past_entry.syn lib_three_tones --field-past-entry)
old_tone(fault_five_byte_length.syn lib_three_tones --five-byte-length)
old_tone(fault_lent_past_file.syn lib_three_tones --lent-past-file)
old_tone(fault_tone_without_field_3.syn lib_three_tones --tone-without-field-3)
old_tone(fault_model_7.syn lib_one_tone --model-7)
old_tone(fault_amp_index_above_31.syn lib_one_tone --amp-index-above-31)
old_tone(fault_amp_index_above_31.bin kel_raw --amp-index-above-31)

execute_process(COMMAND ${PYTHON} ${TOOL} --batch ${batch} COMMAND_ERROR_IS_FATAL ANY)
