# What the test scripts share: nested builds of the project configured with given settings,
# built, and the programs they make run with a bound on time and output.
#
# Included by a script (cmake -P), it defines the functions below. Given to a nested configure
# as its initial cache (cmake -C), it makes each entry that QUEUESIM_NESTED_SETTINGS names
# (NAME:TYPE;...) a cache entry of that type, its value read from the environment variable
# QUEUESIM_NESTED_<NAME> exactly as it is: a value is handed over as data, never as code, so
# that no flag can end a quotation or run as CMake code, and semicolons, brackets and line
# breaks stay as given.
#
# A program is run (run_program) through RUNNER, the path of queuesim_bounded_run, which the
# script is given with RUNNER_EMULATOR, the command that runs the target's programs here, when
# there is one; the runner starts it through the tests' process launcher, with its bound on
# each stream, its deadline, and the end of every process of the run. Windows targets have no
# runner, since their toolchain makes Windows programs only: there support/bounded_run.sh
# bounds the run alike with this machine's tools, the program's streams going to files no
# larger than the launcher's bound (outputLimit), GNU timeout killing its process group at the
# deadline, and what it left in its session killed after it. Either way a run that was
# stopped, or that left a process behind, ends with status 125 and says why.
cmake_minimum_required(VERSION 3.25)

# The most bytes of each of the program's streams that are kept: the launcher's captureLimit.
set(outputLimit 4194304)

if(NOT CMAKE_SCRIPT_MODE_FILE)
    # The initial cache of a nested configure.
    set(nestedEntries "$ENV{QUEUESIM_NESTED_SETTINGS}")
    foreach(entry IN LISTS nestedEntries)
        string(REPLACE ":" ";" entry "${entry}")
        list(GET entry 0 name)
        list(GET entry 1 type)
        set(${name} "$ENV{QUEUESIM_NESTED_${name}}" CACHE ${type} "")
    endforeach()
    return()
endif()

set(nestedBuildModule "${CMAKE_CURRENT_LIST_FILE}")
set(boundedRunScript "${CMAKE_CURRENT_LIST_DIR}/support/bounded_run.sh")

# Runs the command in ARGN and stops the script when it fails, naming it `what` and showing
# what it wrote.
function(nested_run what)
    execute_process(COMMAND ${ARGN} RESULT_VARIABLE result OUTPUT_VARIABLE out ERROR_VARIABLE out)
    if(NOT result EQUAL 0)
        message(FATAL_ERROR "${what} failed (${result}):\n${out}")
    endif()
endfunction()

# Adds to the settings `settingsList` of a nested build the cache entry `name`, of `type`, with
# `value`, which is kept as it is whatever it holds. `settingsList` is the name of the caller's
# list of the entries' NAME:TYPE; each value is kept in the caller's variable `settingsList`.NAME.
# (The parameters' names are unlike any caller's variables, which they would hide.)
function(nested_setting settingsList name type value)
    list(APPEND ${settingsList} "${name}:${type}")
    set(${settingsList} "${${settingsList}}" PARENT_SCOPE)
    set(${settingsList}.${name} "${value}" PARENT_SCOPE)
endfunction()

# Adds to `settingsList` the entries NAME of `type` given in ARGN as NAME=value, each value kept
# as it is after the first "=".
function(nested_settings settingsList type)
    foreach(setting IN LISTS ARGN)
        string(FIND "${setting}" "=" split)
        string(SUBSTRING "${setting}" 0 ${split} name)
        math(EXPR split "${split} + 1")
        string(SUBSTRING "${setting}" ${split} -1 value)
        nested_setting(${settingsList} "${name}" ${type} "${value}")
        set(${settingsList}.${name} "${${settingsList}.${name}}" PARENT_SCOPE)
    endforeach()
    set(${settingsList} "${${settingsList}}" PARENT_SCOPE)
endfunction()

# Adds to `settingsList` those of the outer build's target that the script was given and that are
# not empty: COMPILER, TOOLCHAIN_FILE, CXX_FLAGS (with `extraFlags` after them, when given),
# LINKER_FLAGS and EMULATOR.
function(nested_target_settings settingsList extraFlags)
    string(STRIP "${CXX_FLAGS} ${extraFlags}" cxxFlags)
    foreach(setting COMPILER:CMAKE_CXX_COMPILER TOOLCHAIN_FILE:CMAKE_TOOLCHAIN_FILE cxxFlags:CMAKE_CXX_FLAGS
                    LINKER_FLAGS:CMAKE_EXE_LINKER_FLAGS EMULATOR:CMAKE_CROSSCOMPILING_EMULATOR)
        string(REPLACE ":" ";" setting "${setting}")
        list(GET setting 0 given)
        list(GET setting 1 variable)
        if(NOT "${${given}}" STREQUAL "")
            nested_setting(${settingsList} ${variable} STRING "${${given}}")
            set(${settingsList}.${variable} "${${settingsList}.${variable}}" PARENT_SCOPE)
        endif()
    endforeach()
    set(${settingsList} "${${settingsList}}" PARENT_SCOPE)
endfunction()

# Adds to `settingsList` the project's own choices that the presets turn on (CMakePresets.json's
# base preset), so that a nested Release build is the release preset's program.
function(nested_preset_settings settingsList)
    nested_settings(${settingsList} BOOL QUEUESIM_WARNINGS=ON QUEUESIM_HARDENING=ON QUEUESIM_TUNED_RELEASE=ON)
    set(${settingsList} "${${settingsList}}" PARENT_SCOPE)
    foreach(name QUEUESIM_WARNINGS QUEUESIM_HARDENING QUEUESIM_TUNED_RELEASE)
        set(${settingsList}.${name} ON PARENT_SCOPE)
    endforeach()
endfunction()

# Configures the build in `build` from the sources in `source` with `generator` and the
# settings `settingsList`, and stops the script when that fails; given the names of two
# variables after the settings, it stops nothing and sets them to the configure's status and
# to what it wrote.
function(nested_configure build source generator settingsList)
    foreach(entry IN LISTS ${settingsList})
        string(REGEX REPLACE ":.*" "" name "${entry}")
        set(ENV{QUEUESIM_NESTED_${name}} "${${settingsList}.${name}}")
    endforeach()
    set(ENV{QUEUESIM_NESTED_SETTINGS} "${${settingsList}}")
    set(configure "${CMAKE_COMMAND}" -C "${nestedBuildModule}" -S "${source}" -B "${build}" -G "${generator}")
    if(ARGC EQUAL 6)
        execute_process(COMMAND ${configure} RESULT_VARIABLE result OUTPUT_VARIABLE out ERROR_VARIABLE out)
        set(${ARGV4} "${result}" PARENT_SCOPE)
        set(${ARGV5} "${out}" PARENT_SCOPE)
    else()
        nested_run("configuring ${build}" ${configure})
    endif()
    unset(ENV{QUEUESIM_NESTED_SETTINGS})
    foreach(entry IN LISTS ${settingsList})
        string(REGEX REPLACE ":.*" "" name "${entry}")
        unset(ENV{QUEUESIM_NESTED_${name}})
    endforeach()
endfunction()

# Builds the target `target` of the build in `build` in its Release configuration (named too
# for a generator of several), and stops the script when that fails.
function(nested_build build target)
    nested_run("building ${build}" "${CMAKE_COMMAND}" --build "${build}" --config Release --target "${target}")
endfunction()

# Runs `program` (a target's program, run through EMULATOR when given) with the arguments in
# ARGN and standard input /dev/null, for at most DEADLINE seconds (60 when not given), and sets
# `out` and `err` to what it wrote, each at most outputLimit bytes, and `status` to its exit
# status. When the run is stopped (the deadline passed, a stream went beyond outputLimit bytes,
# a signal ended it) or left a process behind, `err` ends with what went wrong, a line for
# each thing, and `status` is 125. Scratch files, on Windows targets, go to SCRATCH.
function(run_program out err status program)
    if(NOT DEFINED DEADLINE)
        set(DEADLINE 60)
    endif()
    if(RUNNER)
        execute_process(COMMAND ${RUNNER_EMULATOR} "${RUNNER}" ${DEADLINE} ${EMULATOR} "${program}" ${ARGN}
                        RESULT_VARIABLE result OUTPUT_VARIABLE output ERROR_VARIABLE errors)
    else()
        file(MAKE_DIRECTORY "${SCRATCH}")
        file(REMOVE "${SCRATCH}/run-out" "${SCRATCH}/run-err")
        bounded_command(bounded ${DEADLINE} "${SCRATCH}/run-out" "${SCRATCH}/run-err")
        execute_process(COMMAND ${bounded} ${EMULATOR} "${program}" ${ARGN} INPUT_FILE /dev/null
                        RESULT_VARIABLE result ERROR_VARIABLE stopped)
        set(output "")
        set(errors "")
        if(EXISTS "${SCRATCH}/run-err")
            file(READ "${SCRATCH}/run-out" output LIMIT ${outputLimit})
            file(READ "${SCRATCH}/run-err" errors LIMIT ${outputLimit})
        endif()
        string(APPEND errors "${stopped}")
    endif()
    set(${out} "${output}" PARENT_SCOPE)
    set(${err} "${errors}" PARENT_SCOPE)
    set(${status} "${result}" PARENT_SCOPE)
endfunction()

# Sets `command` to the command that runs the command after it bounded as the targets without
# a runner bound it (support/bounded_run.sh): its standard output to the file `outFile` and
# its standard error to the file `errFile`, each allowed outputLimit bytes, its process group
# killed after `seconds`, and what it left in its session killed once it has ended. The
# command's own standard error is the report of what stopped the run, empty when nothing did;
# its status is then 125.
function(bounded_command command seconds outFile errFile)
    set(${command} setsid -w sh "${boundedRunScript}" ${seconds} ${outputLimit} "${outFile}" "${errFile}"
        PARENT_SCOPE)
endfunction()
