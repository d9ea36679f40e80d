# A clock that goes on past 2038 on every target. Where the C library's time_t is 32 bits
# by default (glibc's 32-bit targets, such as Debian's i386, and armhf on Debian 12), every
# source is built with glibc's 64-bit time_t (glibc 2.34 and later), so that time() reads a
# 64-bit clock: past 2038-01-19 03:14:07 UTC the 32-bit one fails, and every run would be
# seeded alike. The build itself decides it rather than a toolchain file, so that a native
# 32-bit build gets it too; where the compiler or the given flags already make time_t 64
# bits wide (64-bit targets, or a packager's -D_TIME_BITS=64), nothing is added.
include(CheckCXXSourceCompiles)
set(time64Probe [[
#include <ctime>
static_assert(sizeof(std::time_t) >= 8, "time_t is narrower than 64 bits");
int main() { return 0; }
]])
set(CMAKE_REQUIRED_QUIET ON)
check_cxx_source_compiles("${time64Probe}" queuesimTime64ByDefault)
if(NOT queuesimTime64ByDefault)
    # glibc takes _TIME_BITS=64 only together with a 64-bit file offset.
    set(CMAKE_REQUIRED_DEFINITIONS -D_TIME_BITS=64 -D_FILE_OFFSET_BITS=64)
    check_cxx_source_compiles("${time64Probe}" queuesimTime64WithTimeBits)
    unset(CMAKE_REQUIRED_DEFINITIONS)
    if(NOT queuesimTime64WithTimeBits)
        message(FATAL_ERROR "time_t is 32 bits wide here, even with -D_TIME_BITS=64 (glibc 2.34 or later "
                            "has a 64-bit time_t on 32-bit targets): from 2038 the program would seed "
                            "every run alike")
    endif()
    message(STATUS "time_t: 64 bits with -D_TIME_BITS=64 -D_FILE_OFFSET_BITS=64")
    add_compile_definitions(_TIME_BITS=64 _FILE_OFFSET_BITS=64)
endif()
unset(CMAKE_REQUIRED_QUIET)
