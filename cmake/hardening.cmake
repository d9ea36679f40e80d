# The hardening flags of distribution packages, each added where the packager's flags leave it open.
#
# The flags given to the build are a packager's CMAKE_CXX_FLAGS, CMAKE_EXE_LINKER_FLAGS and
# their _<CONFIG> forms. They are read word by word, as the shell that runs the build's
# commands splits them, and then as the compiler driver passes them on: to the preprocessor
# (-Wp,a,b and -Xpreprocessor a), to the linker (-Wl,a,b, -Xlinker a and -z a). A word that
# decides a flag, stronger or weaker, keeps the build from adding it, so that the packager's
# choice stays as given. -fhardened decides each flag that it turns on itself.
include_guard(GLOBAL)
include(CheckCXXCompilerFlag)
include(CheckLinkerFlag)

# Sets `out` to the words of the variables named in ARGN and of their `config` forms
# (`<VARIABLE>_<CONFIG>`; none for a build without a type, `config` ""), in the order in which
# the build's commands hold them. A -fno-hardened undoes each -fhardened before it.
function(queuesim_given_words out config)
    string(TOUPPER "${config}" upperConfig)
    set(words "")
    foreach(variable IN LISTS ARGN)
        set(names ${variable})
        if(NOT config STREQUAL "")
            list(APPEND names ${variable}_${upperConfig})
        endif()
        foreach(name IN LISTS names)
            separate_arguments(split NATIVE_COMMAND "${${name}}")
            foreach(word IN LISTS split)
                if(word STREQUAL "-fno-hardened")
                    list(REMOVE_ITEM words -fhardened)
                else()
                    list(APPEND words "${word}")
                endif()
            endforeach()
        endforeach()
    endforeach()
    set(${out} "${words}" PARENT_SCOPE)
endfunction()

# Sets `out` to the words that the compiler and its preprocessor read from the given compile
# flags of `config`: each argument of -Wp,a,b and -Xpreprocessor a as a word of its own, and
# "-D NAME" and "-U NAME" as the one word -DNAME and -UNAME.
function(queuesim_given_compile_words out config)
    queuesim_given_words(driverWords "${config}" CMAKE_CXX_FLAGS)
    set(words "")
    set(joinNext "")
    foreach(word IN LISTS driverWords)
        if(NOT joinNext STREQUAL "")
            if(joinNext STREQUAL "-Xpreprocessor")
                set(joinNext "")
            endif()
            list(APPEND words "${joinNext}${word}")
            set(joinNext "")
        elseif(word MATCHES "^-(Xpreprocessor|D|U)$")
            set(joinNext "${word}")
        elseif(word MATCHES "^-Wp,(.*)$")
            string(REPLACE "," ";" preprocessorWords "${CMAKE_MATCH_1}")
            list(APPEND words ${preprocessorWords})
        else()
            list(APPEND words "${word}")
        endif()
    endforeach()
    set(${out} "${words}" PARENT_SCOPE)
endfunction()

# Sets `out` to the -z keywords that the given flags of `config` pass to the linker: the link
# command holds CMAKE_CXX_FLAGS as well as CMAKE_EXE_LINKER_FLAGS, and the driver passes on
# the arguments of -Wl,a,b and -Xlinker a, and -z a itself; -fhardened passes relro and now.
function(queuesim_given_linker_keywords out config)
    queuesim_given_words(driverWords "${config}" CMAKE_CXX_FLAGS CMAKE_EXE_LINKER_FLAGS)
    set(linkerArguments "")
    set(takeNext FALSE)
    foreach(word IN LISTS driverWords)
        if(takeNext)
            list(APPEND linkerArguments "${word}")
            set(takeNext FALSE)
        elseif(word STREQUAL "-Xlinker")
            set(takeNext TRUE)
        elseif(word MATCHES "^-Wl,(.*)$")
            string(REPLACE "," ";" passed "${CMAKE_MATCH_1}")
            list(APPEND linkerArguments ${passed})
        elseif(word MATCHES "^-z")
            list(APPEND linkerArguments "${word}")
            if(word STREQUAL "-z")
                set(takeNext TRUE)
            endif()
        elseif(word STREQUAL "-fhardened")
            list(APPEND linkerArguments -z relro -z now)
        endif()
    endforeach()
    set(keywords "")
    set(keywordNext FALSE)
    foreach(argument IN LISTS linkerArguments)
        if(keywordNext)
            list(APPEND keywords "${argument}")
            set(keywordNext FALSE)
        elseif(argument STREQUAL "-z")
            set(keywordNext TRUE)
        elseif(argument MATCHES "^-z(.+)$")
            list(APPEND keywords "${CMAKE_MATCH_1}")
        endif()
    endforeach()
    set(${out} "${keywords}" PARENT_SCOPE)
endfunction()

# Sets `condition` to where the function named `isOpen` leaves a flag open, for options of
# the form $<condition:...>: 1 in every configuration the build makes, 0 in none, or a
# generator expression true in those it leaves open. `isOpen` is called as
# isOpen(open config ARGN...) for each configuration, config "" for a build without a type,
# and sets `open` true or false.
function(queuesim_where_open condition isOpen)
    get_property(multiConfig GLOBAL PROPERTY GENERATOR_IS_MULTI_CONFIG)
    if(NOT multiConfig)
        cmake_language(CALL ${isOpen} open "${CMAKE_BUILD_TYPE}" ${ARGN})
        if(open)
            set(${condition} 1 PARENT_SCOPE)
        else()
            set(${condition} 0 PARENT_SCOPE)
        endif()
        return()
    endif()
    set(openConfigs "")
    foreach(config IN LISTS CMAKE_CONFIGURATION_TYPES)
        cmake_language(CALL ${isOpen} open "${config}" ${ARGN})
        if(open)
            list(APPEND openConfigs "${config}")
        endif()
    endforeach()
    if(openConfigs STREQUAL "")
        set(${condition} 0 PARENT_SCOPE)
    elseif(openConfigs STREQUAL CMAKE_CONFIGURATION_TYPES)
        set(${condition} 1 PARENT_SCOPE)
    else()
        list(JOIN openConfigs "," openConfigs)
        set(${condition} "$<CONFIG:${openConfigs}>" PARENT_SCOPE)
    endif()
endfunction()

# Sets `open` true when no compile word of `config` matches `decidingWords`, a regular
# expression matched against each whole word.
function(queuesim_compile_flag_open open config decidingWords)
    queuesim_given_compile_words(words "${config}")
    foreach(word IN LISTS words)
        if(word MATCHES "^(${decidingWords})$")
            set(${open} FALSE PARENT_SCOPE)
            return()
        endif()
    endforeach()
    set(${open} TRUE PARENT_SCOPE)
endfunction()

# Adds the compile flags `flags` (one string, split as the shell splits it) in the
# configurations whose given compile flags have no word matching `decidingWords` (a regular
# expression for a whole word), where the compiler takes them. With LINK_TOO they are given
# to the link command too, under the same condition.
function(queuesim_harden_compile flags decidingWords)
    cmake_parse_arguments(PARSE_ARGV 2 option "LINK_TOO" "" "")
    queuesim_where_open(condition queuesim_compile_flag_open "${decidingWords}")
    if(condition STREQUAL "0")
        return()
    endif()
    string(MAKE_C_IDENTIFIER "compilerTakes ${flags}" takes)
    check_cxx_compiler_flag("${flags}" ${takes})
    if(NOT ${takes})
        return()
    endif()
    separate_arguments(words UNIX_COMMAND "${flags}")
    list(JOIN words "$<SEMICOLON>" words)
    add_compile_options("$<${condition}:${words}>")
    if(option_LINK_TOO)
        add_link_options("$<${condition}:${words}>")
    endif()
endfunction()

# Sets `open` true when the given flags of `config` pass the linker neither -z `keyword` nor
# -z `opposite`.
function(queuesim_linker_keyword_open open config keyword opposite)
    queuesim_given_linker_keywords(keywords "${config}")
    if(keyword IN_LIST keywords OR opposite IN_LIST keywords)
        set(${open} FALSE PARENT_SCOPE)
    else()
        set(${open} TRUE PARENT_SCOPE)
    endif()
endfunction()

# Adds -Wl,-z,`keyword` to the link command in the configurations whose given flags pass the
# linker neither `keyword` nor its `opposite`, where the linker takes it.
function(queuesim_harden_linker_keyword keyword opposite)
    queuesim_where_open(condition queuesim_linker_keyword_open ${keyword} ${opposite})
    if(condition STREQUAL "0")
        return()
    endif()
    set(flag -Wl,-z,${keyword})
    string(MAKE_C_IDENTIFIER "linkerTakes${flag}" takes)
    check_linker_flag(CXX ${flag} ${takes})
    if(${takes})
        add_link_options("$<${condition}:${flag}>")
    endif()
endfunction()

# Sets `open` true when `config` optimises and has no _FORTIFY_SOURCE level: none defined or
# undefined in its given compile flags, and none that the compiler defines by itself with
# them (a driver configuration file's, or -fhardened's), as its predefined macros show.
function(queuesim_fortify_source_open open config)
    set(${open} FALSE PARENT_SCOPE)
    queuesim_given_compile_words(words "${config}")
    foreach(word IN LISTS words)
        if(word MATCHES "^-[DU]_FORTIFY_SOURCE(=.*)?$")
            return()
        endif()
    endforeach()
    queuesim_given_words(givenFlags "${config}" CMAKE_CXX_FLAGS)
    set(targetFlags "")
    if(CMAKE_CXX_COMPILER_TARGET AND CMAKE_CXX_COMPILE_OPTIONS_TARGET)
        list(APPEND targetFlags "${CMAKE_CXX_COMPILE_OPTIONS_TARGET}${CMAKE_CXX_COMPILER_TARGET}")
    endif()
    if(CMAKE_SYSROOT AND CMAKE_CXX_COMPILE_OPTIONS_SYSROOT)
        list(APPEND targetFlags "${CMAKE_CXX_COMPILE_OPTIONS_SYSROOT}${CMAKE_SYSROOT}")
    endif()
    set(emptySource "${CMAKE_BINARY_DIR}/CMakeFiles/queuesim-predefined-macros.cpp")
    file(WRITE "${emptySource}" "")
    execute_process(
        COMMAND ${CMAKE_CXX_COMPILER} ${CMAKE_CXX_COMPILER_ARG1} ${targetFlags} ${givenFlags} -dM -E "${emptySource}"
        WORKING_DIRECTORY "${CMAKE_BINARY_DIR}"
        RESULT_VARIABLE result OUTPUT_VARIABLE macros ERROR_VARIABLE errors)
    if(NOT result EQUAL 0)
        message(WARNING "No _FORTIFY_SOURCE level added in configuration '${config}': the compiler "
                        "could not list its predefined macros with the given flags (${result}):\n${errors}")
        return()
    endif()
    if(macros MATCHES "#define __OPTIMIZE__ " AND NOT macros MATCHES "#define _FORTIFY_SOURCE ")
        set(${open} TRUE PARENT_SCOPE)
    endif()
endfunction()

# Defines _FORTIFY_SOURCE as `level` in the configurations that optimise and have no level yet,
# neither given nor the compiler's own.
function(queuesim_fortify_source level)
    queuesim_where_open(condition queuesim_fortify_source_open)
    if(NOT condition STREQUAL "0")
        add_compile_options("$<${condition}:-D_FORTIFY_SOURCE=${level}>")
    endif()
endfunction()

# Adds the hardening of a Debian package built with every hardening option: stack protector,
# stack-clash and control-flow protection, format-security errors, fortified C library calls
# in optimised builds without sanitizers, relocations bound at start-up and then read-only,
# and a non-executable stack; on Windows, the marks for address-space layout randomisation
# and a non-executable data area instead of the linker's -z keywords.
function(queuesim_harden)
    # MinGW keeps the stack protector's guard and failure handler in libssp, which only the
    # flag at link time brings in.
    set(stackProtectorAtLink "")
    if(MINGW)
        set(stackProtectorAtLink LINK_TOO)
    endif()
    queuesim_harden_compile("-fstack-protector-strong" "-f(no-)?stack-protector(-.*)?|-fhardened" ${stackProtectorAtLink})
    queuesim_harden_compile("-Wformat -Werror=format-security" "-W(no-)?(error=)?format-security|-Wno-format")
    # Windows programs probe every page of a large stack frame already (__chkstk), and
    # MinGW's g++ 12 fails with an internal error on stack-clash protection with link-time
    # optimisation.
    if(NOT WIN32)
        queuesim_harden_compile("-fstack-clash-protection" "-f(no-)?stack-clash-protection|-fhardened")
    endif()
    # Control-flow protection where Debian's packages get it: CET's on x86-64 (which
    # -fhardened turns on there), pointer authentication and BTI on arm64. 32-bit ARM gets
    # neither.
    if(CMAKE_SYSTEM_PROCESSOR MATCHES "^(x86_64|AMD64|amd64)$")
        queuesim_harden_compile("-fcf-protection" "-f(no-)?cf-protection(=.*)?|-fhardened")
    elseif(CMAKE_SYSTEM_PROCESSOR MATCHES "^(aarch64|arm64|ARM64)$")
        queuesim_harden_compile("-mbranch-protection=standard" "-mbranch-protection=.*")
    endif()
    # The sanitizers replace the C library calls that fortification would check.
    if(NOT QUEUESIM_SANITIZERS)
        queuesim_fortify_source(2)
    endif()
    if(WIN32)
        if(MINGW)
            foreach(flag -Wl,--dynamicbase -Wl,--high-entropy-va -Wl,--nxcompat)
                string(MAKE_C_IDENTIFIER "linkerTakes${flag}" takes)
                check_linker_flag(CXX ${flag} ${takes})
                if(${takes})
                    add_link_options(${flag})
                endif()
            endforeach()
        endif()
    else()
        queuesim_harden_linker_keyword(relro norelro)
        queuesim_harden_linker_keyword(now lazy)
        queuesim_harden_linker_keyword(noexecstack execstack)
    endif()
endfunction()
