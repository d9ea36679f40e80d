# Cross build for 32-bit ARM without hardware floating point (Debian's armel: ARMv5TE, soft
# float) with Debian's g++-arm-linux-gnueabi; its programs run under qemu-user with the cross
# compilers' library root.
set(CMAKE_SYSTEM_PROCESSOR armv5tel)
set(crossTriplet arm-linux-gnueabi)
include(${CMAKE_CURRENT_LIST_DIR}/debian-cross.cmake)
set(CMAKE_CROSSCOMPILING_EMULATOR qemu-arm -L ${crossRoot})
