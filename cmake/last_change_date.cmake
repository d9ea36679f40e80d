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
# the top of a git checkout (of any depth: it holds `.git`), the committer date of the commit
# checked out (HEAD); else (an archive of the sources, even one unpacked inside another
# checkout) the date of the file's modification time, which `git archive` sets to the time of
# its commit. So the four ways of getting one commit give one date. In a checkout git is asked
# the same for any owner of the checkout and any configuration of the user's: the call reads
# neither the user's nor the system's settings, takes the checkout as safe whoever owns it,
# and shows no signature, which `log.showSignature` would print before the time. A checkout
# whose date git cannot give stops configure with git's message, rather than date the page
# otherwise. In a checkout the build is configured again after each commit or checkout, so
# that the date follows HEAD.
function(queuesim_last_change_date out file)
    queuesim_check_source_date_epoch()
    if(NOT "$ENV{SOURCE_DATE_EPOCH}" STREQUAL "")
        queuesim_utc_date(date "$ENV{SOURCE_DATE_EPOCH}")
        set(${out} "${date}" PARENT_SCOPE)
        return()
    endif()
    if(NOT EXISTS "${PROJECT_SOURCE_DIR}/.git")
        file(TIMESTAMP "${file}" date "%Y-%m-%d" UTC)
        set(${out} "${date}" PARENT_SCOPE)
        return()
    endif()
    set(remedy "the manual page is dated by the commit checked out, or by SOURCE_DATE_EPOCH when it is set")
    find_package(Git QUIET)
    if(NOT GIT_FOUND)
        message(FATAL_ERROR "${PROJECT_SOURCE_DIR} is a git checkout, but no git was found: ${remedy}")
    endif()
    set(git "${CMAKE_COMMAND}" -E env GIT_CONFIG_NOSYSTEM=1 GIT_CONFIG_GLOBAL=/dev/null
            "${GIT_EXECUTABLE}" -c safe.directory=* -C "${PROJECT_SOURCE_DIR}")
    execute_process(COMMAND ${git} rev-parse --absolute-git-dir
                    RESULT_VARIABLE result OUTPUT_VARIABLE gitDirectory ERROR_VARIABLE errors
                    OUTPUT_STRIP_TRAILING_WHITESPACE)
    if(result EQUAL 0)
        execute_process(COMMAND ${git} log -1 --no-show-signature --format=%ct HEAD
                        RESULT_VARIABLE result OUTPUT_VARIABLE seconds ERROR_VARIABLE errors
                        OUTPUT_STRIP_TRAILING_WHITESPACE)
    endif()
    if(result EQUAL 0 AND NOT seconds MATCHES "^[0-9]+$")
        set(result "no time")
        set(errors "git log printed '${seconds}'")
    endif()
    if(NOT result EQUAL 0)
        # git's message indented, so that CMake prints its lines as they are.
        string(STRIP "${errors}" errors)
        string(REPLACE "\n" "\n  " errors "${errors}")
        message(FATAL_ERROR "git cannot give the date of the commit checked out in ${PROJECT_SOURCE_DIR} "
                            "(${result}): ${remedy}. git says:\n  ${errors}")
    endif()
    if(EXISTS "${gitDirectory}/logs/HEAD")
        set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS "${gitDirectory}/logs/HEAD")
    endif()
    set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS "${gitDirectory}/HEAD")
    queuesim_utc_date(date "${seconds}")
    set(${out} "${date}" PARENT_SCOPE)
endfunction()
