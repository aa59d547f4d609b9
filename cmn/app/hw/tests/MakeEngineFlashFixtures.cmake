# Writes the engine suites' flash images into OUT with the generator, each
# beside its known payload; run by the CTest fixture step before the suites.
#   cmake -DPYTHON=<python3> -DTOOL=<make_flash_image.py> -DOUT=<folder> -P MakeEngineFlashFixtures.cmake

file(REMOVE_RECURSE ${OUT})
file(MAKE_DIRECTORY ${OUT})

function(image name)
  execute_process(COMMAND ${PYTHON} ${TOOL} --out ${OUT}/${name}.img ${ARGN} COMMAND_ERROR_IS_FATAL ANY)
endfunction()

# For device 0x150001, version 1.02b, preset version 1.10.
image(device_150001 --product-id 0x150001 --major 1 --minor 2 --letter b --preset-version 0x01100000
      --payload-size 4096 --seed 21)
image(device_150001_second --product-id 0x150001 --major 2 --minor 13 --payload-size 1000 --seed 22)
# Made for any device (product id all bits set).
image(any_device --product-id 0xFFFFFFFF --major 1 --minor 2 --letter b --payload-size 100 --seed 23)

set(faulty --product-id 0x150001 --payload-size 500 --seed 24)
image(fault_wrong_md5 ${faulty} --wrong-md5)
image(fault_truncated_data ${faulty} --truncate-data)
