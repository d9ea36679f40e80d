# Runs a fuzz target: MODE replay runs every input of CORPUS once; MODE fuzz runs the target
cmake_minimum_required(VERSION 3.25)
# for SECONDS on a scratch copy of CORPUS, so the corpus itself is never rewritten.
foreach(variable FUZZER CORPUS MODE)
    if(NOT DEFINED ${variable})
        message(FATAL_ERROR "run_fuzzer.cmake needs -D${variable}=...")
    endif()
endforeach()

if(MODE STREQUAL "replay")
    file(GLOB inputs "${CORPUS}/*")
    if(NOT inputs)
        message(FATAL_ERROR "no inputs in ${CORPUS}")
    endif()
    execute_process(COMMAND "${FUZZER}" ${inputs} RESULT_VARIABLE result)
elseif(MODE STREQUAL "fuzz")
    file(REMOVE_RECURSE "${SCRATCH}")
    file(MAKE_DIRECTORY "${SCRATCH}")
    file(COPY "${CORPUS}/" DESTINATION "${SCRATCH}")
    execute_process(
        COMMAND "${FUZZER}" -max_total_time=${SECONDS} -print_final_stats=1
                -artifact_prefix=${SCRATCH}-crash- "${SCRATCH}"
        RESULT_VARIABLE result)
else()
    message(FATAL_ERROR "unknown MODE ${MODE}")
endif()

if(NOT result EQUAL 0)
    message(FATAL_ERROR "${FUZZER} failed: ${result}")
endif()
