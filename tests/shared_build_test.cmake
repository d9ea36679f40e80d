# Builds the release preset's program with BUILD_SHARED_LIBS on, installs it into a scratch
# prefix and runs the installed program: it must not depend on libraries left behind. The
# build is configured for the outer build's target: its compiler, and when given its
# TOOLCHAIN_FILE, CXX_FLAGS, LINKER_FLAGS and EMULATOR (which also runs the program here);
# the project's own choices are the presets', and must be exactly the QUEUESIM_ options that
# the base preset of CMakePresets.json sets, with its values. The installed program is left in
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

# The project's options that the base preset sets, NAME=VALUE, and those that the nested
# builds set.
file(READ "${SOURCE_DIR}/CMakePresets.json" presets)
string(JSON presetCount LENGTH "${presets}" configurePresets)
math(EXPR last "${presetCount} - 1")
set(presetOptions "")
foreach(index RANGE ${last})
    string(JSON name GET "${presets}" configurePresets ${index} name)
    if(NOT name STREQUAL "base")
        continue()
    endif()
    string(JSON variableCount LENGTH "${presets}" configurePresets ${index} cacheVariables)
    math(EXPR lastVariable "${variableCount} - 1")
    foreach(variableIndex RANGE ${lastVariable})
        string(JSON variable MEMBER "${presets}" configurePresets ${index} cacheVariables ${variableIndex})
        string(JSON value GET "${presets}" configurePresets ${index} cacheVariables ${variable})
        string(JSON type TYPE "${presets}" configurePresets ${index} cacheVariables ${variable})
        if(type STREQUAL "OBJECT")
            string(JSON value GET "${value}" value)
        endif()
        if(variable MATCHES "^QUEUESIM_")
            list(APPEND presetOptions "${variable}=${value}")
        endif()
    endforeach()
endforeach()
set(nestedOptions "")
foreach(entry IN LISTS settings)
    string(REGEX REPLACE ":.*" "" variable "${entry}")
    if(variable MATCHES "^QUEUESIM_")
        list(APPEND nestedOptions "${variable}=${settings.${variable}}")
    endif()
endforeach()
list(SORT presetOptions)
list(SORT nestedOptions)
if(presetOptions STREQUAL "" OR NOT presetOptions STREQUAL nestedOptions)
    message(FATAL_ERROR "the nested builds set the options '${nestedOptions}', the base preset of "
                        "CMakePresets.json '${presetOptions}'")
endif()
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
