# Cross build for 32-bit ARM (Debian's armhf: ARMv7 with hardware floating point, as
# Raspberry Pi OS runs) with Debian's g++-arm-linux-gnueabihf; its programs run under
# qemu-user with the cross compilers' library root.
set(CMAKE_SYSTEM_PROCESSOR armv7l)
set(crossTriplet arm-linux-gnueabihf)
include(${CMAKE_CURRENT_LIST_DIR}/debian-cross.cmake)
set(CMAKE_CROSSCOMPILING_EMULATOR qemu-arm -L ${crossRoot})
# g++ notes at every function that passes certain aggregates that their passing changed in
# g++ 7.1, which matters only when linking with code that an older g++ built.
set(CMAKE_CXX_FLAGS_INIT -Wno-psabi)
