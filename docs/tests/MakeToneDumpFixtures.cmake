# Writes the tone dump and J4 image fixtures into OUT with the generator, from
# the descriptions in DATA; run by the CTest fixture step before the suites
# that read them. Every file gets its content listing beside it (FILE.content).
#   cmake -DPYTHON=<python3> -DTOOL=<make_tone_dumps.py> -DDATA=<descriptions> -DOUT=<folder>
#         -P MakeToneDumpFixtures.cmake

file(REMOVE_RECURSE ${OUT})
file(MAKE_DIRECTORY ${OUT})

# Every file is one line of a batch that a single generator run writes.
set(batch ${OUT}/batch.txt)
function(dump_file name description)
  string(JOIN " " switches ${ARGN})
  file(APPEND ${batch} "'${DATA}/${description}.json' --out '${OUT}/${name}' ${switches}\n")
endfunction()

# Canonical dumps: every mapped byte holds what a writer writes for the tone
# read from it, with the default image a writer starts from as the rest:
# image 1 (the ZR products above version 1.05, family 8 products of kind 0)
# or, for the Bendra III, image 2. Post EQ bytes of canonical.json differ from
# image 1, so its round trip needs a version that takes Post EQ (ZR 1.06 and
# later, family 8 2.49 and later).
foreach(product 0x30002 0x30005 0x3000A)
  dump_file(canonical_0374_${product}.syx canonical --product-id ${product})
  dump_file(canonical_0371_${product}.syx canonical --header 0371 --product-id ${product})
endforeach()
dump_file(canonical_0374_0x30003.syx canonical_bendra)
dump_file(canonical_0371_0x30003.syx canonical_bendra --header 0371)
foreach(product 0x80001 0x80002 0x80003 0x80004 0x80005 0x80006 0x80007 0x80008 0x80009 0x8000A 0x8000B 0x8000C
        0x8000D 0x8000E)
  dump_file(canonical_0874_${product}.syx canonical --header 0874 --product-id ${product})
endforeach()
dump_file(canonical_0101.syx canonical --header 0101)
# The memory location picks the kind: full tone, amp setup, effects setup.
foreach(location 0x000 0x045 0x085 0x0C5 0x180)
  dump_file(location_${location}.syx canonical --header 0371 --location ${location})
endforeach()
# Refused: a product that takes no dump.
dump_file(other_product.syx canonical --product-id 0x30007)

# The default images, each as a 170-byte dump at location 0 named "Untitled".
foreach(image RANGE 1 5)
  dump_file(default_image_${image}.syx default_image_${image})
endforeach()

# J4 images and dual slots, in both byte orders; the obsolete-model slot has
# obsolete stomp, mod and delay models in its first half and a stomp and a
# mod in its second.
foreach(description j4_image j4_slot j4_obsolete)
  dump_file(${description}.j4 ${description})
  dump_file(${description}_other_order.j4 ${description} --other-byte-order)
endforeach()

# Faults: each is named after what it carries.
dump_file(fault_high_byte.syx canonical --high-byte 40)
dump_file(fault_no_f7.syx canonical --no-f7)
dump_file(fault_maker.syx canonical --maker 003F2B)
dump_file(fault_length_0374_170.syx canonical --length 170)
dump_file(fault_length_0371_168.syx canonical --header 0371 --length 168)
dump_file(fault_length_167.syx canonical --length 167)
dump_file(fault_length_300.syx canonical --length 300)
dump_file(fault_no_f7_0874.syx canonical --header 0874 --product-id 0x80004 --no-f7)
dump_file(fault_block_count_255.j4 j4_image --block-count-255 2)
dump_file(fault_block_count_255_slot.j4 j4_slot --block-count-255 0)
dump_file(fault_short_image.j4 j4_image --short-image)

execute_process(COMMAND ${PYTHON} ${TOOL} --batch ${batch} COMMAND_ERROR_IS_FATAL ANY)
