# Makes the Windows zip with cpack, checks that it holds what a host and its
# developer need, and runs the vxtb.exe it holds (its DLLs beside it, and
# nothing of the build), builds the example hosts from the zip alone with
# the zip's own instructions and runs them, and links a host as MSVC does
# against the zip's .lib files.
#   -DCPACK -DBUILD_DIR -DZIP (file name) -DEMULATOR -DSOURCE_DIR (tests/windows)
#   -DCLANG_CL -DLLD_LINK (empty: not installed)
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
          lib/vxtb23.lib lib/libvxbus.dll.a lib/vxbus.def lib/vxbus.lib include/vxtb23.h include/vxbus.h
          include/vxsim.h examples/host.c examples/capture.c docs/faults.md docs/host-obligations.md
          docs/tool.md)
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

# The examples, built as the zip's README says, from its folder and nothing
# else: the MinGW-w64 command line as it stands there, for capture.c, and
# the same for host.c ("builds the same way"). Each runs with the two DLLs
# copied beside it, as the README says.
set(kit ${unpacked}/${top})
file(STRINGS ${kit}/README.txt mingw REGEX "^ +i686-w64-mingw32-gcc ")
list(LENGTH mingw n)
if(NOT n EQUAL 1)
    message(FATAL_ERROR "README.txt: ${n} MinGW-w64 command lines, want one")
endif()
string(STRIP "${mingw}" mingw)
file(COPY ${kit}/bin/vxtb23.dll ${kit}/bin/vxbus.dll DESTINATION ${kit})
foreach(example capture host)
    string(REPLACE "capture" "${example}" line "${mingw}")
    execute_process(COMMAND sh -c "${line}" WORKING_DIRECTORY ${kit}
                    RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE err)
    if(NOT status EQUAL 0)
        message(FATAL_ERROR "the README's line does not build examples/${example}.c (${status}):\n${line}\n${out}${err}")
    endif()
    execute_process(COMMAND ${EMULATOR} ${kit}/${example}.exe WORKING_DIRECTORY ${kit}
                    RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE err)
    if(NOT status EQUAL 0)
        message(FATAL_ERROR "examples/${example}.c built from the zip exits ${status}:\n${out}${err}")
    endif()
    message(STATUS "${example}.exe: ${out}")
endforeach()
file(STRINGS ${kit}/README.txt promised REGEX "prints \"576 of 576 lines")
string(REGEX REPLACE ".*prints \"([^\"]*)\".*" "\\1" promised "${promised}")
execute_process(COMMAND ${EMULATOR} ${kit}/capture.exe WORKING_DIRECTORY ${kit} OUTPUT_VARIABLE out)
if(NOT promised OR NOT out MATCHES "^${promised}")
    message(FATAL_ERROR "capture.exe printed '${out}', the README promises '${promised}'")
endif()

# MSVC: a host compiled in MSVC mode by clang-cl and linked by lld-link
# against the zip's vxtb23.lib and vxbus.lib (tests/windows/msvc_host.c,
# without a C runtime: this machine has no MSVC one); exit 0 when it opened
# a board and talked to it.
if(NOT CLANG_CL OR NOT LLD_LINK)
    message(FATAL_ERROR "clang-cl or lld-link not found (scripts/install-deps installs clang-tools-14 and lld-14)")
endif()
set(msvc ${unpacked}/msvc)
file(MAKE_DIRECTORY ${msvc})
file(COPY ${kit}/bin/vxtb23.dll ${kit}/bin/vxbus.dll DESTINATION ${msvc})
execute_process(COMMAND ${CLANG_CL} --target=i686-pc-windows-msvc /nologo /c /Zl /GS- /W4 /WX
                        -I${SOURCE_DIR}/msvc -I${kit}/include /Fo${msvc}/host.obj -- ${SOURCE_DIR}/msvc_host.c
                RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE err)
if(NOT status EQUAL 0)
    message(FATAL_ERROR "clang-cl does not compile the host against the zip's headers (${status}):\n${out}${err}")
endif()
execute_process(COMMAND ${LLD_LINK} /nologo /entry:main /subsystem:console /nodefaultlib ${msvc}/host.obj
                        ${kit}/lib/vxtb23.lib ${kit}/lib/vxbus.lib /out:${msvc}/host.exe
                RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE err)
if(NOT status EQUAL 0)
    message(FATAL_ERROR "lld-link does not link the host with the zip's .lib files (${status}):\n${out}${err}")
endif()
execute_process(COMMAND ${EMULATOR} ${msvc}/host.exe RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE err)
if(NOT status EQUAL 0)
    message(FATAL_ERROR "the MSVC-linked host exits ${status} (tests/windows/msvc_host.c says why):\n${out}${err}")
endif()
message(STATUS "MSVC-style host: compiled by clang-cl, linked by lld-link with vxtb23.lib and vxbus.lib, ran")
