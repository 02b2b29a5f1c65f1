# Makes the Windows zip with cpack, checks that it holds what a host and its
# developer need, and runs the vxtb.exe it holds (its DLLs beside it, and
# nothing of the build).   -DCPACK -DBUILD_DIR -DZIP (file name) -DEMULATOR
cmake_minimum_required(VERSION 3.25)
set(zip ${BUILD_DIR}/${ZIP})
file(REMOVE ${zip})
execute_process(COMMAND ${CPACK} --config ${BUILD_DIR}/CPackConfig.cmake -B ${BUILD_DIR}
                WORKING_DIRECTORY ${BUILD_DIR} RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE out)
if(NOT status EQUAL 0 OR NOT EXISTS ${zip})
    message(FATAL_ERROR "cpack failed (${status}):\n${out}")
endif()
execute_process(COMMAND ${CMAKE_COMMAND} -E tar tf ${zip} RESULT_VARIABLE status OUTPUT_VARIABLE listing)
string(REGEX REPLACE "\n$" "" listing "${listing}")
string(REPLACE "\n" ";" entries "${listing}")
string(REGEX REPLACE "\\.zip$" "" top ${ZIP})
foreach(f README.txt bin/vxtb23.dll bin/vxbus.dll bin/vxtb.exe lib/libvxtb23.dll.a lib/vxtb23.def
          lib/libvxbus.dll.a lib/vxbus.def include/vxtb23.h include/vxbus.h include/vxsim.h)
    if(NOT "${top}/${f}" IN_LIST entries)
        message(FATAL_ERROR "${ZIP} lacks ${top}/${f}; it holds:\n${listing}")
    endif()
endforeach()
message(STATUS "${zip}:\n${listing}")

set(unpacked ${BUILD_DIR}/tests/windows/unpacked)
file(REMOVE_RECURSE ${unpacked})
file(MAKE_DIRECTORY ${unpacked})
execute_process(COMMAND ${CMAKE_COMMAND} -E tar xf ${zip} WORKING_DIRECTORY ${unpacked})
execute_process(COMMAND ${EMULATOR} ${unpacked}/${top}/bin/vxtb.exe open --board 4105 --bridge probed
                RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE err)
if(NOT status EQUAL 0 OR NOT out MATCHES "model: VX_TB22")
    message(FATAL_ERROR "the packaged vxtb.exe failed (${status}):\n${out}${err}")
endif()

# The packaged vxtb.exe captures a frame, checks every line of it and writes
# it as PNG: a verified 768 x 576 picture, and a file that starts as one.
set(png ${unpacked}/frame.png)
execute_process(COMMAND ${EMULATOR} ${unpacked}/${top}/bin/vxtb.exe capture --out ${png}
                RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE err)
if(NOT status EQUAL 0 OR NOT out MATCHES "\nverified: +576/576 lines, frame [0-9]+, fields 0/1 interleaved\n")
    message(FATAL_ERROR "the packaged vxtb.exe did not capture a verified frame (${status}):\n${out}${err}")
endif()
file(READ ${png} header LIMIT 26 HEX)
if(NOT header STREQUAL "89504e470d0a1a0a0000000d4948445200000300000002400802")
    message(FATAL_ERROR "the packaged vxtb.exe wrote no 768 x 576 RGB PNG: ${header}")
endif()
