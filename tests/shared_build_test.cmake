# Builds the program as packagers do, with BUILD_SHARED_LIBS on, installs it into a scratch
# prefix and runs the installed program: it must not depend on libraries left behind.
cmake_minimum_required(VERSION 3.25)
foreach(variable SOURCE_DIR SCRATCH GENERATOR COMPILER)
    if(NOT DEFINED ${variable})
        message(FATAL_ERROR "shared_build_test.cmake needs -D${variable}=...")
    endif()
endforeach()

function(run what)
    execute_process(COMMAND ${ARGN} RESULT_VARIABLE result OUTPUT_VARIABLE out ERROR_VARIABLE out)
    if(NOT result EQUAL 0)
        message(FATAL_ERROR "${what} failed (${result}):\n${out}")
    endif()
endfunction()

file(REMOVE_RECURSE "${SCRATCH}")
set(build "${SCRATCH}/build")
set(prefix "${SCRATCH}/prefix")
run(configure "${CMAKE_COMMAND}" -S "${SOURCE_DIR}" -B "${build}" -G "${GENERATOR}"
    "-DCMAKE_CXX_COMPILER=${COMPILER}" -DCMAKE_BUILD_TYPE=Release -DBUILD_SHARED_LIBS=ON)
run(build "${CMAKE_COMMAND}" --build "${build}" --target queuesim)
run(install "${CMAKE_COMMAND}" --install "${build}" --prefix "${prefix}")

execute_process(COMMAND "${prefix}/bin/queuesim" 30
                RESULT_VARIABLE result OUTPUT_VARIABLE out ERROR_VARIABLE err)
string(REGEX MATCHALL "\n" lineEnds "${out}")
list(LENGTH lineEnds lines)
if(NOT result EQUAL 0 OR NOT err STREQUAL "" OR NOT lines EQUAL 5
   OR NOT out MATCHES "^Simulation duration: +[0-9]+ minutes\nCustomers Served: ")
    message(FATAL_ERROR "the installed program answered '${out}' '${err}' with status ${result}")
endif()
file(REMOVE_RECURSE "${SCRATCH}")
