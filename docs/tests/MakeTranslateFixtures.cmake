# Writes one tone file of each description in DATA into OUT with the
# generator (NAME.json becomes NAME.qvt, with its content listing beside it);
# run by the CTest fixture step before the translator's suites that read them.
#   cmake -DPYTHON=<python3> -DTOOL=<make_tone_files.py> -DDATA=<descriptions> -DOUT=<folder>
#         -P MakeTranslateFixtures.cmake

file(REMOVE_RECURSE ${OUT})
file(MAKE_DIRECTORY ${OUT})
set(batch ${OUT}/batch.txt)
file(GLOB descriptions ${DATA}/*.json)
foreach(description ${descriptions})
  get_filename_component(name ${description} NAME_WE)
  file(APPEND ${batch} "'${description}' --out '${OUT}/${name}.qvt'\n")
endforeach()
execute_process(COMMAND ${PYTHON} ${TOOL} --batch ${batch} COMMAND_ERROR_IS_FATAL ANY)
