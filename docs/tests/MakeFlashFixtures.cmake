# Writes the flash image fixtures into OUT with the generator, from known
# content; run by the CTest fixture step before the flash suites.
#   cmake -DPYTHON=<python3> -DTOOL=<make_flash_image.py> -DOUT=<folder> -P MakeFlashFixtures.cmake

file(REMOVE_RECURSE ${OUT})
file(MAKE_DIRECTORY ${OUT})

function(image name)
  execute_process(COMMAND ${PYTHON} ${TOOL} --out ${OUT}/${name}.img ${ARGN} COMMAND_ERROR_IS_FATAL ANY)
endfunction()

# Loaded with their expected content.
set(newer --product-id 0x30010 --major 2 --minor 13 --build 7 --letter c --preset-version 0x02100000
          --dinf 1,0x02110000,0,0 --dinf 4,7,0x1000,0x2000 --payload-size 5000 --seed 3)
image(qvff_two_dinf --form QvFF ${newer})
image(qvfl_two_dinf --form QvFL ${newer})
image(zrfl_105b --form ZRFL --product-id 0x30002 --major 1 --minor 5 --letter b --payload-size 3000 --seed 4)
image(qvff_no_hdex --form QvFF --product-id 0x30005 --major 1 --minor 6 --letter a --no-hdex --payload-size 700 --seed 5)
image(qvff_odd_raw --form QvFF --product-id 0x30010 --compression 0 --payload-size 72 --odd-payload --seed 6)

# Compared byte for byte with what the document writes for the same content.
image(write_qvff_raw4 --form QvFF --compression 0 --payload-size 4 --seed 7)
image(write_qvff_zlib --form QvFF --product-id 0x30010 --major 2 --minor 13 --build 7 --letter c
      --dinf 4,7,0x1000,0x2000 --dinf 2,0,0x3000,0x10 --payload-size 5000 --seed 3)
image(write_zrfl_zlib --form ZRFL --product-id 0x30002 --major 1 --minor 5 --letter b
      --dinf 3,1,0,0x800 --payload-size 3000 --seed 4)
image(write_zrfl_raw_odd --form ZRFL --product-id 0x30006 --major 1 --minor 1 --compression 0
      --payload-size 71 --seed 8)

# Faults.
set(faulty --form QvFF --product-id 0x30010 --payload-size 4000 --seed 9)
image(fault_wrong_md5 ${faulty} --wrong-md5)
image(fault_broken_zlib ${faulty} --broken-zlib)
image(fault_stated_size_too_small ${faulty} --stated-size-too-small)
image(fault_no_data ${faulty} --no-data)
image(fault_truncated_data ${faulty} --truncate-data)
