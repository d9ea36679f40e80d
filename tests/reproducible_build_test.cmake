# Builds the release preset's program and its manual page from two copies of the sources in
# different directories, at different times, and checks that the two agree byte for byte:
# with the preset's flags, and with debugging information (-g). Whenever a copy's flags carry
# debugging information, it maps its own directory away (-ffile-prefix-map=COPY=.), as a
# packager maps theirs: in the debug variant, and in the other when the given CXX_FLAGS hold
# -g (a packager's, whose own map names their source directory, not the copies'). The builds
# are configured for the outer build's target: its compiler, and when given its
# TOOLCHAIN_FILE and CXX_FLAGS. They compile afresh: a compile cache that the compiler may go
# through (ccache, as the compiler names in /usr/lib/ccache start it) is turned off
# (CCACHE_DISABLE), so that two compiles are compared rather than one and the cache's copy of
# it, and ccache is pointed at a cache directory of the test's own, which must stay unmade.
# WINDOWS, when true, says the target is Windows, whose programs carry the time of their link
# unless SOURCE_DATE_EPOCH gives one: the builds are then given the same. Each page must
# carry the date that its copy's file times or SOURCE_DATE_EPOCH give. VARIANT, when given
# (release or debug), chooses one of the two.
cmake_minimum_required(VERSION 3.25)
foreach(variable SOURCE_DIR SCRATCH GENERATOR COMPILER)
    if(NOT DEFINED ${variable})
        message(FATAL_ERROR "reproducible_build_test.cmake needs -D${variable}=...")
    endif()
endforeach()

include("${CMAKE_CURRENT_LIST_DIR}/nested_build.cmake")
set(ENV{CCACHE_DISABLE} 1)
set(compileCache "${SCRATCH}/compile-cache")
set(ENV{CCACHE_DIR} "${compileCache}")

# The copies' pages are dated by their files' time, which the copies are given, or on Windows
# by SOURCE_DATE_EPOCH, a day apart; never by the day of the build.
set(fileTime "2024-12-23 12:00:00 UTC")
if(WINDOWS)
    set(ENV{SOURCE_DATE_EPOCH} 1766534400)
    set(pageDate 2025-12-24)
else()
    unset(ENV{SOURCE_DATE_EPOCH})
    string(SUBSTRING "${fileTime}" 0 10 pageDate)
endif()

file(REMOVE_RECURSE "${SCRATCH}")
# The copies differ in their path and in its length; each is unpacked from an archive of the
# sources whose files carry fileTime.
file(MAKE_DIRECTORY "${SCRATCH}")
nested_run("packing the sources" "${CMAKE_COMMAND}" -E chdir "${SOURCE_DIR}" "${CMAKE_COMMAND}" -E tar cf "${SCRATCH}/sources.tar"
    "--mtime=${fileTime}" CMakeLists.txt app simulation report cmake)
set(copies "${SCRATCH}/first/queuesim" "${SCRATCH}/second/a/longer/path/queuesim")
foreach(copy IN LISTS copies)
    file(MAKE_DIRECTORY "${copy}")
    nested_run("unpacking the sources" "${CMAKE_COMMAND}" -E chdir "${copy}" "${CMAKE_COMMAND}" -E tar xf "${SCRATCH}/sources.tar")
endforeach()

# Builds `copy` into its directory `name` with `flags` added, and sets `program` and `page` to
# what it built.
function(build copy name flags)
    set(settings "")
    nested_setting(settings CMAKE_BUILD_TYPE STRING Release)
    nested_preset_settings(settings)
    nested_target_settings(settings "${flags}")
    nested_configure("${copy}/${name}" "${copy}" "${GENERATOR}" settings)
    nested_build("${copy}/${name}" queuesim)
    file(GLOB_RECURSE built LIST_DIRECTORIES false "${copy}/${name}/queuesim" "${copy}/${name}/queuesim.exe")
    if(NOT built)
        message(FATAL_ERROR "no program in ${copy}/${name}")
    endif()
    set(program "${built}" PARENT_SCOPE)
    set(page "${copy}/${name}/app/queuesim.1" PARENT_SCOPE)
endfunction()

set(failures "")
foreach(variant "release|" "debug|-g")
    string(REPLACE "|" ";" variant "${variant}")
    list(GET variant 0 name)
    list(GET variant 1 flags)
    if(DEFINED VARIANT AND NOT name STREQUAL VARIANT)
        continue()
    endif()
    set(built "")
    foreach(copy IN LISTS copies)
        set(copyFlags "${flags}")
        if(" ${CXX_FLAGS} ${flags}" MATCHES " -g")
            string(STRIP "${flags} -ffile-prefix-map=${copy}=." copyFlags)
        endif()
        build("${copy}" "${name}" "${copyFlags}")
        list(APPEND built "${program}" "${page}")
        file(STRINGS "${page}" title REGEX "^\\.TH ")
        if(NOT title MATCHES "^\\.TH QUEUESIM 1 ${pageDate} ")
            string(APPEND failures "\n  ${page} is not dated ${pageDate}: ${title}")
        endif()
    endforeach()
    list(GET built 0 firstProgram)
    list(GET built 1 firstPage)
    list(GET built 2 secondProgram)
    list(GET built 3 secondPage)
    foreach(pair "${firstProgram}|${secondProgram}" "${firstPage}|${secondPage}")
        string(REPLACE "|" ";" pair "${pair}")
        list(GET pair 0 first)
        list(GET pair 1 second)
        execute_process(COMMAND "${CMAKE_COMMAND}" -E compare_files "${first}" "${second}" RESULT_VARIABLE differ)
        if(NOT differ EQUAL 0)
            string(APPEND failures "\n  ${first} and ${second} differ")
        endif()
    endforeach()
endforeach()
if(EXISTS "${compileCache}")
    string(APPEND failures "\n  the builds compiled through ccache, whose cache is in ${compileCache}")
endif()
if(NOT failures STREQUAL "")
    message(FATAL_ERROR "two copies of the sources built differently or misdated their pages:${failures}")
endif()
file(REMOVE_RECURSE "${SCRATCH}")
