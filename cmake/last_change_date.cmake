# The date of a source file's last change, for the manual page: taken from the sources, never
# from the time of the build, so that a build is reproducible.

# Sets `out` to the date (YYYY-MM-DD) of the last change of `file`: the author date of the last
# commit that changed it, in a git checkout; elsewhere (an archive of the sources) the date of
# SOURCE_DATE_EPOCH when it is set, else of the file's modification time, in UTC. In a checkout
# the build is configured again after each commit, so that the date follows it.
function(queuesim_last_change_date out file)
    find_package(Git QUIET)
    if(GIT_FOUND)
        get_filename_component(directory "${file}" DIRECTORY)
        execute_process(COMMAND "${GIT_EXECUTABLE}" -C "${directory}" log -1 --format=%as -- "${file}"
                        RESULT_VARIABLE result OUTPUT_VARIABLE date ERROR_QUIET OUTPUT_STRIP_TRAILING_WHITESPACE)
        if(result EQUAL 0 AND date MATCHES "^[0-9][0-9][0-9][0-9]-[0-9][0-9]-[0-9][0-9]$")
            execute_process(COMMAND "${GIT_EXECUTABLE}" -C "${directory}" rev-parse --absolute-git-dir
                            OUTPUT_VARIABLE gitDirectory ERROR_QUIET OUTPUT_STRIP_TRAILING_WHITESPACE)
            if(EXISTS "${gitDirectory}/logs/HEAD")
                set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS "${gitDirectory}/logs/HEAD")
            endif()
            set(${out} "${date}" PARENT_SCOPE)
            return()
        endif()
    endif()
    if(DEFINED ENV{SOURCE_DATE_EPOCH})
        # string(TIMESTAMP) gives the time that SOURCE_DATE_EPOCH says when it is set.
        string(TIMESTAMP date "%Y-%m-%d" UTC)
    else()
        file(TIMESTAMP "${file}" date "%Y-%m-%d" UTC)
    endif()
    set(${out} "${date}" PARENT_SCOPE)
endfunction()
