# Writes the flash flow suites' firmware files into OUT with the generator;
# run by the CTest fixture step before the suites.
#   cmake -DPYTHON=<python3> -DTOOL=<make_flash_image.py> -DOUT=<folder> -P MakeFlashFlowFixtures.cmake

file(REMOVE_RECURSE ${OUT})
file(MAKE_DIRECTORY ${OUT})

function(image name)
  execute_process(COMMAND ${PYTHON} ${TOOL} --out ${OUT}/${name}.img ${ARGN} COMMAND_ERROR_IS_FATAL ANY)
endfunction()

# For any device: 1.10, and the two versions on either side of the Lyrant
# Standard's minimum.
image(any_110 --product-id 0xFFFFFFFF --major 1 --minor 10 --payload-size 200 --seed 31)
image(any_211c --product-id 0xFFFFFFFF --major 2 --minor 11 --letter c --payload-size 200 --seed 32)
image(any_211d --product-id 0xFFFFFFFF --major 2 --minor 11 --letter d --payload-size 200 --seed 33)
# Made for the GS70 0x150001 only.
image(gs70_150001 --product-id 0x150001 --major 1 --minor 20 --payload-size 200 --seed 34)
