# Cross build for i386 (32-bit long) with Debian's g++-i686-linux-gnu. The
# x86-64 kernel runs i386 programs itself, so there is no emulator: the programs are linked
# to the cross compilers' own dynamic loader and libraries, and need no i386 packages.
set(CMAKE_SYSTEM_PROCESSOR i686)
set(crossTriplet i686-linux-gnu)
include(${CMAKE_CURRENT_LIST_DIR}/debian-cross.cmake)
set(CMAKE_EXE_LINKER_FLAGS_INIT
    "-Wl,--dynamic-linker=${crossRoot}/lib/ld-linux.so.2 -Wl,-rpath,${crossRoot}/lib")
