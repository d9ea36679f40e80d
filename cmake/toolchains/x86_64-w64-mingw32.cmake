# Cross build for 64-bit Windows with Debian's MinGW-w64 (g++-mingw-w64-x86-64-posix: the
# posix thread model, since the win32 one has no std::mutex for GoogleTest). The programs
# are linked statically, so that they need no DLL beyond Windows' own, and run under wine
# with a prefix of the build's own, no debug channels, no crash debugger (with wine's debugger
# a crashing program can exit with status 0) and the same layout of its memory on every run.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)
set(crossTriplet x86_64-w64-mingw32)
set(crossCompilerSuffix -posix)
include(${CMAKE_CURRENT_LIST_DIR}/debian-cross.cmake)
set(CMAKE_RC_COMPILER ${crossTriplet}-windres)
set(CMAKE_EXE_LINKER_FLAGS_INIT -static)
# wine64 itself rather than the wine script, which asks for wine32 on standard error. wine
# decodes a program's arguments in the encoding of its locale (in the C locale it drops each
# byte's high bit), so the locale is C.UTF-8: an argument given in UTF-8 reaches the program's
# wide command line as the characters typed, and the code page is wine's default, 1252.
# When wine starts its Wayland display driver (wine 10 has one), the Wayland library writes
# an error on standard error unless XDG_RUNTIME_DIR is an absolute path; the build's own
# directory is one, with no display in it, so the driver gives up without a word.
# wine needs the addresses of Windows' fixed areas free when it starts (its shared user data at
# 0x7ffe0000, with a page of its own after it); Debian's wine has no preloader, which would
# reserve them before anything else is mapped, and wine 8's wine64 is linked at 0x7d000000,
# its heap put by the kernel at a random place up to 1 GiB above it. A heap that holds
# 0x7ffe0000 ended the run at once with status 1 and no word (WINEDEBUG=-all silences "failed
# to map the shared user data"); one that starts at 0x7ffe1000 lost its first page, with the
# loader's list of libraries, to wine's, and the program that had passed ended with status 127
# on ld.so's `_dl_fini` assertion. setarch -R starts wine without that randomisation, its
# heap right after wine64 and the same on every run.
set(CMAKE_CROSSCOMPILING_EMULATOR
    env LC_ALL=C.UTF-8 WINEDEBUG=-all WINEDLLOVERRIDES=winedbg.exe=d WINEPREFIX=${CMAKE_BINARY_DIR}/wine-prefix
    XDG_RUNTIME_DIR=${CMAKE_BINARY_DIR} setarch -R /usr/lib/wine/wine64)
