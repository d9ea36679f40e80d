# Reads a Windows program's PE headers and symbols: it must be relocatable anywhere in the
# 64-bit address space, keep its data non-executable, check its stack frames with the stack
# protector, read the 64-bit clock, and import from no DLL but Windows' own.
cmake_minimum_required(VERSION 3.25)
foreach(variable PROGRAM OBJDUMP)
    if(NOT DEFINED ${variable})
        message(FATAL_ERROR "pe_hardening_test.cmake needs -D${variable}=...")
    endif()
endforeach()

execute_process(COMMAND "${OBJDUMP}" --private-headers --syms "${PROGRAM}"
                RESULT_VARIABLE result OUTPUT_VARIABLE pe ERROR_VARIABLE errors)
if(NOT result EQUAL 0)
    message(FATAL_ERROR "objdump failed on ${PROGRAM}: ${errors}")
endif()

set(faults "")
# Adds `fault` to the list when the output of objdump does not match `pattern`.
function(expect pattern fault)
    if(NOT pe MATCHES "${pattern}")
        list(APPEND faults "${fault}")
        set(faults "${faults}" PARENT_SCOPE)
    endif()
endfunction()
# The flags are listed one a line under the DllCharacteristics value, up to the next field.
string(REGEX MATCH "\nDllCharacteristics[^\n]*\n([ \t]+[A-Z_]+\n)*" characteristics "${pe}")
foreach(flag DYNAMIC_BASE HIGH_ENTROPY_VA NX_COMPAT)
    if(NOT characteristics MATCHES "[ \t]${flag}\n")
        list(APPEND faults "no ${flag} in DllCharacteristics")
    endif()
endforeach()
expect("\nMagic[ \t]+020b" "not a 64-bit (PE32+) program")
expect(" __stack_chk_fail\n" "no function is checked by the stack protector")
# The clock is msvcrt's 64-bit one, which goes on past 2038, unlike its _time32.
expect("[ \t]_time64\n" "imports no 64-bit clock (_time64)")
if(pe MATCHES "[ \t]_time32\n")
    list(APPEND faults "reads the 32-bit clock (_time32), which fails from 2038")
endif()
# Windows' own DLLs: the kernel, the services (the stack guard's random source), the C
# runtime that comes with Windows and the API sets.
string(REGEX MATCHALL "DLL Name: [^\n]+" imports "${pe}")
if(NOT imports)
    list(APPEND faults "imports from no DLL at all, not even the kernel")
endif()
foreach(import IN LISTS imports)
    string(REPLACE "DLL Name: " "" dll "${import}")
    string(TOLOWER "${dll}" dll)
    if(NOT dll MATCHES "^(kernel32|advapi32|msvcrt|api-ms-win-[a-z0-9-]+)\\.dll$")
        list(APPEND faults "needs ${dll}, which Windows does not have")
    endif()
endforeach()
if(faults)
    list(JOIN faults "; " faults)
    message(FATAL_ERROR "${PROGRAM}: ${faults}")
endif()
