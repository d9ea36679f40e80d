# The reader of the packager's flags on a table of values: the words that the shell running the build's commands makes of each, or a refusal.
#
# Each value is read in a `cmake -P` of its own (this script with VALUE_FILE), since a value
# that the reader refuses stops the script that reads it; the words come back on standard
# error, each between < and >. SCRATCH holds the values' files, and is removed when every
# case passed.
cmake_minimum_required(VERSION 3.25)
if(DEFINED VALUE_FILE)
    include(${CMAKE_CURRENT_LIST_DIR}/../cmake/hardening.cmake)
    file(READ "${VALUE_FILE}" value)
    queuesim_shell_words(words GIVEN_FLAGS "${value}")
    set(shown "")
    foreach(word IN LISTS words)
        string(REPLACE "${queuesimSemicolon}" ";" word "${word}")
        string(REPLACE "${queuesimBackslash}" "\\" word "${word}")
        string(APPEND shown "<${word}>")
    endforeach()
    message(NOTICE "${shown}")
    return()
endif()
if(NOT DEFINED SCRATCH)
    message(FATAL_ERROR "given_flags_reading_test.cmake needs -DSCRATCH=...")
endif()
file(REMOVE_RECURSE "${SCRATCH}")
file(MAKE_DIRECTORY "${SCRATCH}")

set(failures "")
set(caseNumber 0)
# Reads `value` and checks that it gives the words `expected` (each between < and >) or, for
# an `expected` of the form "refused: PATTERN", that it stops with a message matching PATTERN.
function(case value expected)
    math(EXPR caseNumber "${caseNumber} + 1")
    set(caseNumber ${caseNumber} PARENT_SCOPE)
    set(valueFile "${SCRATCH}/value-${caseNumber}")
    file(WRITE "${valueFile}" "${value}")
    execute_process(COMMAND "${CMAKE_COMMAND}" "-DVALUE_FILE=${valueFile}" -P "${CMAKE_CURRENT_LIST_FILE}"
                    TIMEOUT 60 RESULT_VARIABLE result OUTPUT_VARIABLE out ERROR_VARIABLE err)
    string(STRIP "${err}" err)
    if(expected MATCHES "^refused: (.*)$")
        set(pattern "${CMAKE_MATCH_1}")
        if(result EQUAL 0 OR NOT err MATCHES "GIVEN_FLAGS ${pattern}")
            list(APPEND failures "[${value}] was not refused with '${pattern}': ${result} ${err}")
        endif()
    elseif(NOT result EQUAL 0 OR NOT err STREQUAL expected)
        list(APPEND failures "[${value}] read as ${err} (status ${result}), not ${expected}")
    endif()
    set(failures "${failures}" PARENT_SCOPE)
endfunction()

# Words apart at spaces, tabs and newlines; quotes and backslashes removed as the shell
# removes them, each quoted or escaped character kept, ';' among them.
case("-O2 '-DSEP=a;b'" "<-O2><-DSEP=a;b>")
case("\"-DNOTE=x -fno-stack-protector\"  '-Wno-format'" "<-DNOTE=x -fno-stack-protector><-Wno-format>")
case("-O2\t-g\n-O3" "<-O2><-g><-O3>")
case([=[a\ b c\\d "e\"f\\g\h" '\i']=] [=[<a b><c\d><e"f\g\h><\i>]=])
case("-Wl,-z,'la'\"zy\" '' x" "<-Wl,-z,lazy><><x>")
case("a\\\nb a#b a~b" "<ab><a#b><a~b>")
case("'a|b&c' \"(d)<e>\" \\*" "<a|b&c><(d)<e>><*>")
# What the build tool or the shell would expand or read as their own syntax.
case("-Wl,-z,lazy$NOTHING" "refused: holds a '\\$'")
case("'$HOME'" "refused: holds a '\\$'")
case("'-DSEP=a;b" "refused: has a quote that is never closed")
foreach(syntax "a;b" "a&b" "a|b" "<x" "2>x" "(x" "x)" "`x`" "x*" "x?" "[x]" "#x" "~x")
    string(REGEX REPLACE "([][()*?|])" "\\\\\\1" pattern "${syntax}")
    case("-O2 ${syntax}" "refused: holds '${pattern}' outside quotes")
endforeach()

if(NOT failures STREQUAL "")
    list(JOIN failures "\n  " failures)
    message(FATAL_ERROR "the given flags were misread:\n  ${failures}")
endif()
file(REMOVE_RECURSE "${SCRATCH}")
