# Cross build for s390x (64-bit, big-endian) with Debian's g++-s390x-linux-gnu; its
# programs run under qemu-user with the cross compilers' library root.
set(CMAKE_SYSTEM_PROCESSOR s390x)
set(crossTriplet s390x-linux-gnu)
include(${CMAKE_CURRENT_LIST_DIR}/debian-cross.cmake)
set(CMAKE_CROSSCOMPILING_EMULATOR qemu-s390x -L ${crossRoot})
