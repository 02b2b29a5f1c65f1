# A recording made on the fake kernel (VXBUS_RECORD) replayed against the
# simulator: no divergence; then the same recording with one read planted
# (line PLANT_LINE's value changed), which the replay must name at its line.
#   -DVXTB=vxtb -DVXDIFF=vxdiff -DFAKE=libvxvfio-fake.so -DMACHINE=... -DOUT=dir
#   -DARGS=a|b|c (the vxtb run) -DREPLAY=a|b (vxdiff replay options)
string(REPLACE "|" ";" args "${ARGS}")
string(REPLACE "|" ";" replay "${REPLAY}")
set(rec ${OUT}/recording.rec)
file(REMOVE ${rec})
execute_process(COMMAND env LD_PRELOAD=${FAKE} VXVFIO_FAKE=${MACHINE} VXBUS_RECORD=${rec} ${VXTB} ${args}
                RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE err)
if(NOT status EQUAL 0 OR NOT EXISTS ${rec})
    message(FATAL_ERROR "the recording run failed (${status}):\n${out}${err}")
endif()
execute_process(COMMAND ${VXDIFF} replay ${replay} ${rec} RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE err)
if(NOT status EQUAL 0 OR NOT out MATCHES "reads as the simulated board answers them: no divergence")
    message(FATAL_ERROR "the replay diverged (${status}):\n${out}${err}")
endif()
message(STATUS "${out}")

# Plant: the first register read past the middle of the recording answers
# 0xdeadbeef (awk: the recordings run to many thousands of lines).
execute_process(COMMAND awk "NR == 1 { next } { n = NR } END { print int(n / 2) }" ${rec}
                OUTPUT_VARIABLE middle OUTPUT_STRIP_TRAILING_WHITESPACE)
execute_process(COMMAND awk "NR > ${middle} && $2 == \"R\" { print NR; exit }" ${rec}
                OUTPUT_VARIABLE at OUTPUT_STRIP_TRAILING_WHITESPACE)
if(at STREQUAL "")
    message(FATAL_ERROR "no register read past line ${middle} of ${rec}")
endif()
execute_process(COMMAND awk "NR == ${at} { $5 = ($5 == \"deadbeef\" ? \"0\" : \"deadbeef\") } { print }" ${rec}
                OUTPUT_FILE ${OUT}/planted.rec RESULT_VARIABLE status)
if(NOT status EQUAL 0)
    message(FATAL_ERROR "cannot write ${OUT}/planted.rec")
endif()
execute_process(COMMAND ${VXDIFF} replay ${replay} ${OUT}/planted.rec
                RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE err)
if(NOT status EQUAL 1 OR NOT out MATCHES "planted.rec:${at}: first divergence at [0-9.]+ ms: R board 0 [A-Z0-9_?]+ 0x[0-9a-f]+: ")
    message(FATAL_ERROR "the planted divergence at line ${at} was not named there (${status}):\n${out}${err}")
endif()
message(STATUS "${out}")
