# The packager's flags kept: a build for each spelling of them, its compile and link commands checked.
#
# Each row is a build, in Release unless it names another type, whose commands (read with
# `ninja -t commands queuesim`; configuring is enough) must hold the words the packager gave
# exactly as given, must leave out each of the build's own flags that the row says those words
# decide, and must hold every other hardening flag of the build without given flags. The
# rows share that build's compiler's and linker's answers about each flag.
# The builds are configured for the outer build's target: its GENERATOR (a Ninja one; another
# generator's builds use Ninja), NINJA, COMPILER and, when given, TOOLCHAIN_FILE; WINDOWS is
# true for a Windows target, whose linker has none of the ELF linker's -z keywords. The build
# without given flags is DEFAULT_BUILD: with DEFAULT=ON the script configures it there and
# checks it alone; otherwise it reads it from there and checks the rows, each in a build in
# SCRATCH, which is removed first, and at the end when every row passed. With ONLY=NAME the
# script checks row NAME alone; without it, every row but those that need a probe of the
# compiler, which each have a test of their own. With PARTS=N and PART=K (0 to N-1) as well,
# it checks the K-th row and every N-th after it, so that N tests check the rows side by side.
cmake_minimum_required(VERSION 3.25)
foreach(variable SOURCE_DIR SCRATCH DEFAULT_BUILD GENERATOR NINJA COMPILER)
    if(NOT DEFINED ${variable})
        message(FATAL_ERROR "packager_flags_test.cmake needs -D${variable}=...")
    endif()
endforeach()
file(REMOVE_RECURSE "${SCRATCH}")
file(MAKE_DIRECTORY "${SCRATCH}")
if(NOT GENERATOR MATCHES "^Ninja")
    set(GENERATOR Ninja)
endif()

# The build's own flags that a packager's may decide: the hardening of the compile and link
# commands, and what only a Release build adds.
set(hardeningFlags -fstack-protector-strong -Wformat -Werror=format-security -fstack-clash-protection
    -fcf-protection -mbranch-protection=standard -D_FORTIFY_SOURCE=2
    -Wl,-z,relro -Wl,-z,now -Wl,-z,noexecstack -Wl,--dynamicbase -Wl,--high-entropy-va -Wl,--nxcompat)
set(releaseFlags -O3 -DNDEBUG -fno-plt -static-libstdc++ -flto=auto -flto=thin -flto -fno-fat-lto-objects)
# The separator of words joined into one string, which no command holds.
string(ASCII 31 separator)
# What stands for a ';' in a row's settings and in the words of a command, which lists would
# split there.
string(ASCII 30 semicolon)

include("${CMAKE_CURRENT_LIST_DIR}/nested_build.cmake")
# What the compiler and the linker answered the default build about each flag they take, as
# settings for the other builds; their answers do not depend on the packager's flags, and
# asking again would take most of each configure.
set(sharedChecks "")

# Sets `out` to the directory of the build `name`: DEFAULT_BUILD for the build without given
# flags, `default`; a directory in SCRATCH for a row.
function(build_directory out name)
    if(name STREQUAL "default")
        set(${out} "${DEFAULT_BUILD}" PARENT_SCOPE)
    else()
        set(${out} "${SCRATCH}/${name}" PARENT_SCOPE)
    endif()
endfunction()

# Configures the build `name` with the configuration types `types` (a list: the build type of
# a single-config generator, which takes one, or a multi-config generator's types) and the
# cache settings in ARGN (VARIABLE=value). When the caller's `refusal` is true, a failure
# stops nothing: the status and the output are set in configureResult and configureOutput.
function(configure name types)
    set(settings "")
    nested_setting(settings QUEUESIM_HARDENING BOOL ON)
    nested_setting(settings CMAKE_MAKE_PROGRAM FILEPATH "${NINJA}")
    nested_setting(settings CMAKE_CXX_COMPILER STRING "${COMPILER}")
    if(GENERATOR MATCHES "Multi-Config")
        nested_setting(settings CMAKE_CONFIGURATION_TYPES STRING "${types}")
    else()
        nested_setting(settings CMAKE_BUILD_TYPE STRING "${types}")
    endif()
    foreach(entry IN LISTS sharedChecks)
        string(REGEX REPLACE ":.*" "" check "${entry}")
        nested_setting(settings ${check} INTERNAL "${sharedChecks.${check}}")
    endforeach()
    if(NOT "${TOOLCHAIN_FILE}" STREQUAL "")
        nested_setting(settings CMAKE_TOOLCHAIN_FILE STRING "${TOOLCHAIN_FILE}")
    endif()
    nested_settings(settings STRING ${ARGN})
    foreach(entry IN LISTS settings)
        string(REGEX REPLACE ":.*" "" variable "${entry}")
        string(REPLACE "${semicolon}" ";" settings.${variable} "${settings.${variable}}")
    endforeach()
    build_directory(build ${name})
    if(refusal)
        nested_configure("${build}" "${SOURCE_DIR}" "${GENERATOR}" settings result out)
        set(configureResult "${result}" PARENT_SCOPE)
        set(configureOutput "${out}" PARENT_SCOPE)
    else()
        nested_configure("${build}" "${SOURCE_DIR}" "${GENERATOR}" settings)
    endif()
endfunction()

# Sets `compile` to the compile commands of the program in the configuration `config` of the
# build `name`, and `link` to its link command, each command a list of words joined by the
# separator.
function(read_commands name config compile link)
    build_directory(build ${name})
    set(commandFile "")
    if(EXISTS "${build}/build-${config}.ninja")
        set(commandFile -f build-${config}.ninja)
    endif()
    execute_process(COMMAND "${NINJA}" -C "${build}" ${commandFile} -t commands queuesim
                    RESULT_VARIABLE result OUTPUT_VARIABLE out ERROR_VARIABLE errors)
    if(NOT result EQUAL 0)
        message(FATAL_ERROR "'ninja -t commands' of '${name}' failed (${result}):\n${errors}")
    endif()
    string(REPLACE ";" "${semicolon}" out "${out}")
    string(REGEX MATCHALL "[^\n]+" lines "${out}")
    set(compileCommands "")
    set(linkCommand "")
    foreach(line IN LISTS lines)
        separate_arguments(words NATIVE_COMMAND "${line}")
        list(JOIN words "${separator}" joined)
        if("-c" IN_LIST words)
            list(APPEND compileCommands "${joined}")
        elseif(joined MATCHES "${separator}-o${separator}([^${separator}]*/)?queuesim(\\.exe)?${separator}")
            set(linkCommand "${joined}")
        endif()
    endforeach()
    if(compileCommands STREQUAL "" OR linkCommand STREQUAL "")
        message(FATAL_ERROR "'${name}' has no compile or no link command of the program in ${config}:\n${out}")
    endif()
    set(${compile} "${compileCommands}" PARENT_SCOPE)
    set(${link} "${linkCommand}" PARENT_SCOPE)
endfunction()

# Sets `out` to how many words of `command` (words joined by the separator) are `word`.
function(count_word out command word)
    string(REPLACE "${separator}" ";" words "${command}")
    set(count 0)
    foreach(each IN LISTS words)
        if(each STREQUAL word)
            math(EXPR count "${count} + 1")
        endif()
    endforeach()
    set(${out} ${count} PARENT_SCOPE)
endfunction()

set(failures "")
# Records a failure `message` of the row being checked.
macro(fail message)
    list(APPEND failures "${row}: ${message}")
endmacro()
# Stops the script when a row failed, naming each failure once, however many of the row's
# compile commands have it.
function(report_failures)
    if(NOT failures STREQUAL "")
        list(REMOVE_DUPLICATES failures)
        list(JOIN failures "\n  " failures)
        message(FATAL_ERROR "the build changed or overrode the packager's flags:\n  ${failures}")
    endif()
endfunction()

# Checks the command `command`, named `what`, against the flags in `given` (the words, joined
# by the separator, of the given flags that reach it): `given` stands in it as one run of
# words; each flag in `leftOut` is there only as often as the packager gave it, and each in
# `kept` once more than that.
function(check_command what command given leftOut kept)
    if(NOT given STREQUAL "")
        string(FIND "${separator}${command}${separator}" "${separator}${given}${separator}" at)
        if(at EQUAL -1)
            fail("the given flags are not in the ${what} command as given")
        endif()
    endif()
    foreach(flag IN LISTS leftOut kept)
        count_word(inCommand "${command}" "${flag}")
        count_word(inGiven "${given}" "${flag}")
        if(flag IN_LIST leftOut)
            set(expected ${inGiven})
        else()
            math(EXPR expected "${inGiven} + 1")
        endif()
        if(NOT inCommand EQUAL expected)
            fail("'${flag}' ${inCommand} times in the ${what} command, not ${expected}")
        endif()
    endforeach()
    set(failures "${failures}" PARENT_SCOPE)
endfunction()

# Checks the build `name`, of type `type`, with the commands `compileCommands` and
# `linkCommand` (as `configure` sets them) against the settings `given` and the flags
# `leftOut`: each command holds the words given as given, the flags left out only as often as
# given, every other flag of the build without given flags (`defaultCompile`, `defaultLink`,
# and in Release `defaultReleaseCompile`, `defaultReleaseLink`) once more than that, and, when `before` names two flags, each compile command the first
# before the last.
function(check_row name type given leftOut before compileCommands linkCommand)
    set(row "${name}")
    # The given words of each variable, in the order in which the commands hold them.
    string(TOUPPER "${type}" upperType)
    set(compileGiven "")
    set(linkGiven "")
    foreach(variable CMAKE_CXX_FLAGS CMAKE_CXX_FLAGS_${upperType} CMAKE_EXE_LINKER_FLAGS CMAKE_EXE_LINKER_FLAGS_${upperType})
        set(value "")
        foreach(setting IN LISTS given)
            if(setting MATCHES "^${variable}=(.*)$")
                set(value "${CMAKE_MATCH_1}")
            endif()
        endforeach()
        separate_arguments(words NATIVE_COMMAND "${value}")
        if(variable MATCHES "^CMAKE_CXX_FLAGS")
            list(APPEND compileGiven ${words})
        endif()
        list(APPEND linkGiven ${words})
    endforeach()
    list(JOIN compileGiven "${separator}" compileGiven)
    list(JOIN linkGiven "${separator}" linkGiven)
    set(compileKept ${defaultCompile})
    set(linkKept ${defaultLink})
    # What the Release type adds, such as its link-time optimisation, stays too.
    if(type STREQUAL "Release")
        list(APPEND compileKept ${defaultReleaseCompile})
        list(APPEND linkKept ${defaultReleaseLink})
    endif()
    if(leftOut)
        list(REMOVE_ITEM compileKept ${leftOut})
        list(REMOVE_ITEM linkKept ${leftOut})
    endif()
    foreach(command IN LISTS compileCommands)
        check_command(compile "${command}" "${compileGiven}" "${leftOut}" "${compileKept}")
        if(before)
            string(REPLACE "${separator}" ";" words "${command}")
            list(GET before 0 first)
            list(GET before 1 last)
            list(FIND words "${first}" firstAt)
            list(FIND words "${last}" lastAt)
            if(firstAt EQUAL -1 OR lastAt EQUAL -1 OR NOT firstAt LESS lastAt)
                fail("'${first}' does not come before '${last}' in a compile command")
            endif()
        endif()
    endforeach()
    check_command(link "${linkCommand}" "${linkGiven}" "${leftOut}" "${linkKept}")
    set(failures "${failures}" PARENT_SCOPE)
endfunction()

# Sets `inPart` true when the next row, in the order of the rows below, is one that this run
# checks: every row, or with PARTS and PART those of its part.
function(in_part inPart)
    set(${inPart} TRUE PARENT_SCOPE)
    if(NOT DEFINED PARTS)
        return()
    endif()
    get_property(index GLOBAL PROPERTY queuesimPackagerRow)
    if(NOT index)
        set(index 0)
    endif()
    math(EXPR next "${index} + 1")
    set_property(GLOBAL PROPERTY queuesimPackagerRow ${next})
    math(EXPR part "${index} % ${PARTS}")
    if(NOT part EQUAL PART)
        set(${inPart} FALSE PARENT_SCOPE)
    endif()
endfunction()

# Returns from the calling row `name` unless this run checks it: with ONLY, the row it names;
# else every row, or with PARTS and PART those of its part. (A macro, so that its return()
# ends the caller.)
macro(return_unless_checked name)
    if(DEFINED ONLY AND NOT "${name}" STREQUAL ONLY)
        return()
    endif()
    in_part(inPart)
    if(NOT inPart)
        return()
    endif()
endmacro()

# One row of the table:
#   row(NAME [TYPE buildType] [ELF] [NEEDS flag] [IF_ADDED flag] GIVEN VARIABLE=value...
#       [LEFT_OUT flag...] [BEFORE first last])
# (a ';' in a value written as ${semicolon})
# configures the build NAME, of type Release unless TYPE names another, with the given
# settings, and checks it (`check_row`). An ELF row is not for a Windows target; a row that
# NEEDS a flag is skipped, with a message, where the compiler fails that flag's probe, and
# one IF_ADDED a flag where the build without given flags does not add that flag.
function(row name)
    cmake_parse_arguments(PARSE_ARGV 1 row "ELF" "TYPE;NEEDS;IF_ADDED" "GIVEN;LEFT_OUT;BEFORE")
    return_unless_checked(${name})
    if(NOT DEFINED ONLY AND row_NEEDS)
        return()
    endif()
    if(row_ELF AND WINDOWS)
        message(NOTICE "Row '${name}' skipped: a Windows program's linker has no -z keywords")
        return()
    endif()
    if(row_IF_ADDED AND NOT row_IF_ADDED IN_LIST defaultCompile)
        message(NOTICE "Row '${name}' skipped: the build adds no ${row_IF_ADDED} for this target")
        return()
    endif()
    if(row_NEEDS)
        string(MAKE_C_IDENTIFIER "probe${row_NEEDS}" probe)
        cmake_language(CALL ${probe} taken)
        if(NOT taken)
            message(NOTICE "Row '${name}' skipped: ${COMPILER} does not take ${row_NEEDS}")
            return()
        endif()
    endif()
    if(NOT row_TYPE)
        set(row_TYPE Release)
    endif()
    configure(${name} ${row_TYPE} ${row_GIVEN})
    read_commands(${name} ${row_TYPE} compileCommands linkCommand)
    check_row(${name} ${row_TYPE} "${row_GIVEN}" "${row_LEFT_OUT}" "${row_BEFORE}" "${compileCommands}" "${linkCommand}")
    set(failures "${failures}" PARENT_SCOPE)
endfunction()

# An empty source, for the probes of what the compiler does with a flag.
set(emptySource "${SCRATCH}/empty.cpp")
file(WRITE "${emptySource}" "")
# Sets `out` to the compiler's predefined macros at -O2 with the flags in ARGN, or to "" when
# it fails or warns of them.
function(predefined_macros out)
    execute_process(COMMAND "${COMPILER}" ${ARGN} -O2 -Werror -dM -E "${emptySource}"
                    RESULT_VARIABLE result OUTPUT_VARIABLE macros ERROR_VARIABLE errors)
    if(NOT result EQUAL 0)
        set(macros "")
    endif()
    set(${out} "${macros}" PARENT_SCOPE)
endfunction()

# A specs file that turns on _FORTIFY_SOURCE=3 in optimised builds that give no level, as the
# compilers of some distributions do by themselves.
set(fortifySpecs "${SCRATCH}/fortify.specs")
file(WRITE "${fortifySpecs}" "*cpp:\n+ %{O*:%{!D_FORTIFY_SOURCE*:%{!U_FORTIFY_SOURCE*:-D_FORTIFY_SOURCE=3}}}\n\n")
function(probe_specs out)
    predefined_macros(macros "-specs=${fortifySpecs}")
    string(FIND "${macros}" "#define _FORTIFY_SOURCE 3" at)
    if(at EQUAL -1)
        set(${out} FALSE PARENT_SCOPE)
    else()
        set(${out} TRUE PARENT_SCOPE)
    endif()
endfunction()
function(probe_fhardened out)
    predefined_macros(macros -fhardened)
    string(FIND "${macros}" "#define _GLIBCXX_ASSERTIONS " at)
    if(at EQUAL -1)
        set(${out} FALSE PARENT_SCOPE)
    else()
        set(${out} TRUE PARENT_SCOPE)
    endif()
endfunction()

# The build without given flags: what it adds is what every other row keeps, unless the row
# leaves it out. The flags of Debian's packages are always among them.
if(DEFAULT)
    file(REMOVE_RECURSE "${DEFAULT_BUILD}")
    configure(default Release)
elseif(NOT EXISTS "${DEFAULT_BUILD}/CMakeCache.txt")
    message(FATAL_ERROR "no build without given flags in ${DEFAULT_BUILD}: the script with -DDEFAULT=ON configures it")
endif()
read_commands(default Release compileCommands linkCommand)
nested_shared_checks(sharedChecks "${DEFAULT_BUILD}")
set(defaultCompile "")
set(defaultLink "")
set(defaultRelease "")
set(defaultReleaseCompile "")
set(defaultReleaseLink "")
foreach(flag IN LISTS hardeningFlags releaseFlags)
    list(GET compileCommands 0 command)
    count_word(inCompile "${command}" "${flag}")
    count_word(inLink "${linkCommand}" "${flag}")
    # Release's flags in defaultRelease, and in defaultReleaseCompile and defaultReleaseLink.
    set(kind "")
    if(flag IN_LIST releaseFlags)
        set(kind Release)
        if(inCompile GREATER 0 OR inLink GREATER 0)
            list(APPEND defaultRelease ${flag})
        endif()
    endif()
    if(inCompile GREATER 0)
        list(APPEND default${kind}Compile ${flag})
    endif()
    if(inLink GREATER 0)
        list(APPEND default${kind}Link ${flag})
    endif()
endforeach()
# Checked once, by the run that configures it.
if(DEFAULT)
    set(row default)
    set(required -fstack-protector-strong -Wformat -Werror=format-security -D_FORTIFY_SOURCE=2)
    set(requiredAtLink "")
    if(WINDOWS)
        list(APPEND requiredAtLink -fstack-protector-strong -Wl,--dynamicbase -Wl,--high-entropy-va -Wl,--nxcompat)
    else()
        list(APPEND requiredAtLink -Wl,-z,relro -Wl,-z,now -Wl,-z,noexecstack)
    endif()
    foreach(flag IN LISTS required)
        if(NOT flag IN_LIST defaultCompile)
            fail("'${flag}' missing from the compile commands")
        endif()
    endforeach()
    foreach(flag IN LISTS requiredAtLink)
        if(NOT flag IN_LIST defaultLink)
            fail("'${flag}' missing from the link command")
        endif()
    endforeach()
    foreach(flag -O3 -fno-plt)
        if(NOT flag IN_LIST defaultRelease)
            fail("'${flag}' missing from the compile commands")
        endif()
    endforeach()
    # Each command of the build without given flags holds its flags once.
    check_row(default Release "" "" "" "${compileCommands}" "${linkCommand}")
    report_failures()
    file(REMOVE_RECURSE "${SCRATCH}")
    return()
endif()

# Compile flags, and how the shell and the preprocessor read them.
row(compileGiven GIVEN "CMAKE_CXX_FLAGS=-D_FORTIFY_SOURCE=3 -fno-stack-protector"
    LEFT_OUT -D_FORTIFY_SOURCE=2 -fstack-protector-strong)
row(tab GIVEN "CMAKE_CXX_FLAGS=-O2\t-fno-stack-protector"
    LEFT_OUT -fstack-protector-strong BEFORE -O2 -O3)
row(spacedDefine GIVEN "CMAKE_CXX_FLAGS=-D _FORTIFY_SOURCE=1 -fno-stack-clash-protection -fcf-protection=none"
    LEFT_OUT -D_FORTIFY_SOURCE=2 -fstack-clash-protection -fcf-protection)
row(preprocessorArguments GIVEN "CMAKE_CXX_FLAGS=-Xpreprocessor -U_FORTIFY_SOURCE -Wno-format-security"
    LEFT_OUT -D_FORTIFY_SOURCE=2 -Wformat -Werror=format-security)
row(otherSpellings GIVEN "CMAKE_CXX_FLAGS=-Wno-format -fstack-protector-all"
    LEFT_OUT -Wformat -Werror=format-security -fstack-protector-strong)
row(branchProtection IF_ADDED -mbranch-protection=standard GIVEN "CMAKE_CXX_FLAGS=-mbranch-protection=none"
    LEFT_OUT -mbranch-protection=standard)
row(releaseOnly GIVEN "CMAKE_CXX_FLAGS_RELEASE=-O2 -Wp,-DNDEBUG,-D_FORTIFY_SOURCE=1 -fno-stack-protector"
    LEFT_OUT -D_FORTIFY_SOURCE=2 -fstack-protector-strong -O3 -DNDEBUG)
row(formatLevelZero GIVEN "CMAKE_CXX_FLAGS=-Wformat=0" LEFT_OUT -Wformat -Werror=format-security)
row(spacedUndefine GIVEN "CMAKE_CXX_FLAGS=-U _FORTIFY_SOURCE" LEFT_OUT -D_FORTIFY_SOURCE=2)
row(specs NEEDS -specs GIVEN "CMAKE_CXX_FLAGS=-specs=${fortifySpecs}" LEFT_OUT -D_FORTIFY_SOURCE=2)
row(hardened NEEDS -fhardened GIVEN "CMAKE_CXX_FLAGS=-fhardened"
    LEFT_OUT -fstack-protector-strong -fstack-clash-protection -fcf-protection -D_FORTIFY_SOURCE=2 -Wl,-z,relro -Wl,-z,now)
row(hardenedUndone NEEDS -fhardened GIVEN "CMAKE_CXX_FLAGS=-fhardened -fno-hardened")

# Quotes and semicolons, as the shell that runs the commands reads them: a ';' inside quotes is
# part of one word (CMake's list separator splits nothing), quotes hold a space inside a word
# and are removed from it; each word decides only what it says as a whole.
row(quotedSemicolon GIVEN "CMAKE_CXX_FLAGS=-O2 '-DSEP=a${semicolon}b'")
row(semicolonInDefine GIVEN "CMAKE_CXX_FLAGS=-O2 '-DNOTE=x${semicolon}-fno-stack-protector'")
row(quotes GIVEN "CMAKE_CXX_FLAGS=\"-DNOTE=x -fno-stack-protector\" '-Wno-format'"
    LEFT_OUT -Wformat -Werror=format-security)
row(quotedKeyword ELF GIVEN "CMAKE_EXE_LINKER_FLAGS=-Wl,-z,'lazy'" LEFT_OUT -Wl,-z,now)

# Flags that the build tool or the shell would turn into other words than they read: configure
# stops, naming the variable, rather than guess.
function(refused_row name pattern)
    return_unless_checked(${name})
    set(refusal TRUE)
    configure(${name} Release ${ARGN})
    if(configureResult EQUAL 0 OR NOT configureOutput MATCHES "${pattern}")
        set(row ${name})
        fail("configure did not stop with '${pattern}':\n${configureOutput}")
        set(failures "${failures}" PARENT_SCOPE)
    endif()
endfunction()
# (a Windows program's linker has no -z keywords, and fails at the first.)
set(dollarFlags "CMAKE_EXE_LINKER_FLAGS=-Wl,-z,lazy$NOTHING")
if(WINDOWS)
    set(dollarFlags "CMAKE_EXE_LINKER_FLAGS=-Wl,-O1$NOTHING")
endif()
refused_row(dollar "CMAKE_EXE_LINKER_FLAGS holds a '\\$'" "${dollarFlags}")
refused_row(redirection "CMAKE_EXE_LINKER_FLAGS holds '2>/dev/null' outside quotes"
            "CMAKE_EXE_LINKER_FLAGS=-Wl,-O1 2>/dev/null")

# The linker's keywords, however the driver is asked to pass them.
row(linkerGiven ELF GIVEN CMAKE_EXE_LINKER_FLAGS=-Wl,-z,norelro LEFT_OUT -Wl,-z,relro)
row(xlinkerPairs ELF GIVEN "CMAKE_EXE_LINKER_FLAGS=-Xlinker -z -Xlinker lazy" LEFT_OUT -Wl,-z,now)
row(oneWlSeveralKeywords ELF GIVEN "CMAKE_EXE_LINKER_FLAGS=-Wl,-z,norelro,-z,execstack"
    LEFT_OUT -Wl,-z,relro -Wl,-z,noexecstack)
row(wlPairs ELF GIVEN "CMAKE_EXE_LINKER_FLAGS=-Wl,-z -Wl,lazy" LEFT_OUT -Wl,-z,now)
row(driverKeywords ELF GIVEN "CMAKE_EXE_LINKER_FLAGS=-z norelro -Wl,-zexecstack"
    LEFT_OUT -Wl,-z,relro -Wl,-z,noexecstack)
row(linkerInCompileFlags ELF GIVEN CMAKE_CXX_FLAGS=-Wl,-z,lazy LEFT_OUT -Wl,-z,now)
row(releaseOnlyLink ELF GIVEN "CMAKE_EXE_LINKER_FLAGS_RELEASE=-Wl,-z,lazy" LEFT_OUT -Wl,-z,now)

# Builds of type None, as Debian's debhelper makes them, with its preprocessor and compiler
# flags together in CMAKE_CXX_FLAGS: the hardening, but nothing of Release's, and the C
# library's calls fortified only where the given flags optimise.
set(debianLinkerFlags "")
set(debianLinkerLeftOut "")
if(NOT WINDOWS)
    set(debianLinkerFlags "CMAKE_EXE_LINKER_FLAGS=-Wl,-z,relro -Wl,-z,now")
    set(debianLinkerLeftOut -Wl,-z,relro -Wl,-z,now)
endif()
row(debhelper TYPE None
    GIVEN "CMAKE_CXX_FLAGS=-Wdate-time -D_FORTIFY_SOURCE=2 -g -O2 -fstack-protector-strong -Wformat -Werror=format-security"
          ${debianLinkerFlags}
    LEFT_OUT -D_FORTIFY_SOURCE=2 -fstack-protector-strong -Wformat -Werror=format-security ${debianLinkerLeftOut}
             ${defaultRelease})
row(noneOptimised TYPE None GIVEN "CMAKE_CXX_FLAGS=-g -O2" LEFT_OUT ${defaultRelease})
row(noneUnoptimised TYPE None LEFT_OUT -D_FORTIFY_SOURCE=2 ${defaultRelease})

# A multi-config build decides each configuration by its own flags: the stack protector that
# Release's flags turn off is still added in Debug, and the C library's calls are fortified
# only in Release, which optimises.
function(multi_config_row)
    set(GENERATOR "Ninja Multi-Config")
    set(given "CMAKE_CXX_FLAGS_RELEASE=-O2 -fno-stack-protector")
    configure(multiConfig "Debug;Release" "${given}")
    read_commands(multiConfig Release compileCommands linkCommand)
    check_row(multiConfigRelease Release "${given}" "-fstack-protector-strong;-O3;-DNDEBUG" "" "${compileCommands}" "${linkCommand}")
    read_commands(multiConfig Debug compileCommands linkCommand)
    check_row(multiConfigDebug Debug "${given}" -D_FORTIFY_SOURCE=2 "" "${compileCommands}" "${linkCommand}")
    set(failures "${failures}" PARENT_SCOPE)
endfunction()
if(NOT DEFINED ONLY)
    in_part(inPart)
    if(inPart)
        multi_config_row()
    endif()
endif()

report_failures()
file(REMOVE_RECURSE "${SCRATCH}")
