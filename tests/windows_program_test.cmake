# Runs the Windows program as a user would, through the EMULATOR that runs it here: the
# summary of a run and of the default run, each rejected argument (characters outside ASCII
# that look like digits, signs or white space among them), the name of a program whose name
# is not all ASCII, a standard output that cannot be written or whose reader has gone, and
# the longest command line that starts the program and one too long. Every stream goes to a file
# in SCRATCH, read back as bytes: the program writes CRLF line ends, whose CR CMake drops
# when it reads a file or output as text. The arguments are given in UTF-8, which wine turns
# into the UTF-16 command line of a Windows program as typed when its locale's encoding is
# UTF-8 (the emulator's command sets one).
cmake_minimum_required(VERSION 3.25)
foreach(variable PROGRAM EMULATOR SCRATCH)
    if(NOT DEFINED ${variable})
        message(FATAL_ERROR "windows_program_test.cmake needs -D${variable}=...")
    endif()
endforeach()

include("${CMAKE_CURRENT_LIST_DIR}/nested_build.cmake")
# Seconds that one run of the program may take, the emulator's start included.
set(runTimeout 120)
# Width of the label column and of the value column of the summary.
set(labelWidth 20)
set(valueWidth 15)
# The name the program is given on Windows: its DOS path, on the drive that holds '/'.
string(REPLACE "/" "\\" programName "Z:${PROGRAM}")
if(NOT EXISTS "${PROGRAM}" OR IS_DIRECTORY "${PROGRAM}")
    message(FATAL_ERROR "There is no program ${PROGRAM} to run.")
endif()
file(REMOVE_RECURSE "${SCRATCH}")
file(MAKE_DIRECTORY "${SCRATCH}")

set(faults "")
# Adds `text`, about the run named `what`, to the faults.
macro(fault what text)
    list(APPEND faults "${what}: ${text}")
endmacro()

# Runs the program through the emulator, with ARGV1 as its one argument when given (which
# may be empty), standard output to `output` ("" for a file in SCRATCH) and standard error
# to a file, the whole command started by `launcher` when that is set, each file, the time and
# what it leaves bounded as bounded_command bounds them (a run that it stops, or that leaves a
# process behind, stops the test); sets `status`, `out` (the bytes of standard output, as
# hexadecimal, when it went to SCRATCH) and `err` (those of standard error).
function(run output)
    if(output STREQUAL "")
        set(output "${SCRATCH}/out")
    endif()
    file(REMOVE "${SCRATCH}/out" "${SCRATCH}/err")
    bounded_command(bounded ${runTimeout} "${output}" "${SCRATCH}/err")
    # Given quoted, the argument stays even when it is empty; no argument is none at all.
    if(ARGC GREATER 1)
        execute_process(COMMAND ${bounded} ${launcher} ${EMULATOR} "${PROGRAM}" "${ARGV1}" INPUT_FILE /dev/null
                        ERROR_VARIABLE stopped RESULT_VARIABLE result)
    else()
        execute_process(COMMAND ${bounded} ${launcher} ${EMULATOR} "${PROGRAM}" INPUT_FILE /dev/null
                        ERROR_VARIABLE stopped RESULT_VARIABLE result)
    endif()
    if(NOT stopped STREQUAL "")
        message(FATAL_ERROR "${PROGRAM} ${ARGV1}:\n${stopped}")
    endif()
    set(out "")
    if(EXISTS "${SCRATCH}/out")
        file(READ "${SCRATCH}/out" out HEX)
    endif()
    file(READ "${SCRATCH}/err" err HEX)
    set(status "${result}" PARENT_SCOPE)
    set(out "${out}" PARENT_SCOPE)
    set(err "${err}" PARENT_SCOPE)
endfunction()

# Adds a fault unless the last run, named `what`, ended with status 0 and wrote nothing to
# standard error.
macro(expect_success what)
    if(NOT status EQUAL 0)
        fault("${what}" "status ${status}")
    endif()
    if(NOT err STREQUAL "")
        fault("${what}" "wrote to standard error: ${err}")
    endif()
endmacro()

# Sets `out` to `text` as hexadecimal bytes, every "\n" written as Windows writes it, "\r\n".
function(windows_bytes out text)
    string(REPLACE "\n" "\r\n" text "${text}")
    string(HEX "${text}" text)
    set(${out} "${text}" PARENT_SCOPE)
endfunction()

# Checks the summary in `out` of a run of at least `minutes` minutes.
function(expect_summary what minutes)
    # Every line ends in CRLF: as many CR bytes as LF bytes, each CR before its LF.
    string(REGEX MATCHALL "0a" lineFeeds "${out}")
    string(REGEX MATCHALL "0d" carriageReturns "${out}")
    string(REGEX MATCHALL "0d0a" lineEnds "${out}")
    list(LENGTH lineFeeds lineFeeds)
    list(LENGTH carriageReturns carriageReturns)
    list(LENGTH lineEnds lineEnds)
    if(NOT lineFeeds EQUAL 5 OR NOT carriageReturns EQUAL 5 OR NOT lineEnds EQUAL 5 OR NOT out MATCHES "0d0a$")
        fault("${what}" "${lineFeeds} LF and ${carriageReturns} CR bytes, ${lineEnds} of them CRLF, where five lines end in CRLF: ${out}")
    endif()
    # The five lines, a line an element, read as text, which drops each line's CR.
    file(READ "${SCRATCH}/out" text)
    string(REPLACE "\n" ";" lines "${text}")
    list(POP_BACK lines)
    list(LENGTH lines lineCount)
    if(NOT lineCount EQUAL 5)
        fault("${what}" "wrote ${lineCount} lines, not the five of a summary: ${out}")
        set(faults "${faults}" PARENT_SCOPE)
        return()
    endif()
    set(rows
        "Simulation duration:|[0-9]+| minutes"
        "Customers Served:|[0-9]+|"
        "Average Wait:|[0-9]+\\.[0-9]| minutes"
        "Longest Wait: |[0-9]+| minutes"
        "Customers in queue: |[0-9]+|")
    foreach(line row IN ZIP_LISTS lines rows)
        string(REPLACE "|" ";" row "${row}")
        list(GET row 0 label)
        list(GET row 1 value)
        list(GET row 2 suffix)
        string(LENGTH "${label}" labelLength)
        math(EXPR pad "${labelWidth} - ${labelLength}")
        string(REPEAT " " ${pad} labelPad)
        math(EXPR lineLength "${labelWidth} + ${valueWidth}")
        string(LENGTH "${suffix}" suffixLength)
        math(EXPR lineLength "${lineLength} + ${suffixLength}")
        string(LENGTH "${line}" length)
        if(NOT line MATCHES "^${label}${labelPad} *(${value})${suffix}$" OR NOT length EQUAL lineLength)
            fault("${what}" "line '${line}' is not '${label}', a value right-aligned in ${valueWidth} columns and '${suffix}'")
        endif()
    endforeach()
    list(GET lines 0 first)
    string(REGEX MATCH "[0-9]+" duration "${first}")
    if(duration LESS minutes)
        fault("${what}" "ran ${duration} minutes, fewer than ${minutes}")
    endif()
    set(faults "${faults}" PARENT_SCOPE)
endfunction()

# Stops the test when the last run, named `what`, did not run the program at all (a PROGRAM
# that is no Windows program, an emulator that cannot start): no status 0, or no output.
function(expect_started what)
    if(NOT status EQUAL 0 OR out STREQUAL "")
        set(output "")
        if(EXISTS "${SCRATCH}/out")
            file(READ "${SCRATCH}/out" output)
        endif()
        file(READ "${SCRATCH}/err" errors)
        string(STRIP "${output}" output)
        string(STRIP "${errors}" errors)
        list(JOIN EMULATOR " " emulator)
        message(FATAL_ERROR "${PROGRAM} did not run under ${emulator} (${what}): status ${status}, "
                            "standard output '${output}', standard error '${errors}'")
    endif()
endfunction()

run("" 60)
expect_started("queuesim 60")
expect_success("queuesim 60")
expect_summary("queuesim 60" 60)

# The default run, and accepted arguments whose text after the digits, a character outside
# ASCII included, is ignored.
foreach(case "|1440" "60€|60" " +60|60")
    string(REPLACE "|" ";" case "${case}")
    list(GET case 0 argument)
    list(GET case 1 minutes)
    if(argument STREQUAL "")
        set(what "the default run")
        run("")
    else()
        set(what "queuesim '${argument}'")
        run("" "${argument}")
    endif()
    expect_success("${what}")
    expect_summary("${what}" ${minutes})
endforeach()

windows_bytes(rejection "Invalid duration.\nUsage: ${programName} minutes (min 30)\n")
# Rejected arguments, among them fullwidth digits and signs and Arabic-Indic digits, which
# are no ASCII digits or signs (the ANSI command line would have made "６０" and "＋60" of
# ASCII digits and signs).
foreach(argument abc 29 "" 4294967326 -5 "６０" "＋60" "－60" "٦٠")
    set(what "queuesim '${argument}'")
    run("" "${argument}")
    expect_success("${what}")
    if(NOT out STREQUAL rejection)
        fault("${what}" "wrote ${out}, not ${rejection}")
    endif()
endforeach()

# The program under a name with a character that the ANSI code page has (wine's code page
# 1252 writes "é" as the byte e9) and one that it lacks, the fullwidth "６": the usage line
# and the diagnostic name it in that code page, the character it lacks as "?" (3f), neither
# in UTF-8 nor as a look-alike "6".
set(unnamedProgram "${PROGRAM}")
set(PROGRAM "${SCRATCH}/queuesim-é６.exe")
file(COPY_FILE "${unnamedProgram}" "${PROGRAM}")
string(REPLACE "/" "\\" namedDirectory "Z:${SCRATCH}")
windows_bytes(shownName "${namedDirectory}\\queuesim-")
string(HEX ".exe" extension)
string(APPEND shownName "e93f${extension}")
windows_bytes(usage "Invalid duration.\nUsage: ")
windows_bytes(minimum " minutes (min 30)\n")
run("" abc)
expect_success("queuesim-é６.exe abc")
if(NOT out STREQUAL "${usage}${shownName}${minimum}")
    fault("queuesim-é６.exe abc" "wrote ${out}, not ${usage}${shownName}${minimum}")
endif()
windows_bytes(noSpace ": write error: No space left on device\n")
run(/dev/full 60)
if(NOT status EQUAL 1 OR NOT err STREQUAL "${shownName}${noSpace}")
    fault("queuesim-é６.exe 60 >/dev/full" "status ${status}, standard error ${err}, not status 1 and ${shownName}${noSpace}")
endif()
set(PROGRAM "${unnamedProgram}")

# A standard output that every write fails on, and one that is closed: status 1 and one line.
windows_bytes(noSpace "${programName}: write error: No space left on device\n")
run(/dev/full 60)
if(NOT status EQUAL 1 OR NOT err STREQUAL noSpace)
    fault("queuesim 60 >/dev/full" "status ${status}, standard error ${err}, not status 1 and ${noSpace}")
endif()
windows_bytes(badDescriptor "${programName}: write error: Bad file descriptor\n")
# (The shell's script has no semicolon, which would split it in two as a CMake list.)
set(launcher sh -c "exec >&- && exec \"$@\"" sh)
run("" 60)
if(NOT status EQUAL 1 OR NOT err STREQUAL badDescriptor)
    fault("queuesim 60 >&-" "status ${status}, standard error ${err}, not status 1 and ${badDescriptor}")
endif()

# A standard output whose reader has gone: Windows has no SIGPIPE, so the write fails and the
# program ends with status 1 and one line, its reason wine's for the broken pipe. The reader
# ends at once; the program's start under the emulator takes far longer, and a second more
# leaves no doubt that the reader has gone before the first write. The shell writes the
# program's status to a file, since its own is the reader's.
windows_bytes(brokenPipe "${programName}: write error: Invalid argument\n")
file(WRITE "${SCRATCH}/gone-reader.sh"
    "status=\"$1\"\nshift\n{ sleep 1\n  \"$@\"\n  echo $? >\"$status\"\n} | true\n")
set(launcher sh "${SCRATCH}/gone-reader.sh" "${SCRATCH}/gone-reader-status")
run("" 60)
file(STRINGS "${SCRATCH}/gone-reader-status" goneReaderStatus)
if(NOT goneReaderStatus STREQUAL "1" OR NOT err STREQUAL brokenPipe)
    fault("queuesim 60 | (a reader that has gone)" "status ${goneReaderStatus}, standard error ${err}, not status 1 and ${brokenPipe}")
endif()
set(launcher "")

# The longest command line that Windows starts is 32767 characters with its terminating null:
# the program's name, quoted, a space and the argument. An argument that leaves the line
# within it reaches the program, which rejects a number that long; one character more and no
# program starts, and nothing is written. wine says why it started none only in its err debug
# class, which the emulator's command turns off with the rest (WINEDEBUG=-all), and a start of
# wine that fails for any other reason ends the same way, with status 1 and no output: the
# two runs turn that class on, so that the longest line shows any reason why wine did not
# start it, and the line one character longer is refused for its length, in wine's words
# ("command line too long"), and for nothing else.
set(commandLineLimit 32767)
string(LENGTH "${programName}" nameLength)
math(EXPR longestArgument "${commandLineLimit} - 1 - (${nameLength} + 2) - 1")
string(REPEAT "9" ${longestArgument} argument)
set(quietEmulator "${EMULATOR}")
list(FILTER EMULATOR EXCLUDE REGEX "^WINEDEBUG=")
if(EMULATOR STREQUAL quietEmulator)
    message(FATAL_ERROR "The emulator's command sets no WINEDEBUG: ${quietEmulator}")
endif()
list(TRANSFORM quietEmulator REPLACE "^WINEDEBUG=.*$" "WINEDEBUG=-all,err+all" OUTPUT_VARIABLE EMULATOR)
set(what "queuesim with an argument of ${longestArgument} characters")
run("" "${argument}")
# wine's own lines, a thread's number and the class first, are not the program's.
file(READ "${SCRATCH}/err" errors)
string(REGEX REPLACE "[0-9a-f]+:err:[^\n]*\n" "" programErrors "${errors}")
if(NOT status EQUAL 0 OR NOT programErrors STREQUAL "" OR NOT out STREQUAL rejection)
    fault("${what}" "status ${status}, standard output ${out}, standard error '${errors}', not status 0, nothing of the program's on standard error and ${rejection}")
endif()
run("" "${argument}9")
file(READ "${SCRATCH}/err" errors)
if(status EQUAL 0 OR NOT out STREQUAL "" OR NOT errors MATCHES "^[0-9a-f]+:err:[a-z]+:[a-z_]+ command line too long \\(${commandLineLimit}\\)\n$")
    math(EXPR tooLong "${longestArgument} + 1")
    fault("queuesim with an argument of ${tooLong} characters" "status ${status}, standard output ${out}, standard error '${errors}', where wine starts no program for a command line too long and says only that")
endif()
set(EMULATOR "${quietEmulator}")

if(faults)
    list(JOIN faults "\n" faults)
    message(FATAL_ERROR "${faults}")
endif()
