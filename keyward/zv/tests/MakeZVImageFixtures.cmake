# Writes the toolkit's image fixtures into OUT with the image tool: PNG files
# in every form, refused PNG files, image bundles over every fault switch and
# a named-image file. Every file gets its listing beside it (FILE.json); the
# suites read the folder's index.txt, one fixture name a line.
#   cmake -DPYTHON=<python3> -DTOOL=<make_zv_image_bundle.py> -DOUT=<folder>
#         -P MakeZVImageFixtures.cmake

file(REMOVE_RECURSE ${OUT})
file(MAKE_DIRECTORY ${OUT})

set(batch ${OUT}/batch.txt)
set(index ${OUT}/index.txt)
function(fixture kind name)
  string(JOIN " " arguments ${ARGN})
  file(APPEND ${batch} "${kind} '${OUT}/${name}' ${arguments}\n")
  file(APPEND ${index} "${name}\n")
endfunction()

# PNG forms: each picture in the forms that can hold it.
function(png_forms picture)
  foreach(form ${ARGN})
    fixture(png ${picture}_${form}.png ${picture} ${form})
  endforeach()
endfunction()
png_forms(solid-3x2-FF102030 rgba8 rgb8 rgba16 rgb16 palette8 palette4)
png_forms(grid-4x2-16x16 rgba8 rgb8 rgb16-adam7 palette8 palette4-adam7)
png_forms(ramp-7x5 rgba8 rgba16 palette8 rgba8-adam7 rgba16-adam7)
png_forms(pattern-13x11 rgba8 rgb8 rgb16 rgb8-adam7)
png_forms(pattern-1x1 rgba8-adam7)
png_forms(greys-5x3 grey8 grey16 greyalpha8 grey8-adam7)
png_forms(greyramp-6x4 greyalpha8 greyalpha16 greyalpha8-adam7 palette8)
png_forms(solid-16384x1-80FFFFFF greyalpha8)

# Refused PNG files.
fixture(png refused_corrupt_idat.png pattern-8x8 rgb8 --corrupt-idat)
fixture(png refused_short_data.png pattern-8x8 rgba8 --short-data)
fixture(png refused_short_data_adam7.png pattern-8x8 rgba8-adam7 --short-data)
fixture(png refused_claim_16385.png pattern-8x8 rgb8 --claim 16385x8)
fixture(png refused_claim_overflow.png pattern-8x8 rgb8 --claim 65536x65536)
fixture(png refused_side_16385.png solid-1x16385-FF000000 grey8)

# Bundles. Ids are unique across files except where a file shares them on
# purpose (duplicates.imb, after_main.imb).
fixture(bundle main.imb --reserved 0xDEADBEEF id=1,rows=2,columns=4,image=grid-4x2-16x16
        id=2,image=ramp-7x5,form=palette8 id=3,rows=0,columns=0,image=grid-3x1-8x8,form=rgb8
        id=0xFFFFFFFF,image=pattern-13x11,form=rgb16)
fixture(bundle after_main.imb --after ${OUT}/main.imb id=2,image=solid-2x2-FF0000FF id=20,image=greys-5x3,form=grey8)
fixture(bundle duplicates.imb id=30,image=solid-1x1-FF300000 id=31,image=solid-1x1-FF310000
        id=30,image=solid-2x2-FF300001)
fixture(bundle table_first_size0.imb --table-first id=40,rows=1,columns=3,image=grid-3x1-4x4
        id=41,size0,image=ramp-4x4,form=rgba16)
fixture(bundle past_end.imb id=50,image=pattern-4x4 id=51,past-end id=52,image=solid-1x1-FF520000)
fixture(bundle corrupt_entry.imb id=55,image=pattern-4x4 id=56,image=solid-16385x1-FF000000,form=grey8)
fixture(bundle no_entries.imb)
set(fault_entries id=60,image=pattern-4x4 id=61,image=ramp-3x3)
fixture(bundle fault_bad_magic.imb --bad-magic ${fault_entries})
fixture(bundle fault_header_15.imb --cut-header 15 ${fault_entries})
fixture(bundle fault_header_0.imb --cut-header 0 ${fault_entries})
fixture(bundle fault_cut_table.imb --cut-table ${fault_entries})
fixture(bundle fault_huge_count.imb --huge-count ${fault_entries})

# Named images: "named.bin:100:2000" and the last one read to the end.
fixture(source named.bin pad=100 span=2000,grid-3x1-4x4/rgb8 pad=7 ramp-4x2/rgba16 pad=3 greyramp-3x3/greyalpha8)

execute_process(COMMAND ${PYTHON} ${TOOL} --batch ${batch} COMMAND_ERROR_IS_FATAL ANY)
