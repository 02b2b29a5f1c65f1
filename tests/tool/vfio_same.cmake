# A board reached through the VFIO platform (the fake kernel preloaded, its
# board simulated) gives the same file as the simulator's own board: vxtb
# ARGS --out SIM_FILE, then ARGS --marker on --out VFIO_FILE with the fake
# kernel and --device; the two files must be equal byte for byte.
#   -DVXTB=path -DFAKE=preload -DMACHINE=fake machine -DARGS=a|b|c
#   -DBOARD=--board|4102 (both runs) -DSIM_FILE=path -DVFIO_FILE=path
string(REPLACE "|" ";" args "${ARGS}")
string(REPLACE "|" ";" board "${BOARD}")
file(REMOVE "${SIM_FILE}" "${VFIO_FILE}")
execute_process(COMMAND "${VXTB}" ${board} ${args} --out "${SIM_FILE}"
                RESULT_VARIABLE sim_status OUTPUT_VARIABLE sim_out ERROR_VARIABLE sim_err)
if(NOT sim_status EQUAL 0)
    message(FATAL_ERROR "the simulator's run failed (${sim_status}):\n${sim_out}${sim_err}")
endif()
execute_process(COMMAND env "LD_PRELOAD=${FAKE}" "VXVFIO_FAKE=${MACHINE}"
                        "${VXTB}" ${board} --device pci:0000:03:00.0 ${args} --marker on --out "${VFIO_FILE}"
                RESULT_VARIABLE vfio_status OUTPUT_VARIABLE vfio_out ERROR_VARIABLE vfio_err)
if(NOT vfio_status EQUAL 0)
    message(FATAL_ERROR "the VFIO run failed (${vfio_status}):\n${vfio_out}${vfio_err}")
endif()
execute_process(COMMAND ${CMAKE_COMMAND} -E compare_files "${SIM_FILE}" "${VFIO_FILE}" RESULT_VARIABLE differ)
if(NOT differ EQUAL 0)
    message(FATAL_ERROR "${VFIO_FILE} differs from ${SIM_FILE}\n--- simulator\n${sim_out}--- VFIO\n${vfio_out}")
endif()
# The same frames, by the markers the check read.
string(REGEX MATCH "verified:[^\n]*" sim_verified "${sim_out}")
string(REGEX MATCH "verified:[^\n]*" vfio_verified "${vfio_out}")
if(NOT sim_verified STREQUAL vfio_verified OR sim_verified STREQUAL "")
    message(FATAL_ERROR "verified differs: '${sim_verified}' and '${vfio_verified}'")
endif()
message(STATUS "${vfio_verified}")
