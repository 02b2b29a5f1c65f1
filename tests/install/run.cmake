# Installs the build into a scratch prefix, then builds the host program
# against it twice, with find_package and with pkg-config, and runs both.
#   -DBUILD_DIR -DWORK_DIR -DGENERATOR -DTOOLCHAIN -DC_COMPILER -DC_FLAGS
#   -DEXE_LINKER_FLAGS -DPKG_CONFIG
# Both host builds take the build's own C and link flags: a sanitizer
# build's library needs its runtime loaded first, by a program built the
# same way.
cmake_minimum_required(VERSION 3.25)

function(run)
    execute_process(COMMAND ${ARGN} RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE out)
    if(NOT status EQUAL 0)
        string(JOIN " " cmd ${ARGN})
        message(FATAL_ERROR "${cmd}\nfailed (${status}):\n${out}")
    endif()
    set(out "${out}" PARENT_SCOPE)
endfunction()

set(prefix ${WORK_DIR}/prefix)
file(REMOVE_RECURSE ${WORK_DIR})
run(${CMAKE_COMMAND} --install ${BUILD_DIR} --prefix ${prefix})

file(GLOB_RECURSE installed RELATIVE ${prefix} ${prefix}/*)
list(SORT installed)
string(JOIN "\n  " listing ${installed})
message(STATUS "installed:\n  ${listing}")
foreach(want include/vxtb23.h include/vxbus.h include/vxsim.h
             /libvxtb23.so$ /libvxsim.so$ /cmake/vxtb23/vxtb23Config.cmake$
             /pkgconfig/vxtb23.pc$ /pkgconfig/vxsim.pc$ bin/vxtb$
             share/man/man1/vxtb.1$ share/bash-completion/completions/vxtb$
             share/doc/vxtb23/faults.md$)
    set(hit ${installed})
    list(FILTER hit INCLUDE REGEX "${want}")
    if(NOT hit)
        message(FATAL_ERROR "not installed: ${want}")
    endif()
endforeach()

# find_package, in a project of its own.
set(host_build ${WORK_DIR}/cmake-host)
run(${CMAKE_COMMAND} -S ${CMAKE_CURRENT_LIST_DIR} -B ${host_build} -G ${GENERATOR}
    -DCMAKE_TOOLCHAIN_FILE=${TOOLCHAIN} -DCMAKE_PREFIX_PATH=${prefix} -DCMAKE_BUILD_TYPE=Release
    "-DCMAKE_C_FLAGS=${C_FLAGS}" "-DCMAKE_EXE_LINKER_FLAGS=${EXE_LINKER_FLAGS}")
run(${CMAKE_COMMAND} --build ${host_build})
run(${host_build}/host)
message(STATUS "find_package: ${out}")

# pkg-config, the way a Makefile would use it.
file(GLOB pcdir ${prefix}/lib*/pkgconfig ${prefix}/lib/*/pkgconfig)
set(ENV{PKG_CONFIG_PATH} "${pcdir}")
run(${PKG_CONFIG} --cflags --libs vxtb23 vxsim)
separate_arguments(flags UNIX_COMMAND "${out}")
run(${PKG_CONFIG} --variable=libdir vxtb23)
string(STRIP "${out}" libdir)
# The README's line: the .pc files bring -m32 (the build's own -m32 is left
# out here), the rpath comes from the libdir variable.
if(NOT flags MATCHES "(^|;)-m32;.*-m32")
    message(FATAL_ERROR "pkg-config --cflags --libs gives no -m32 for compiling and linking: ${flags}")
endif()
separate_arguments(cflags UNIX_COMMAND "${C_FLAGS}")
list(REMOVE_ITEM cflags -m32)
run(${C_COMPILER} ${cflags} ${CMAKE_CURRENT_LIST_DIR}/host.c ${flags} -Wl,-rpath,${libdir} -o ${WORK_DIR}/host-pc)
run(${WORK_DIR}/host-pc)
message(STATUS "pkg-config: ${out}")

# A host compiled for 64 bits is told so first, in C and in C++.
file(WRITE ${WORK_DIR}/wide.c "#include \"vxtb23.h\"\nint main(void) { return 0; }\n")
foreach(lang c c++)
    execute_process(COMMAND ${C_COMPILER} -m64 -x ${lang} -fsyntax-only -I${prefix}/include ${WORK_DIR}/wide.c
                    RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE out)
    string(REGEX MATCH "error: [^\n]*" first "${out}")
    if(status EQUAL 0 OR NOT first MATCHES "vxtb23 is a 32-bit interface")
        message(FATAL_ERROR "a 64-bit ${lang} host: first error is not the 32-bit one (${status}):\n${out}")
    endif()
    message(STATUS "64-bit ${lang} host: ${first}")
endforeach()
