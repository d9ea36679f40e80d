# Reads the built program's ELF headers: it must be a position-independent executable, bind
# its symbols at start-up, map its relocations read-only afterwards, keep its stack
# non-executable and check its stack frames with the stack protector. On the PROCESSOR that
# gets control-flow protection, the program's own code must carry it, as OBJDUMP (GNU objdump
# for the target) shows: x86-64 enters main at endbr64; arm64 signs main's return address
# (paciasp) and marks the targets of indirect branches (bti), such as the landing pads of
# closeStandardOutput's clean-up, found there or in main where it is inlined. Debian's
# packages get no such protection on the other targets (32-bit ARM, i386, ppc64el, riscv64,
# s390x). A 32-bit program of glibc must read the 64-bit clock: it imports glibc's 64-bit
# clock functions and none of the original ones, whose 32-bit time_t fails from 2038.
cmake_minimum_required(VERSION 3.25)
foreach(variable PROGRAM READELF OBJDUMP PROCESSOR)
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
if(elf MATCHES "Class: +ELF32\n" AND elf MATCHES "@GLIBC_")
    # Unversioned when a sanitizer runtime, linked before the C library, defines the function.
    string(REGEX MATCHALL " UND (time|clock_gettime|gettimeofday|timespec_get|ftime)(@GLIBC_[0-9.]+)?( [^\n]*)?\n"
           imports "${elf}")
    if(imports)
        list(TRANSFORM imports REPLACE "^ UND ([^ \n]+)[^\n]*\n$" "\\1")
        list(JOIN imports ", " imports)
        list(APPEND faults "the program reads the 32-bit clock (${imports}), which fails from 2038")
    endif()
    expect(" UND (__time64|__clock_gettime64|__gettimeofday64)@GLIBC_" "the program imports no 64-bit clock")
endif()

# Sets `out` to the instructions of the functions named after it, and of their parts that the
# compiler moved out of line.
function(disassemble out)
    set(code "")
    foreach(symbol IN LISTS ARGN)
        foreach(part "${symbol}" "${symbol}.cold")
            execute_process(COMMAND "${OBJDUMP}" -d "--disassemble=${part}" "${PROGRAM}"
                            RESULT_VARIABLE result OUTPUT_VARIABLE instructions ERROR_VARIABLE errors)
            if(NOT result EQUAL 0)
                message(FATAL_ERROR "objdump failed on ${PROGRAM}: ${errors}")
            endif()
            string(APPEND code "${instructions}")
        endforeach()
    endforeach()
    set(${out} "${code}" PARENT_SCOPE)
endfunction()
if(PROCESSOR MATCHES "^(x86_64|AMD64|amd64)$")
    # The bytes of endbr64 at main's entry, or after the jump over the 6-byte signature that
    # clang's function sanitizer puts there, which objdump reads as instructions.
    disassemble(code main)
    string(REGEX MATCHALL "\n +[0-9a-f]+:\t([0-9a-f][0-9a-f] )+" lines "${code}")
    set(bytes "")
    foreach(line IN LISTS lines)
        string(REGEX REPLACE "^\n +[0-9a-f]+:\t" "" line "${line}")
        string(APPEND bytes "${line}")
    endforeach()
    if(NOT bytes MATCHES "^(eb 06 .. .. .. .. .. .. )?f3 0f 1e fa ")
        list(APPEND faults "main is not entered at endbr64 (no -fcf-protection)")
    endif()
elseif(PROCESSOR MATCHES "^(aarch64|arm64|ARM64)$")
    disassemble(code main)
    if(NOT code MATCHES "\tpaciasp")
        list(APPEND faults "main does not sign its return address (no paciasp: no -mbranch-protection)")
    endif()
    disassemble(code main _Z19closeStandardOutputPKc)
    if(NOT code MATCHES "\tbti")
        list(APPEND faults "no bti in main or closeStandardOutput (-mbranch-protection without bti)")
    endif()
endif()

if(faults)
    list(JOIN faults "; " faults)
    message(FATAL_ERROR "${PROGRAM}: ${faults}")
endif()
