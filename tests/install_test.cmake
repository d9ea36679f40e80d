# Installs the build into a scratch prefix and checks the program and its manual page there;
# CONFIG, when given, is the configuration to install, for a generator of several; DEADLINE
# the seconds that the installed program may run (60 when not given); RUNNER and
# RUNNER_EMULATOR, when given, what runs the program (nested_build.cmake says how), SCRATCH
# where its output goes where there is no runner.
cmake_minimum_required(VERSION 3.25)
foreach(variable BUILD_DIR PREFIX)
    if(NOT DEFINED ${variable})
        message(FATAL_ERROR "install_test.cmake needs -D${variable}=...")
    endif()
endforeach()
include("${CMAKE_CURRENT_LIST_DIR}/nested_build.cmake")

file(REMOVE_RECURSE "${PREFIX}")
set(config "")
if(CONFIG)
    set(config --config "${CONFIG}")
endif()
execute_process(COMMAND "${CMAKE_COMMAND}" --install "${BUILD_DIR}" ${config} --prefix "${PREFIX}"
                RESULT_VARIABLE result OUTPUT_QUIET)
if(NOT result EQUAL 0)
    message(FATAL_ERROR "cmake --install failed: ${result}")
endif()

set(program "${PREFIX}/bin/queuesim${EXECUTABLE_SUFFIX}")
set(page "${PREFIX}/share/man/man1/queuesim.1")
# The program and its page, and nothing else.
file(GLOB_RECURSE installed LIST_DIRECTORIES false "${PREFIX}/*")
list(SORT installed)
set(expected "${program}" "${page}")
list(SORT expected)
if(NOT installed STREQUAL expected)
    message(FATAL_ERROR "installed ${installed}, not just ${expected}")
endif()

string(REPLACE "." "\\." suffixPattern "${EXECUTABLE_SUFFIX}")
# EMULATOR, when given, is the command that runs the target's programs here.
run_program(out err result "${program}" 29)
if(NOT result EQUAL 0 OR NOT err STREQUAL "" OR NOT out MATCHES "^Invalid duration\\.\nUsage: [^\n]*queuesim${suffixPattern} minutes \\(min 30\\)\n$")
    message(FATAL_ERROR "installed program answered '${out}' '${err}' with status ${result}")
endif()

execute_process(COMMAND groff -man -Tutf8 -ww -z "${page}" RESULT_VARIABLE result ERROR_VARIABLE warnings)
if(NOT result EQUAL 0 OR NOT warnings STREQUAL "")
    message(FATAL_ERROR "groff found fault with the manual page (status ${result}):\n${warnings}")
endif()

# The page's title line carries the project's version and a date; Build.ManualPageDate checks
# which date in trees whose dates it knows.
file(STRINGS "${page}" title REGEX "^\\.TH ")
if(NOT title MATCHES "^\\.TH QUEUESIM 1 [0-9][0-9][0-9][0-9]-[0-1][0-9]-[0-3][0-9] \"queuesim [0-9]+\\.[0-9]+\\.[0-9]+\" ")
    message(FATAL_ERROR "the manual page's title line has no date or version: ${title}")
endif()

file(STRINGS "${page}" headings REGEX "^\\.SH ")
foreach(section NAME SYNOPSIS DESCRIPTION OUTPUT "EXIT STATUS" DIAGNOSTICS EXAMPLES)
    if(NOT ".SH ${section}" IN_LIST headings)
        message(FATAL_ERROR "the manual page has no ${section} section")
    endif()
endforeach()
