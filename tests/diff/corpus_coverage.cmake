# The corpus keeps covering what make test promises: every export called on
# an open board, and every board type on both bridges.
#   -DSESSIONS=a.vxs;b.vxs
set(text "")
foreach(f ${SESSIONS})
    file(READ "${f}" content)
    string(APPEND text "\n${content}")
endforeach()
set(missing)
foreach(call InitImageBoard ExitImageBoard SendI2CByte ReceiveI2CByte ReadProtCode WriteProtCode
             SetVideoParam SetCaptureParam SetTargetRect GetSignalParam WaitSignalEvent
             CaptureSingleTo GetCaptureStatus StopCapture)
    if(NOT text MATCHES "\n(poll )?${call}( [^\n]*)?\n")
        list(APPEND missing "a call of ${call}")
    endif()
endforeach()
foreach(type 4101 4102 4103 4104 4105 4201 4202)
    foreach(bridge plain probed)
        if(NOT text MATCHES "\nboard ${type} ${bridge}[ \n]")
            list(APPEND missing "a ${type} board on the ${bridge} bridge")
        endif()
    endforeach()
endforeach()
if(missing)
    string(JOIN "; " missing ${missing})
    message(FATAL_ERROR "the corpus lacks ${missing}")
endif()
