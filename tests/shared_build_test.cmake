# Builds the program as packagers do, in Release with BUILD_SHARED_LIBS on, installs it into a
# scratch prefix and runs the installed program: it must not depend on libraries left behind.
# The build is configured for the outer build's target: its compiler, and when given its
# TOOLCHAIN_FILE, CXX_FLAGS, LINKER_FLAGS and EMULATOR (which also runs the program here);
# every option of the project keeps its default. The installed program is left in
# SCRATCH/prefix for the hardening test. DEADLINE, when given, is the seconds that the
# installed program may run (60 otherwise).
cmake_minimum_required(VERSION 3.25)
foreach(variable SOURCE_DIR SCRATCH GENERATOR COMPILER)
    if(NOT DEFINED ${variable})
        message(FATAL_ERROR "shared_build_test.cmake needs -D${variable}=...")
    endif()
endforeach()
if(NOT DEFINED DEADLINE)
    set(DEADLINE 60)
endif()

function(run what)
    execute_process(COMMAND ${ARGN} RESULT_VARIABLE result OUTPUT_VARIABLE out ERROR_VARIABLE out)
    if(NOT result EQUAL 0)
        message(FATAL_ERROR "${what} failed (${result}):\n${out}")
    endif()
endfunction()

file(REMOVE_RECURSE "${SCRATCH}")
set(build "${SCRATCH}/build")
set(prefix "${SCRATCH}/prefix")
# The settings as an initial cache, where a value keeps its semicolons (the emulator's list).
set(settings "${SCRATCH}/settings.cmake")
file(WRITE "${settings}" "set(CMAKE_BUILD_TYPE Release CACHE STRING \"\")\nset(BUILD_SHARED_LIBS ON CACHE BOOL \"\")\n")
foreach(setting COMPILER:CMAKE_CXX_COMPILER TOOLCHAIN_FILE:CMAKE_TOOLCHAIN_FILE CXX_FLAGS:CMAKE_CXX_FLAGS
                LINKER_FLAGS:CMAKE_EXE_LINKER_FLAGS EMULATOR:CMAKE_CROSSCOMPILING_EMULATOR)
    string(REPLACE ":" ";" setting "${setting}")
    list(GET setting 0 given)
    list(GET setting 1 variable)
    if(NOT "${${given}}" STREQUAL "")
        file(APPEND "${settings}" "set(${variable} [==[${${given}}]==] CACHE STRING \"\")\n")
    endif()
endforeach()
run(configure "${CMAKE_COMMAND}" -C "${settings}" -S "${SOURCE_DIR}" -B "${build}" -G "${GENERATOR}")
# The configuration is named too for a generator of several.
run(build "${CMAKE_COMMAND}" --build "${build}" --config Release --target queuesim)
run(install "${CMAKE_COMMAND}" --install "${build}" --config Release --prefix "${prefix}")

execute_process(COMMAND ${EMULATOR} "${prefix}/bin/queuesim${EXECUTABLE_SUFFIX}" 30
                TIMEOUT ${DEADLINE}
                RESULT_VARIABLE result OUTPUT_VARIABLE out ERROR_VARIABLE err)
string(REGEX MATCHALL "\n" lineEnds "${out}")
list(LENGTH lineEnds lines)
if(NOT result EQUAL 0 OR NOT err STREQUAL "" OR NOT lines EQUAL 5
   OR NOT out MATCHES "^Simulation duration: +[0-9]+ minutes\nCustomers Served: ")
    message(FATAL_ERROR "the installed program answered '${out}' '${err}' with status ${result}")
endif()
file(REMOVE_RECURSE "${build}")
