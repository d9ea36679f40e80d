# Builds the release preset's program with BUILD_SHARED_LIBS on, installs it into a scratch
# prefix and runs the installed program: it must not depend on libraries left behind. The
# build is configured for the outer build's target: its compiler, and when given its
# TOOLCHAIN_FILE, CXX_FLAGS, LINKER_FLAGS and EMULATOR (which also runs the program here);
# the project's own choices are the presets'. The installed program is left in
# SCRATCH/prefix for the hardening test. DEADLINE, when given, is the seconds that the
# installed program may run (60 otherwise); RUNNER and RUNNER_EMULATOR, when given, what runs
# it (nested_build.cmake says how).
cmake_minimum_required(VERSION 3.25)
foreach(variable SOURCE_DIR SCRATCH GENERATOR COMPILER)
    if(NOT DEFINED ${variable})
        message(FATAL_ERROR "shared_build_test.cmake needs -D${variable}=...")
    endif()
endforeach()
include("${CMAKE_CURRENT_LIST_DIR}/nested_build.cmake")

file(REMOVE_RECURSE "${SCRATCH}")
file(MAKE_DIRECTORY "${SCRATCH}")
set(build "${SCRATCH}/build")
set(prefix "${SCRATCH}/prefix")
set(settings "")
nested_setting(settings CMAKE_BUILD_TYPE STRING Release)
nested_setting(settings BUILD_SHARED_LIBS BOOL ON)
nested_preset_settings(settings)
nested_target_settings(settings "")
nested_configure("${build}" "${SOURCE_DIR}" "${GENERATOR}" settings)
nested_build("${build}" queuesim)
nested_run(install "${CMAKE_COMMAND}" --install "${build}" --config Release --prefix "${prefix}")

run_program(out err result "${prefix}/bin/queuesim${EXECUTABLE_SUFFIX}" 30)
string(REGEX MATCHALL "\n" lineEnds "${out}")
list(LENGTH lineEnds lines)
if(NOT result EQUAL 0 OR NOT err STREQUAL "" OR NOT lines EQUAL 5
   OR NOT out MATCHES "^Simulation duration: +[0-9]+ minutes\nCustomers Served: ")
    message(FATAL_ERROR "the installed program answered '${out}' '${err}' with status ${result}")
endif()
file(REMOVE_RECURSE "${build}")
