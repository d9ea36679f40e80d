# Reads the built program's ELF headers: it must be a position-independent executable, bind
# its symbols at start-up, map its relocations read-only afterwards, keep its stack
# non-executable and check its stack frames with the stack protector.
cmake_minimum_required(VERSION 3.25)
foreach(variable PROGRAM READELF)
    if(NOT DEFINED ${variable})
        message(FATAL_ERROR "hardening_test.cmake needs -D${variable}=...")
    endif()
endforeach()

execute_process(COMMAND "${READELF}" -W --file-header --program-headers --dynamic --dyn-syms "${PROGRAM}"
                RESULT_VARIABLE result OUTPUT_VARIABLE elf ERROR_VARIABLE errors)
if(NOT result EQUAL 0)
    message(FATAL_ERROR "readelf failed on ${PROGRAM}: ${errors}")
endif()

set(faults "")
# Adds `fault` to the list when the output of readelf does not match `pattern`.
function(expect pattern fault)
    if(NOT elf MATCHES "${pattern}")
        list(APPEND faults "${fault}")
        set(faults "${faults}" PARENT_SCOPE)
    endif()
endfunction()
expect("Type: +DYN " "not a position-independent executable")
expect("\\(FLAGS_1\\)[^\n]* PIE" "not a position-independent executable (no PIE flag)")
expect("\\(FLAGS\\)[^\n]* BIND_NOW" "no immediate binding (BIND_NOW)")
expect("\n +GNU_RELRO " "no GNU_RELRO segment")
expect("\n +GNU_STACK [^\n]* RW  " "the stack is not marked readable, writable and not executable")
expect(" __stack_chk_fail" "no function is checked by the stack protector")
if(faults)
    list(JOIN faults "; " faults)
    message(FATAL_ERROR "${PROGRAM}: ${faults}")
endif()
