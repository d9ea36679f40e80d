# The date of the sources, for the manual page: taken from the commit built or the sources'
# files, never from the time of the build, so that a build is reproducible.

# The last second that a four-digit year holds, 9999-12-31 23:59:59 UTC.
set(queuesimLastDateSecond 253402300799)

# Stops configure when SOURCE_DATE_EPOCH is set to anything but a number of seconds up to
# 9999-12-31 23:59:59 UTC; an empty value counts as unset. Called before the project's
# languages are enabled too, since compilers read the variable as well, and clang refuses to
# start with such a value, before this message could name it.
function(queuesim_check_source_date_epoch)
    set(epoch "$ENV{SOURCE_DATE_EPOCH}")
    if(epoch STREQUAL "")
        return()
    endif()
    string(REGEX REPLACE "^0+([0-9])" "\\1" seconds "${epoch}")
    string(LENGTH "${seconds}" digits)
    if(NOT epoch MATCHES "^[0-9]+$" OR digits GREATER 12 OR seconds GREATER queuesimLastDateSecond)
        message(FATAL_ERROR "SOURCE_DATE_EPOCH must be a number of seconds up to ${queuesimLastDateSecond} "
                            "(9999-12-31 23:59:59 UTC), not '${epoch}'")
    endif()
endfunction()

# Sets `out` to the date (YYYY-MM-DD, in UTC) of `seconds` since 1970, and leaves
# SOURCE_DATE_EPOCH as it found it: unset stays unset, since set(ENV{...} "") would leave it
# set and empty, which clang refuses at every later compile of the configure.
function(queuesim_utc_date out seconds)
    # string(TIMESTAMP) gives the time that SOURCE_DATE_EPOCH says when it is set.
    set(given "$ENV{SOURCE_DATE_EPOCH}")
    set(wasSet FALSE)
    if(DEFINED ENV{SOURCE_DATE_EPOCH})
        set(wasSet TRUE)
    endif()
    string(REGEX REPLACE "^0+([0-9])" "\\1" seconds "${seconds}")
    set(ENV{SOURCE_DATE_EPOCH} "${seconds}")
    string(TIMESTAMP date "%Y-%m-%d" UTC)
    if(wasSet)
        set(ENV{SOURCE_DATE_EPOCH} "${given}")
    else()
        unset(ENV{SOURCE_DATE_EPOCH})
    endif()
    set(${out} "${date}" PARENT_SCOPE)
endfunction()

# Sets `out` to the date (YYYY-MM-DD, in UTC) of the sources that hold `file`: the date of
# SOURCE_DATE_EPOCH when it is set and not empty; else, when the project's source directory is
# the top of a git checkout (of any depth), the committer date of the commit checked out
# (HEAD); else (an archive of the sources) the date of the file's modification time, which
# `git archive` sets to the time of its commit. So the four ways of getting one commit give
# one date. In a checkout the build is configured again after each commit or checkout, so
# that the date follows HEAD.
function(queuesim_last_change_date out file)
    queuesim_check_source_date_epoch()
    if(NOT "$ENV{SOURCE_DATE_EPOCH}" STREQUAL "")
        queuesim_utc_date(date "$ENV{SOURCE_DATE_EPOCH}")
        set(${out} "${date}" PARENT_SCOPE)
        return()
    endif()
    find_package(Git QUIET)
    if(GIT_FOUND)
        execute_process(COMMAND "${GIT_EXECUTABLE}" -C "${PROJECT_SOURCE_DIR}" rev-parse --show-toplevel --absolute-git-dir
                        RESULT_VARIABLE result OUTPUT_VARIABLE checkout ERROR_QUIET OUTPUT_STRIP_TRAILING_WHITESPACE)
        file(REAL_PATH "${PROJECT_SOURCE_DIR}" sourceDirectory)
        if(result EQUAL 0 AND checkout MATCHES "^([^\n]+)\n([^\n]+)$")
            set(gitDirectory "${CMAKE_MATCH_2}")
            file(REAL_PATH "${CMAKE_MATCH_1}" top)
            if(top STREQUAL sourceDirectory)
                if(EXISTS "${gitDirectory}/logs/HEAD")
                    set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS "${gitDirectory}/logs/HEAD")
                endif()
                set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS "${gitDirectory}/HEAD")
                execute_process(COMMAND "${GIT_EXECUTABLE}" -C "${PROJECT_SOURCE_DIR}" log -1 --format=%ct HEAD
                                RESULT_VARIABLE result OUTPUT_VARIABLE seconds ERROR_QUIET
                                OUTPUT_STRIP_TRAILING_WHITESPACE)
                if(result EQUAL 0 AND seconds MATCHES "^[0-9]+$")
                    queuesim_utc_date(date "${seconds}")
                    set(${out} "${date}" PARENT_SCOPE)
                    return()
                endif()
            endif()
        endif()
    endif()
    file(TIMESTAMP "${file}" date "%Y-%m-%d" UTC)
    set(${out} "${date}" PARENT_SCOPE)
endfunction()
