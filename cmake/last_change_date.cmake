# The date of a source file's last change, for the manual page: taken from the sources, never
# from the time of the build, so that a build is reproducible.

# Stops configure when SOURCE_DATE_EPOCH is set to anything but a number of seconds. Called
# before the project's languages are enabled too, since compilers read the variable as well,
# and clang refuses to start with such a value, before this message could name it.
function(queuesim_check_source_date_epoch)
    if(NOT "$ENV{SOURCE_DATE_EPOCH}" STREQUAL "" AND NOT "$ENV{SOURCE_DATE_EPOCH}" MATCHES "^[0-9]+$")
        message(FATAL_ERROR "SOURCE_DATE_EPOCH must be a number of seconds, not '$ENV{SOURCE_DATE_EPOCH}'")
    endif()
endfunction()

# Sets `out` to the date (YYYY-MM-DD, in UTC) of the last change of `file`: the date of
# SOURCE_DATE_EPOCH (seconds since 1970) when it is set and not empty; else, in a git checkout
# with its whole history, the author date of the last commit that changed the file; else (an
# archive of the sources, or a shallow clone, which may lack that commit) the date of the
# file's modification time. In a checkout the build is configured again after each commit,
# so that the date follows it.
function(queuesim_last_change_date out file)
    queuesim_check_source_date_epoch()
    if(NOT "$ENV{SOURCE_DATE_EPOCH}" STREQUAL "")
        # string(TIMESTAMP) gives the time that SOURCE_DATE_EPOCH says when it is set.
        string(TIMESTAMP date "%Y-%m-%d" UTC)
        set(${out} "${date}" PARENT_SCOPE)
        return()
    endif()
    find_package(Git QUIET)
    if(GIT_FOUND)
        get_filename_component(directory "${file}" DIRECTORY)
        execute_process(COMMAND "${GIT_EXECUTABLE}" -C "${directory}" rev-parse --is-shallow-repository --absolute-git-dir
                        RESULT_VARIABLE result OUTPUT_VARIABLE checkout ERROR_QUIET OUTPUT_STRIP_TRAILING_WHITESPACE)
        if(result EQUAL 0 AND checkout MATCHES "^(true|false)\n(.+)$")
            set(shallow ${CMAKE_MATCH_1})
            set(gitDirectory "${CMAKE_MATCH_2}")
            if(EXISTS "${gitDirectory}/logs/HEAD")
                set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS "${gitDirectory}/logs/HEAD")
            endif()
            if(shallow STREQUAL "false")
                execute_process(COMMAND "${GIT_EXECUTABLE}" -C "${directory}" log -1 --format=%as -- "${file}"
                                RESULT_VARIABLE result OUTPUT_VARIABLE date ERROR_QUIET
                                OUTPUT_STRIP_TRAILING_WHITESPACE)
                if(result EQUAL 0 AND date MATCHES "^[0-9][0-9][0-9][0-9]-[0-9][0-9]-[0-9][0-9]$")
                    set(${out} "${date}" PARENT_SCOPE)
                    return()
                endif()
            endif()
        endif()
    endif()
    file(TIMESTAMP "${file}" date "%Y-%m-%d" UTC)
    set(${out} "${date}" PARENT_SCOPE)
endfunction()
