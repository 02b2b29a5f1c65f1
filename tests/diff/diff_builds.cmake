# Plays the session corpus on two builds of the module and compares the logs.
#   -DRUN_A=vxdiff -DMODULE_A=lib  -DRUN_B=vxdiff -DMODULE_B=lib [-DEMULATOR_B=wine-run]
#   -DCOMPARE=vxdiff (a native one) -DOUT=dir -DSESSIONS=a.vxs;b.vxs
#   -DEXPECT=same|diverge [-DTIMING=1] [-DDIVERGE_REGEX=regex the report must match]
#   [-DFILL_B=N] side B's buffers start filled with N (to test the comparison itself)
#   [-DDIVERGE_ONLY=regex] every diverging session's name must match it
#   [-DRECORDED=dir] side B is not run: its logs are the ones recorded in dir
#       (RUN_B and MODULE_B unused), the corpus as the module answered when
#       they were recorded (make record-diff)
set(sides A B)
set(tools RUN_A RUN_B COMPARE)
if(DEFINED RECORDED)
    set(sides A)
    set(tools RUN_A COMPARE)
endif()
foreach(tool ${tools})
    if(NOT EXISTS "${${tool}}")
        message("vxdiff: SKIPPED: ${${tool}} is not built (build the linux-i386 preset first)")
        return()
    endif()
endforeach()
file(REMOVE_RECURSE "${OUT}")
file(MAKE_DIRECTORY "${OUT}")
set(fill_A)
set(fill_B)
if(DEFINED FILL_B)
    set(fill_B --fill ${FILL_B})
endif()

foreach(side ${sides})
    execute_process(COMMAND ${EMULATOR_${side}} "${RUN_${side}}" run --module "${MODULE_${side}}"
                            --out "${OUT}/${side}" ${fill_${side}} ${SESSIONS}
                    RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE err)
    if(NOT status EQUAL 0)
        message(FATAL_ERROR "side ${side} (${MODULE_${side}}): vxdiff run exit status ${status}\n${out}${err}")
    endif()
endforeach()

set(flags)
if(TIMING)
    set(flags --timing)
endif()
set(logs_B "${OUT}/B")
if(DEFINED RECORDED)
    set(logs_B "${RECORDED}")
endif()
execute_process(COMMAND "${COMPARE}" compare ${flags} "${OUT}/A" "${logs_B}"
                RESULT_VARIABLE status OUTPUT_VARIABLE report ERROR_VARIABLE err)
message("${report}${err}")
list(LENGTH SESSIONS count)
if(EXPECT STREQUAL "same")
    if(NOT status EQUAL 0 AND DEFINED RECORDED)
        message(FATAL_ERROR "the module no longer does what the recorded logs in ${RECORDED} show "
                            "(compare exit status ${status}); if the change is meant, record them "
                            "again with make record-diff and commit the logs")
    endif()
    if(NOT status EQUAL 0)
        message(FATAL_ERROR "the builds diverge (compare exit status ${status})")
    endif()
    if(NOT report MATCHES "vxdiff: ${count} sessions compared, 0 divergent")
        message(FATAL_ERROR "not every one of the ${count} sessions was compared")
    endif()
    # The memory dumps only serve to locate a divergence.
    file(GLOB dumps "${OUT}/A/*.mem" "${OUT}/B/*.mem")  # never the recorded ones
    file(REMOVE_RECURSE ${dumps})
else()
    if(NOT status EQUAL 1)
        message(FATAL_ERROR "expected a divergence (exit status 1), got exit status ${status}")
    endif()
    if(DEFINED DIVERGE_REGEX AND NOT report MATCHES "${DIVERGE_REGEX}")
        message(FATAL_ERROR "the report does not show the planted divergence as expected: ${DIVERGE_REGEX}")
    endif()
    if(DEFINED DIVERGE_ONLY)
        string(REGEX MATCHALL "vxdiff: [^ \n]+: DIVERGENCE" diverging "${report}")
        foreach(line ${diverging})
            if(NOT line MATCHES "${DIVERGE_ONLY}")
                message(FATAL_ERROR "a session that should agree diverges: ${line}")
            endif()
        endforeach()
    endif()
endif()
