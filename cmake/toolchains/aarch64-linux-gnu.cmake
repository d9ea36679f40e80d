# Cross build for arm64 with Debian's g++-aarch64-linux-gnu; its programs run under
# qemu-user with the cross compilers' library root.
set(CMAKE_SYSTEM_PROCESSOR aarch64)
set(crossTriplet aarch64-linux-gnu)
include(${CMAKE_CURRENT_LIST_DIR}/debian-cross.cmake)
set(CMAKE_CROSSCOMPILING_EMULATOR qemu-aarch64 -L ${crossRoot})
