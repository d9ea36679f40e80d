# Starts (ACTION=start) or ends (ACTION=end) the wine server that the Windows build's tests
# share. wine starts a server for a program when none runs and ends it a few seconds after the
# last program has ended; a program that starts while it ends can lose its connection to it
# ("wine client error:0: recvmsg: Connection reset by peer") and fail without running. The
# shared server runs from before the first test until after the last. SERVER is wine's
# wineserver, EMULATOR the command that runs the build's programs under wine (the environment
# that names the prefix and what starts wine, then wine), PREFIX that prefix, PROGRAM a
# program of the build and PERSISTENCE the seconds that the server stays once its last program
# has ended, which bounds its life when the tests stop before they end it. SCRATCH holds what
# the server and the program write; the program runs bounded, as the test scripts run it
# (nested_build.cmake).
cmake_minimum_required(VERSION 3.25)
foreach(variable ACTION SERVER EMULATOR PREFIX PROGRAM PERSISTENCE SCRATCH)
    if(NOT DEFINED ${variable})
        message(FATAL_ERROR "wine_server.cmake needs -D${variable}=...")
    endif()
endforeach()

include("${CMAKE_CURRENT_LIST_DIR}/nested_build.cmake")
# Seconds that the server may take to start, and its programs to end once it is told to end.
set(serverTimeout 60)
# wineserver's status when another server already runs for the prefix.
set(serverRunning 2)

# The emulator's command without wine itself: wineserver runs in the environment that names
# the prefix, started as wine is.
set(environment ${EMULATOR})
list(POP_BACK environment)
file(MAKE_DIRECTORY "${SCRATCH}")

# Runs wineserver with `option`, bounded by `seconds`; sets `status` and `err` (its standard
# error).
function(server option seconds)
    execute_process(COMMAND ${environment} "${SERVER}" ${option} INPUT_FILE /dev/null
                    OUTPUT_FILE "${SCRATCH}/server-out" ERROR_FILE "${SCRATCH}/server-err"
                    RESULT_VARIABLE result TIMEOUT ${seconds})
    file(READ "${SCRATCH}/server-err" text)
    set(status "${result}" PARENT_SCOPE)
    set(err "${text}" PARENT_SCOPE)
endfunction()

if(ACTION STREQUAL "start")
    # The server works in the prefix, which the first program run under wine fills.
    file(MAKE_DIRECTORY "${PREFIX}")
    server(-p${PERSISTENCE} ${serverTimeout})
    if(status EQUAL serverRunning)
        # A server that wine started for a program (the listing of the tests) or one that
        # tests stopped early left behind: this one starts once that one has ended.
        server(-w ${PERSISTENCE})
        server(-p${PERSISTENCE} ${serverTimeout})
    endif()
    if(NOT status EQUAL 0)
        message(FATAL_ERROR "wineserver -p${PERSISTENCE} ended with status ${status}: ${err}")
    endif()
    # A server counts its persistence from the end of its last program; one program run makes
    # it count, and starts the prefix's own processes before the tests. wine writes on standard
    # error while it fills a new prefix, so only the status counts.
    set(DEADLINE ${serverTimeout})
    run_program(out text result "${PROGRAM}")
    if(NOT result EQUAL 0)
        message(FATAL_ERROR "${PROGRAM} under the shared server ended with status ${result}: ${text}")
    endif()
elseif(ACTION STREQUAL "end")
    # The server ends, and with it the prefix's own processes. One that had ended already
    # left the last tests to servers of their own.
    server(-k ${serverTimeout})
    if(NOT status EQUAL 0)
        message(FATAL_ERROR "No wine server ran for ${PREFIX} to end (wineserver -k: status ${status}, ${err}): it ended before the tests did, or never started")
    endif()
    server(-w ${serverTimeout})
    if(NOT status EQUAL 0)
        message(FATAL_ERROR "wineserver -w ended with status ${status}: ${err}")
    endif()
else()
    message(FATAL_ERROR "wine_server.cmake: ACTION is start or end, not ${ACTION}")
endif()
