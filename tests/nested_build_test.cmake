# Tests of what the test scripts share (nested_build.cmake) on scratch stand-ins: settings that
# reach a nested configure exactly as given, whatever they hold, and programs run with their
# output, time and leftovers bounded, through RUNNER (and RUNNER_EMULATOR) when given and with
# the bound of the targets without a runner always. The nested configure uses GENERATOR;
# SCRATCH is removed first, and at the end when every check passed.
cmake_minimum_required(VERSION 3.25)
foreach(variable SCRATCH GENERATOR)
    if(NOT DEFINED ${variable})
        message(FATAL_ERROR "nested_build_test.cmake needs -D${variable}=...")
    endif()
endforeach()
include("${CMAKE_CURRENT_LIST_DIR}/nested_build.cmake")
file(REMOVE_RECURSE "${SCRATCH}")
file(MAKE_DIRECTORY "${SCRATCH}")

set(faults "")
# Adds `text`, given in one or more pieces, to the faults.
function(fault text)
    string(CONCAT text "${text}" ${ARGN})
    list(APPEND faults "${text}")
    set(faults "${faults}" PARENT_SCOPE)
endfunction()

# Settings that would end a bracket argument, run as code after a line break, split as a list
# or expand as a variable, were they written into CMake code.
set(names BRACKET CODE LIST OPENED ESCAPES)
set(BRACKET "-O0 -DQ=']==]'")
set(CODE "x]==] CACHE STRING \"\")\nfile(WRITE \"${SCRATCH}/ran\" \"\")\nset(y [==[ ")
set(LIST "qemu-aarch64;-L;/usr/aarch64-linux-gnu")
set(OPENED "-DA=[ -DB=[[")
set(ESCAPES "\\\\ \\\" \${SCRATCH} \$ENV{HOME} \\n")
# A project that writes each value it was given to a file of its own.
set(project "${SCRATCH}/project")
file(WRITE "${project}/CMakeLists.txt"
     "cmake_minimum_required(VERSION 3.25)\nproject(settings NONE)\n"
     "foreach(name ${names})\n    file(WRITE \"${SCRATCH}/seen-\${name}\" \"\${PROBE_\${name}}\")\nendforeach()\n")
set(settings "")
foreach(name IN LISTS names)
    nested_setting(settings PROBE_${name} STRING "${${name}}")
endforeach()
nested_configure("${SCRATCH}/build" "${project}" "${GENERATOR}" settings)
foreach(name IN LISTS names)
    file(READ "${SCRATCH}/seen-${name}" seen HEX)
    string(HEX "${${name}}" given)
    if(NOT seen STREQUAL given)
        fault("setting ${name} reached the build as ${seen}, not as given, ${given}")
    endif()
endforeach()
if(EXISTS "${SCRATCH}/ran")
    fault("a setting ran as code")
endif()
if(DEFINED ENV{QUEUESIM_NESTED_SETTINGS} OR DEFINED ENV{QUEUESIM_NESTED_PROBE_CODE})
    fault("the settings stayed in the environment after the configure")
endif()

# Whether process `pid` is alive (a zombie is not), as `alive`. Its /proc file is read by cat,
# whose failure says it is gone: the process can end between a look for the file and a read.
function(process_alive alive pid)
    set(state "")
    execute_process(COMMAND cat "/proc/${pid}/stat" RESULT_VARIABLE result OUTPUT_VARIABLE stat ERROR_QUIET)
    if(result EQUAL 0)
        string(REGEX MATCH "\\) ([A-Za-z])" state "${stat}")
        set(state "${CMAKE_MATCH_1}")
    endif()
    if(state STREQUAL "" OR state STREQUAL "Z" OR state STREQUAL "X")
        set(${alive} FALSE PARENT_SCOPE)
    else()
        set(${alive} TRUE PARENT_SCOPE)
    endif()
endfunction()

# Adds a fault, about the runs named `how`, unless process `pid` (which a run started) dies
# within a few seconds; kills it when it does not.
function(expect_gone how pid)
    # A killed process takes a moment to die.
    foreach(look RANGE 100)
        process_alive(alive ${pid})
        if(NOT alive)
            break()
        endif()
        execute_process(COMMAND "${CMAKE_COMMAND}" -E sleep 0.05)
    endforeach()
    if(alive)
        fault("${how}: process ${pid}, which the program started, outlived the run")
        execute_process(COMMAND kill -KILL ${pid})
    endif()
    set(faults "${faults}" PARENT_SCOPE)
endfunction()

# Sets `now` to the microseconds since the epoch, by the clock: string(TIMESTAMP) gives
# SOURCE_DATE_EPOCH instead when it is set, so it is unset for the call.
function(microseconds now)
    set(epochSet FALSE)
    if(DEFINED ENV{SOURCE_DATE_EPOCH})
        set(epochSet TRUE)
        set(epoch "$ENV{SOURCE_DATE_EPOCH}")
        unset(ENV{SOURCE_DATE_EPOCH})
    endif()
    string(TIMESTAMP time "%s%f" UTC)
    if(epochSet)
        set(ENV{SOURCE_DATE_EPOCH} "${epoch}")
    endif()
    set(${now} ${time} PARENT_SCOPE)
endfunction()

# The runs, named `how`, of run_program as it is set up: a program that exits; one that writes
# exactly the bound; one that writes without end to each stream; one that outlives a short
# deadline, ignoring SIGTERM, with a child of its own; one that a signal of its own ends; one
# that leaves a process behind, also one whose name holds a line break; and deadlines that
# are none. The scripts hold no semicolon, which would split them in two as CMake lists:
# their commands are lines. Every sleep is bounded, and what a run leaves is killed.
function(check_runs how)
    # Each run stopped ends with this status.
    set(stoppedStatus 125)
    # The bytes of a block of the file size limit of the runs without a runner, by which their
    # files may go beyond the bound.
    set(block 512)
    # A script that starts `sleep 30` in the background from each file that its arguments
    # name, its streams elsewhere, waits until each process runs it rather than the shell that
    # starts it (its name's first line is "sleep"), and prints their numbers, a line each.
    set(leaves "for sleep\ndo \"$sleep\" 30 </dev/null >/dev/null 2>&1 & p=$!\nuntil read -r name </proc/$p/comm && [ \"$name\" = sleep ]\n"
               "do sleep 0.01\ndone\necho $p\ndone")
    string(CONCAT leaves ${leaves})

    run_program(out err status /bin/sh -c "printf out && printf err >&2 && exit 3")
    if(NOT out STREQUAL "out" OR NOT err STREQUAL "err" OR NOT status EQUAL 3)
        fault("${how}: a program that exits gave '${out}' '${err}' with status ${status}, not 'out' 'err' and 3")
    endif()

    run_program(out err status /bin/sh -c "yes | head -c ${outputLimit}")
    string(LENGTH "${out}" length)
    if(NOT status EQUAL 0 OR NOT length EQUAL outputLimit OR NOT err STREQUAL "")
        fault("${how}: a program that wrote exactly ${outputLimit} bytes kept ${length} and ended with status "
              "${status}, saying '${err}'")
    endif()

    # What a runaway writer wrote is kept up to the bound, and the stream is named; without a
    # runner, its file grows by at most one block past the bound.
    foreach(stream IN ITEMS "standard output" "standard error")
        set(redirection "")
        set(file "${SCRATCH}/run-out")
        if(stream STREQUAL "standard error")
            set(redirection " >&2")
            set(file "${SCRATCH}/run-err")
        endif()
        run_program(out err status /bin/sh -c "exec yes${redirection}")
        # The bytes kept of the stream, and what is said after them.
        string(LENGTH "${out}" length)
        set(report "${err}")
        if(redirection)
            string(REPLACE "y\n" "" report "${err}")
            string(LENGTH "${err}" length)
            string(LENGTH "${report}" reportLength)
            math(EXPR length "${length} - ${reportLength}")
        endif()
        string(FIND "${report}" "wrote more than ${outputLimit} bytes to its ${stream}" said)
        if(NOT status EQUAL stoppedStatus OR said EQUAL -1 OR length GREATER outputLimit)
            fault("${how}: a runaway writer on ${stream} kept ${length} bytes and ended with status ${status}, "
                  "saying '${report}'")
        endif()
        if(NOT RUNNER)
            file(SIZE "${file}" size)
            math(EXPR most "${outputLimit} + ${block}")
            if(size GREATER most)
                fault("${how}: a runaway writer on ${stream} wrote ${size} bytes to its file, more than ${most}")
            endif()
        endif()
    endforeach()

    # A deadline as short as a shell can be sure to start and say something in, and tried
    # again twice as long when it could not (a loaded machine), up to 2 s. The run takes at
    # least its deadline, and ends soon after it.
    set(deadlines 0.25 0.5 1 2)
    set(deadlinesInMilliseconds 250 500 1000 2000)
    foreach(try IN ZIP_LISTS deadlines deadlinesInMilliseconds)
        set(DEADLINE ${try_0})
        set(milliseconds ${try_1})
        # The longest that a run with this deadline may take, its end included: ample on a
        # loaded machine, and well short of the runner's own default of 10 s.
        math(EXPR deadlineRun "(${milliseconds} + 6000) * 1000")
        math(EXPR least "${milliseconds} * 1000")
        microseconds(started)
        run_program(out err status /bin/sh -c "trap '' TERM\nsleep 30 & echo $!\nwait")
        microseconds(ended)
        math(EXPR took "${ended} - ${started}")
        string(STRIP "${out}" pid)
        if(pid MATCHES "^[0-9]+$" OR milliseconds EQUAL 2000)
            break()
        endif()
    endforeach()
    # The other runs with run_program's own deadline.
    unset(DEADLINE)
    if(NOT status EQUAL stoppedStatus OR NOT err MATCHES "did not end within its deadline of ${milliseconds} ms"
       OR took LESS least OR NOT took LESS deadlineRun OR NOT pid MATCHES "^[0-9]+$")
        fault("${how}: a hanging program ended with status ${status} after ${took} microseconds, printing '${out}' "
              "and saying '${err}'")
    endif()
    # Without a runner, the deadline kills the program's whole group, which leaves nothing.
    if(NOT RUNNER AND err MATCHES "left behind")
        fault("${how}: the deadline left the hanging program's child behind: '${err}'")
    endif()
    if(pid MATCHES "^[0-9]+$")
        expect_gone("${how}" ${pid})
    endif()

    run_program(out err status /bin/sh -c "kill -TERM $$")
    if(NOT status EQUAL stoppedStatus OR NOT err MATCHES "ended by signal 15 \\(SIGTERM\\)")
        fault("${how}: a program that SIGTERM ended gave status ${status}, saying '${err}'")
    endif()

    # One whose name holds a line break, which ends the first line of its /proc/PID/stat.
    set(named "${SCRATCH}/sleep\nwith a line break")
    if(NOT EXISTS "${named}")
        file(CREATE_LINK /bin/sleep "${named}" SYMBOLIC)
    endif()
    run_program(out err status /bin/sh -c "${leaves}" sh /bin/sleep "${named}")
    string(REGEX MATCHALL "[0-9]+" pids "${out}")
    list(LENGTH pids count)
    set(left TRUE)
    foreach(pid IN LISTS pids)
        if(NOT err MATCHES "process ${pid} \\('[^']+' '30'\\)")
            set(left FALSE)
        endif()
    endforeach()
    if(NOT status EQUAL stoppedStatus OR NOT count EQUAL 2 OR NOT left OR NOT err MATCHES "left behind process ")
        fault("${how}: a program that left two processes behind ended with status ${status}, printing '${out}' "
              "and saying '${err}'")
    endif()
    foreach(pid IN LISTS pids)
        expect_gone("${how}" ${pid})
    endforeach()

    # No deadline at all, which GNU timeout would take 0 for.
    foreach(DEADLINE 0 0.000 -1)
        run_program(out err status /bin/sh -c "echo ran")
        if(NOT status EQUAL stoppedStatus OR NOT out STREQUAL "" OR NOT err MATCHES "SECONDS")
            fault("${how}: a deadline of ${DEADLINE} s gave status ${status}, printing '${out}' and saying '${err}'")
        endif()
    endforeach()
    set(faults "${faults}" PARENT_SCOPE)
endfunction()

# The runs are timed as in a packager's build, whose SOURCE_DATE_EPOCH the clock ignores.
set(ENV{SOURCE_DATE_EPOCH} 1700000000)
if(RUNNER)
    check_runs("through ${RUNNER}")
endif()
set(RUNNER "")
check_runs("bounded without a runner")

if(faults)
    list(JOIN faults "\n  " faults)
    message(FATAL_ERROR "the scripts' module failed:\n  ${faults}")
endif()
file(REMOVE_RECURSE "${SCRATCH}")
