# Cross build for 64-bit little-endian POWER (Debian's ppc64el: POWER8 and later) with
# Debian's g++-powerpc64le-linux-gnu; its programs run under qemu-user with the cross
# compilers' library root.
set(CMAKE_SYSTEM_PROCESSOR ppc64le)
set(crossTriplet powerpc64le-linux-gnu)
include(${CMAKE_CURRENT_LIST_DIR}/debian-cross.cmake)
set(CMAKE_CROSSCOMPILING_EMULATOR qemu-ppc64le -L ${crossRoot})
