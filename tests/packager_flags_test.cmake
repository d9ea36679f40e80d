# Configures the program in Release as a packager would, with and without flags of their own,
# and checks the compile and link commands: each hardening flag the packager gave stays as
# given, and the build's own is added only where the given flags say nothing of it.
# Configure only; the build is configured for the outer build's target: its GENERATOR,
# COMPILER and, when given, TOOLCHAIN_FILE; WINDOWS true for a Windows target, whose linker
# has none of the ELF linker's -z keywords. SCRATCH is removed first.
cmake_minimum_required(VERSION 3.25)
foreach(variable SOURCE_DIR SCRATCH GENERATOR COMPILER)
    if(NOT DEFINED ${variable})
        message(FATAL_ERROR "packager_flags_test.cmake needs -D${variable}=...")
    endif()
endforeach()
file(REMOVE_RECURSE "${SCRATCH}")

# Configures a build in SCRATCH/`name` with the cache settings in ARGN (VARIABLE=value
# pairs) and sets `compile` to its compile commands and `link` to its build files' link
# commands, each as one string.
function(configure name compile link)
    set(build "${SCRATCH}/${name}")
    set(settings "${SCRATCH}/${name}.cmake")
    file(WRITE "${settings}" "set(CMAKE_BUILD_TYPE Release CACHE STRING \"\")\n"
                             "set(CMAKE_EXPORT_COMPILE_COMMANDS ON CACHE BOOL \"\")\n"
                             "set(QUEUESIM_HARDENING ON CACHE BOOL \"\")\n"
                             "set(CMAKE_CXX_COMPILER [==[${COMPILER}]==] CACHE STRING \"\")\n")
    # A multi-config generator makes only the release configuration, as a packager builds.
    if(GENERATOR MATCHES "Multi-Config")
        file(APPEND "${settings}" "set(CMAKE_CONFIGURATION_TYPES Release CACHE STRING \"\")\n")
    endif()
    if(NOT "${TOOLCHAIN_FILE}" STREQUAL "")
        file(APPEND "${settings}" "set(CMAKE_TOOLCHAIN_FILE [==[${TOOLCHAIN_FILE}]==] CACHE STRING \"\")\n")
    endif()
    foreach(setting IN LISTS ARGN)
        string(FIND "${setting}" "=" split)
        string(SUBSTRING "${setting}" 0 ${split} variable)
        math(EXPR split "${split} + 1")
        string(SUBSTRING "${setting}" ${split} -1 value)
        file(APPEND "${settings}" "set(${variable} [==[${value}]==] CACHE STRING \"\")\n")
    endforeach()
    execute_process(COMMAND "${CMAKE_COMMAND}" -C "${settings}" -S "${SOURCE_DIR}" -B "${build}" -G "${GENERATOR}"
                    RESULT_VARIABLE result OUTPUT_VARIABLE out ERROR_VARIABLE out)
    if(NOT result EQUAL 0)
        message(FATAL_ERROR "configuring '${name}' failed (${result}):\n${out}")
    endif()
    file(READ "${build}/compile_commands.json" commands)
    set(${compile} "${commands}" PARENT_SCOPE)
    file(GLOB_RECURSE linkFiles "${build}/*.ninja" "${build}/*/link.txt")
    set(links "")
    foreach(file IN LISTS linkFiles)
        file(READ "${file}" text)
        string(APPEND links "${text}")
    endforeach()
    if(links STREQUAL "")
        message(FATAL_ERROR "configuring '${name}' left no link commands to read (generator ${GENERATOR})")
    endif()
    set(${link} "${links}" PARENT_SCOPE)
endfunction()

set(failures "")
# Records a failure unless `commands` (named `what`) contain `flag` as a whole argument
# exactly when `expected` is true.
function(expect what commands flag expected)
    string(FIND "${commands} " " ${flag} " at)
    if(at EQUAL -1)
        string(FIND "${commands}" " ${flag}\"" at)
    endif()
    if(expected AND at EQUAL -1)
        set(failures "${failures}\n  ${what}: '${flag}' missing" PARENT_SCOPE)
    elseif(NOT expected AND NOT at EQUAL -1)
        set(failures "${failures}\n  ${what}: '${flag}' present" PARENT_SCOPE)
    endif()
endfunction()

configure(default compile link)
expect("no given flags, compile" "${compile}" -D_FORTIFY_SOURCE=2 TRUE)
expect("no given flags, compile" "${compile}" -fstack-protector-strong TRUE)
if(WINDOWS)
    # MinGW links the stack protector's runtime only when the flag is given at link time.
    expect("no given flags, link" "${link}" -fstack-protector-strong TRUE)
    set(linkerFlags "")
else()
    expect("no given flags, link" "${link}" -Wl,-z,relro TRUE)
    expect("no given flags, link" "${link}" -Wl,-z,now TRUE)
    set(linkerFlags CMAKE_EXE_LINKER_FLAGS=-Wl,-z,norelro)
endif()
string(FIND "${compile}" " -fstack-clash-protection " clash)

configure(given compile link "CMAKE_CXX_FLAGS=-D_FORTIFY_SOURCE=3 -fno-stack-protector" ${linkerFlags})
expect("CMAKE_CXX_FLAGS given, compile" "${compile}" -D_FORTIFY_SOURCE=3 TRUE)
expect("CMAKE_CXX_FLAGS given, compile" "${compile}" -U_FORTIFY_SOURCE FALSE)
expect("CMAKE_CXX_FLAGS given, compile" "${compile}" -D_FORTIFY_SOURCE=2 FALSE)
expect("CMAKE_CXX_FLAGS given, compile" "${compile}" -fno-stack-protector TRUE)
expect("CMAKE_CXX_FLAGS given, compile" "${compile}" -fstack-protector-strong FALSE)
# What the given flags say nothing of is still added.
if(NOT clash EQUAL -1)
    expect("CMAKE_CXX_FLAGS given, compile" "${compile}" -fstack-clash-protection TRUE)
endif()
if(WINDOWS)
    expect("CMAKE_CXX_FLAGS given, link" "${link}" -fstack-protector-strong FALSE)
else()
    expect("CMAKE_EXE_LINKER_FLAGS given, link" "${link}" -Wl,-z,norelro TRUE)
    expect("CMAKE_EXE_LINKER_FLAGS given, link" "${link}" -Wl,-z,relro FALSE)
    expect("CMAKE_EXE_LINKER_FLAGS given, link" "${link}" -Wl,-z,now TRUE)
endif()

# A level given for the release configuration alone, lower than the build's, stays too.
configure(release compile link "CMAKE_CXX_FLAGS_RELEASE=-O2 -DNDEBUG -Wp,-D_FORTIFY_SOURCE=1")
expect("CMAKE_CXX_FLAGS_RELEASE given, compile" "${compile}" -Wp,-D_FORTIFY_SOURCE=1 TRUE)
expect("CMAKE_CXX_FLAGS_RELEASE given, compile" "${compile}" -U_FORTIFY_SOURCE FALSE)
expect("CMAKE_CXX_FLAGS_RELEASE given, compile" "${compile}" -D_FORTIFY_SOURCE=2 FALSE)
expect("CMAKE_CXX_FLAGS_RELEASE given, compile" "${compile}" -fstack-protector-strong TRUE)

if(NOT failures STREQUAL "")
    message(FATAL_ERROR "the build changed the packager's flags:${failures}")
endif()
file(REMOVE_RECURSE "${SCRATCH}")
