# Configures the program as a packager does, without a preset, and checks that its compile and link commands hold the given flags as given and no flag of the project's own, and that the commands that run a package's tests pass in a build without them.
#
# Each row is a build of type None, as debhelper configures one, given a CMAKE_CXX_FLAGS and
# a CMAKE_EXE_LINKER_FLAGS; the commands that would build the program are read with
# `ninja -t commands` (NINJA), nothing is built. Every compile command of the program's
# sources holds the given compiler flags once, exactly as given; the link command holds them
# and the given linker flags once each. What else a command holds is what CMake writes for
# any C++20 program (the compiler, -std=, include directories, the dependency files of the
# compile and, with CMake 3.31's Ninja, of the link, objects, libraries; on Windows the image
# version, the import library and the system's libraries) and what the code needs to
# compile: -municode on Windows, and a 64-bit time_t where the compiler's is narrower
# (cmake/time64.cmake). Anything else is a flag of the project's own, and fails the row.
#
# ROW chooses the row: `debian`, the flags of DPKG_BUILDFLAGS (dpkg-buildflags) with every
# hardening option for the Debian architecture DEB_HOST_ARCH (skipped without one), their
# preprocessor flags first as debhelper passes them; `weaker`, flags that choose less than
# the hardening would; `runpath`, a run path of the program's own directory, which holds a
# '$'; `release`, a Release build, whose commands may hold CMake's flags for the build type
# besides (CMAKE_CXX_FLAGS_RELEASE) and nothing of the tuned release; `withOptions`, a
# Release build given weaker flags, a lower _FORTIFY_SOURCE level among them, and the
# project's options with CMAKE_INTERPROCEDURAL_OPTIMIZATION and
# CMAKE_POSITION_INDEPENDENT_CODE off: the options' flags must come after the given ones in
# each command (the hardening's level after its own -U_FORTIFY_SOURCE), and those two stay
# off. The builds are configured for the outer build's target: its COMPILER and, when given,
# its TOOLCHAIN_FILE; WINDOWS, when true, says that the target is Windows, whose linker has no
# -z keywords.
#
# The row `withoutTests` instead configures a build of type None without the tests, with Ninja
# and, when MAKE is given, with Unix Makefiles, and runs in it the commands with which
# packaging helpers run a package's tests: `ninja test` (debhelper's with Ninja), `make test`
# (debhelper's with make), and CTEST as Fedora's %ctest and Arch's packages run it. Each must
# pass and say that there are no tests.
cmake_minimum_required(VERSION 3.25)
foreach(variable SOURCE_DIR SCRATCH NINJA COMPILER ROW)
    if(NOT DEFINED ${variable})
        message(FATAL_ERROR "packager_build_test.cmake needs -D${variable}=...")
    endif()
endforeach()
include("${CMAKE_CURRENT_LIST_DIR}/nested_build.cmake")

# The commands must pass whatever the caller's CTest, make or compilers were told.
foreach(variable CXXFLAGS LDFLAGS CMAKE_COLOR_DIAGNOSTICS CTEST_NO_TESTS_ACTION MAKEFLAGS MFLAGS MAKELEVEL)
    unset(ENV{${variable}})
endforeach()

if(ROW STREQUAL "withoutTests")
    if(NOT DEFINED CTEST)
        message(FATAL_ERROR "packager_build_test.cmake needs -DCTEST=... for the row 'withoutTests'")
    endif()
    file(REMOVE_RECURSE "${SCRATCH}")
    set(failures "")
    # Runs the command in ARGN, which must pass saying that there are no tests.
    function(expect_no_tests)
        execute_process(COMMAND ${ARGN} RESULT_VARIABLE result OUTPUT_VARIABLE out ERROR_VARIABLE out)
        if(NOT result EQUAL 0 OR NOT out MATCHES "No tests were found")
            list(JOIN ARGN " " command)
            list(APPEND failures "'${command}' did not pass saying that there are no tests (${result}):\n${out}")
            set(failures "${failures}" PARENT_SCOPE)
        endif()
    endfunction()
    set(generators "Ninja|${NINJA}")
    if(MAKE)
        list(APPEND generators "Unix Makefiles|${MAKE}")
    endif()
    foreach(generator IN LISTS generators)
        string(REPLACE "|" ";" generator "${generator}")
        list(GET generator 0 name)
        list(GET generator 1 tool)
        string(MAKE_C_IDENTIFIER "${name}" directory)
        set(build "${SCRATCH}/${directory}")
        set(settings "")
        nested_setting(settings CMAKE_BUILD_TYPE STRING None)
        nested_setting(settings CMAKE_CXX_COMPILER STRING "${COMPILER}")
        nested_setting(settings CMAKE_MAKE_PROGRAM FILEPATH "${tool}")
        if(TOOLCHAIN_FILE)
            nested_setting(settings CMAKE_TOOLCHAIN_FILE FILEPATH "${TOOLCHAIN_FILE}")
        endif()
        nested_configure("${build}" "${SOURCE_DIR}" "${name}" settings)
        expect_no_tests("${tool}" -C "${build}" test)
        if(name STREQUAL "Ninja")
            expect_no_tests("${CTEST}" --test-dir "${build}" --output-on-failure --force-new-ctest-process)
        endif()
    endforeach()
    if(NOT failures STREQUAL "")
        list(JOIN failures "\n  " failures)
        message(FATAL_ERROR "Row 'withoutTests':\n  ${failures}")
    endif()
    file(REMOVE_RECURSE "${SCRATCH}")
    if(NOT MAKE)
        message(NOTICE "Row 'withoutTests' skipped in part: no make, so no Unix Makefiles build")
    endif()
    return()
endif()

if(ROW STREQUAL "debian")
    if(NOT DPKG_BUILDFLAGS OR NOT DEB_HOST_ARCH)
        message(NOTICE "Row 'debian' skipped: no dpkg-buildflags, or no Debian architecture for this target")
        return()
    endif()
    set(ENV{DEB_BUILD_MAINT_OPTIONS} hardening=+all)
    set(ENV{DEB_HOST_ARCH} "${DEB_HOST_ARCH}")
    foreach(kind CPPFLAGS CXXFLAGS LDFLAGS)
        execute_process(COMMAND "${DPKG_BUILDFLAGS}" --get ${kind} WORKING_DIRECTORY "${SOURCE_DIR}"
                        OUTPUT_VARIABLE ${kind} OUTPUT_STRIP_TRAILING_WHITESPACE COMMAND_ERROR_IS_FATAL ANY)
    endforeach()
    string(STRIP "${CPPFLAGS} ${CXXFLAGS}" compileFlags)
    set(linkFlags "${LDFLAGS}")
elseif(ROW STREQUAL "weaker")
    set(compileFlags "-g -O2 -fno-stack-protector -U_FORTIFY_SOURCE -D_FORTIFY_SOURCE=0")
    set(linkFlags "-Wl,-z,lazy -Wl,-z,norelro")
    if(WINDOWS)
        set(linkFlags "-Wl,--disable-dynamicbase")
    endif()
elseif(ROW STREQUAL "runpath")
    set(compileFlags "-O2")
    set(linkFlags "-Wl,-rpath,'$ORIGIN/../lib'")
elseif(ROW STREQUAL "release")
    set(compileFlags "-g -fstack-protector-strong")
    set(linkFlags "-Wl,-z,now")
    if(WINDOWS)
        set(linkFlags "-Wl,--dynamicbase")
    endif()
elseif(ROW STREQUAL "withOptions")
    # Weaker flags with the project's options on: the build's flags come after them, and the
    # hardening's level after its own -U_FORTIFY_SOURCE, which undefines the given one.
    set(compileFlags "-fno-stack-protector -D_FORTIFY_SOURCE=1")
    set(builtCompileFlag "-fstack-protector-strong")
    set(linkFlags "-Wl,-z,lazy")
    set(builtLinkFlag "-Wl,-z,now")
    if(WINDOWS)
        set(linkFlags "-Wl,--disable-dynamicbase")
        set(builtLinkFlag "-Wl,--dynamicbase")
    endif()
else()
    message(FATAL_ERROR "no row '${ROW}'")
endif()
if(compileFlags STREQUAL "" OR linkFlags STREQUAL "")
    message(FATAL_ERROR "row '${ROW}' has no flags to give: '${compileFlags}' '${linkFlags}'")
endif()

file(REMOVE_RECURSE "${SCRATCH}")
set(build "${SCRATCH}/build")
set(settings "")
nested_setting(settings CMAKE_BUILD_TYPE STRING None)
nested_setting(settings CMAKE_CXX_FLAGS STRING "${compileFlags}")
nested_setting(settings CMAKE_EXE_LINKER_FLAGS STRING "${linkFlags}")
nested_setting(settings CMAKE_CXX_COMPILER STRING "${COMPILER}")
nested_setting(settings CMAKE_MAKE_PROGRAM FILEPATH "${NINJA}")
if(TOOLCHAIN_FILE)
    nested_setting(settings CMAKE_TOOLCHAIN_FILE FILEPATH "${TOOLCHAIN_FILE}")
endif()
if(ROW STREQUAL "release")
    nested_setting(settings CMAKE_BUILD_TYPE STRING Release)
elseif(ROW STREQUAL "withOptions")
    # A Release build, whose link-time optimisation and position independence are chosen.
    nested_setting(settings CMAKE_BUILD_TYPE STRING Release)
    nested_settings(settings BOOL QUEUESIM_HARDENING=ON QUEUESIM_TUNED_RELEASE=ON
                    CMAKE_INTERPROCEDURAL_OPTIMIZATION=OFF CMAKE_POSITION_INDEPENDENT_CODE=OFF)
endif()
nested_configure("${build}" "${SOURCE_DIR}" Ninja settings)
execute_process(COMMAND "${NINJA}" -C "${build}" -t commands queuesim
                OUTPUT_VARIABLE commands RESULT_VARIABLE result ERROR_VARIABLE errors)
if(NOT result EQUAL 0)
    message(FATAL_ERROR "ninja -t commands failed (${result}): ${errors}")
endif()

# The words that CMake writes into a command of its own: the compiler, one of the program's
# files, or an option that is not the project's (as above). An option's value is a word of
# its own after -MT, -MF, -o and -Xlinker (clang's spelling of the link's dependency file).
set(cmakeWord [[^(-I.+|-isystem|-std=(c|gnu)\+\+20|-MD|-MT|-MF|-o|-c|-l[A-Za-z0-9_]+|-Wl,--major-image-version,0,--minor-image-version,0|-Wl,--out-implib,[^ ]+\.dll\.a|-Wl,--dependency-file=[^ ]+|-Xlinker|--dependency-file=[^ ]+|-D_TIME_BITS=64|-D_FILE_OFFSET_BITS=64|-municode|[^-].*\.(cpp|o|obj|d|a)|queuesim(\.exe)?|:|&&)$]])

set(failures "")
# Checks that `command` holds each of the flags in ARGN once, and beside them nothing but
# CMake's words, naming it `what` in a failure.
function(check_command what command)
    set(rest " ${command} ")
    foreach(flags IN LISTS ARGN)
        string(FIND "${rest}" " ${flags} " at)
        if(at EQUAL -1)
            list(APPEND failures "${what} lacks '${flags}' as given: ${command}")
            set(failures "${failures}" PARENT_SCOPE)
            return()
        endif()
        string(LENGTH " ${flags}" length)
        string(SUBSTRING "${rest}" 0 ${at} before)
        math(EXPR after "${at} + ${length}")
        string(SUBSTRING "${rest}" ${after} -1 behind)
        set(rest "${before}${behind}")
        string(FIND "${rest}" " ${flags} " again)
        if(NOT again EQUAL -1)
            list(APPEND failures "${what} holds '${flags}' twice: ${command}")
        endif()
    endforeach()
    # The rest is CMake's own text, whose words hold no space.
    string(REGEX REPLACE " +" ";" words "${rest}")
    list(REMOVE_ITEM words "")
    list(POP_FRONT words compiler)
    if(compiler STREQUAL ":")
        list(POP_FRONT words skip compiler)
    endif()
    set(ungiven "")
    foreach(word IN LISTS words)
        if(NOT word MATCHES "${cmakeWord}")
            list(APPEND ungiven "${word}")
        endif()
    endforeach()
    if(NOT ungiven STREQUAL "")
        list(JOIN ungiven " " ungiven)
        list(APPEND failures "${what} holds '${ungiven}', which was not given: ${command}")
    endif()
    set(failures "${failures}" PARENT_SCOPE)
endfunction()

string(REPLACE "\n" ";" commands "${commands}")

if(ROW STREQUAL "withOptions")
    # Each command holds the build's flag after the given one, and none of link-time
    # optimisation or position independence.
    foreach(command IN LISTS commands)
        if(command MATCHES " (-flto[^ ]*|-fPIE|-fPIC|-pie) ")
            list(APPEND failures "'${CMAKE_MATCH_1}', which the configure turned off, in: ${command}")
        endif()
        set(pairs "")
        if(command MATCHES " -c [^ ]*(app|simulation|report)/[a-z_]+\\.cpp$")
            set(pairs "${compileFlags}|${builtCompileFlag}" "-D_FORTIFY_SOURCE=1|-U_FORTIFY_SOURCE"
                      "-U_FORTIFY_SOURCE|-D_FORTIFY_SOURCE=2")
        elseif(command MATCHES " -o queuesim(\\.exe)? ")
            set(pairs "${linkFlags}|${builtLinkFlag}")
        endif()
        foreach(pair IN LISTS pairs)
            string(REPLACE "|" ";" pair "${pair}")
            list(GET pair 0 given)
            list(GET pair 1 built)
            string(FIND " ${command} " " ${given} " givenAt)
            string(FIND " ${command} " " ${built} " builtAt)
            if(givenAt EQUAL -1 OR builtAt LESS givenAt)
                list(APPEND failures "'${built}' is not after '${given}' in: ${command}")
            endif()
        endforeach()
    endforeach()
    if(NOT failures STREQUAL "")
        list(JOIN failures "\n  " failures)
        message(FATAL_ERROR "Row 'withOptions':\n  ${failures}")
    endif()
    file(REMOVE_RECURSE "${SCRATCH}")
    return()
endif()
# The flags that CMake gives the build type, which a Release build's commands hold after the
# given ones: the nested build's own, as it chose them.
set(typeFlags "")
if(ROW STREQUAL "release")
    file(STRINGS "${build}/CMakeCache.txt" typeFlags REGEX "^CMAKE_CXX_FLAGS_RELEASE:STRING=")
    string(REGEX REPLACE "^[^=]*=" "" typeFlags "${typeFlags}")
    if(typeFlags STREQUAL "")
        message(FATAL_ERROR "row 'release': no CMAKE_CXX_FLAGS_RELEASE in ${build}/CMakeCache.txt")
    endif()
endif()
set(compiled "")
set(links 0)
foreach(command IN LISTS commands)
    if(command MATCHES " -c [^ ]*(app|simulation|report)/[a-z_]+\\.cpp$")
        list(APPEND compiled ${CMAKE_MATCH_1})
        check_command("the compile command of ${CMAKE_MATCH_1}" "${command}" "${compileFlags}" ${typeFlags})
    elseif(command MATCHES " -o queuesim(\\.exe)? ")
        math(EXPR links "${links} + 1")
        check_command("the link command" "${command}" "${compileFlags}" ${typeFlags} "${linkFlags}")
    endif()
endforeach()
list(REMOVE_DUPLICATES compiled)
list(LENGTH compiled libraries)
if(NOT libraries EQUAL 3 OR NOT links EQUAL 1)
    list(APPEND failures "found compile commands of the sources of '${compiled}' and ${links} link commands in:\n${commands}")
endif()
if(NOT failures STREQUAL "")
    list(JOIN failures "\n  " failures)
    message(FATAL_ERROR "Row '${ROW}' (CMAKE_CXX_FLAGS '${compileFlags}', CMAKE_EXE_LINKER_FLAGS '${linkFlags}'):\n  ${failures}")
endif()
file(REMOVE_RECURSE "${SCRATCH}")
