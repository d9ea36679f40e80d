# The hardening flags of distribution packages, for a build that asks for them (QUEUESIM_HARDENING).
#
# The flags are added to every target's compile and link commands, after the flags given to
# the build (CMAKE_CXX_FLAGS, CMAKE_EXE_LINKER_FLAGS), which are never read: where both decide
# the same thing, the compiler and the linker take the last, the build's. Each flag is added
# only where the compiler or the linker accepts it.
include_guard(GLOBAL)
include(CheckCXXCompilerFlag)
include(CheckLinkerFlag)

# Adds `flags` (one string, split at spaces) to the compile commands, and with LINK to the
# link commands too, where the compiler takes them together.
function(queuesim_harden_compile flags)
    cmake_parse_arguments(PARSE_ARGV 1 option "LINK" "" "")
    string(MAKE_C_IDENTIFIER "compilerTakes ${flags}" takes)
    check_cxx_compiler_flag("${flags}" ${takes})
    if(${takes})
        string(REPLACE " " ";" flags "${flags}")
        add_compile_options(${flags})
        if(option_LINK)
            add_link_options(${flags})
        endif()
    endif()
endfunction()

# Adds `flag` to the link commands where the linker takes it.
function(queuesim_harden_link flag)
    string(MAKE_C_IDENTIFIER "linkerTakes${flag}" takes)
    check_linker_flag(CXX "${flag}" ${takes})
    if(${takes})
        add_link_options("${flag}")
    endif()
endfunction()

# Adds the hardening of a Debian package built with every hardening option: a
# position-independent executable, stack protector, stack-clash and control-flow protection,
# format-security errors, fortified C library calls in optimised builds without sanitizers,
# relocations bound at start-up and then read-only, and a non-executable stack; on Windows,
# the marks for address-space layout randomisation and a non-executable data area instead of
# the linker's -z keywords. CMAKE_POSITION_INDEPENDENT_CODE, when the person configuring set
# it, stays as set.
function(queuesim_harden)
    if(NOT DEFINED CMAKE_POSITION_INDEPENDENT_CODE)
        set(CMAKE_POSITION_INDEPENDENT_CODE ON PARENT_SCOPE)
    endif()
    include(CheckPIESupported)
    check_pie_supported(LANGUAGES CXX)
    # MinGW keeps the stack protector's guard and failure handler in libssp, which only the
    # flag at link time brings in.
    if(MINGW)
        queuesim_harden_compile(-fstack-protector-strong LINK)
    else()
        queuesim_harden_compile(-fstack-protector-strong)
    endif()
    queuesim_harden_compile("-Wformat -Werror=format-security")
    # Windows programs probe every page of a large stack frame already (__chkstk), and
    # MinGW's g++ 12 fails with an internal error on stack-clash protection with link-time
    # optimisation.
    if(NOT WIN32)
        queuesim_harden_compile(-fstack-clash-protection)
    endif()
    # Control-flow protection where Debian's packages get it: CET's on x86-64, pointer
    # authentication and BTI on arm64. The other targets have none of their own.
    if(CMAKE_SYSTEM_PROCESSOR MATCHES "^(x86_64|AMD64|amd64)$")
        queuesim_harden_compile(-fcf-protection)
    elseif(CMAKE_SYSTEM_PROCESSOR MATCHES "^(aarch64|arm64|ARM64)$")
        queuesim_harden_compile(-mbranch-protection=standard)
    endif()
    # Fortification needs optimisation, and the sanitizers replace the C library calls that it
    # would check. The level is undefined first, so that it is the build's whatever the
    # compiler defines by itself.
    if(NOT QUEUESIM_SANITIZERS)
        set(optimised "$<CONFIG:Release,RelWithDebInfo,MinSizeRel>")
        add_compile_options("$<${optimised}:-U_FORTIFY_SOURCE>" "$<${optimised}:-D_FORTIFY_SOURCE=2>")
    endif()
    if(WIN32)
        if(MINGW)
            foreach(flag -Wl,--dynamicbase -Wl,--high-entropy-va -Wl,--nxcompat)
                queuesim_harden_link(${flag})
            endforeach()
        endif()
    else()
        foreach(flag -Wl,-z,relro -Wl,-z,now -Wl,-z,noexecstack)
            queuesim_harden_link(${flag})
        endforeach()
    endif()
endfunction()
