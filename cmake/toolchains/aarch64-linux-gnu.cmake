# Cross build for arm64 with Debian's g++-aarch64-linux-gnu; its programs run under
# qemu-user with the cross compilers' library root. With qemu 7.2 (Debian 12) the default
# pointer-authentication cipher makes every signed return cost so much that the longest
# tests take ten times as long; the implementation-defined one still signs and checks every
# return, as the hardware would.
set(CMAKE_SYSTEM_PROCESSOR aarch64)
set(crossTriplet aarch64-linux-gnu)
include(${CMAKE_CURRENT_LIST_DIR}/debian-cross.cmake)
set(CMAKE_CROSSCOMPILING_EMULATOR qemu-aarch64 -cpu max,pauth-impdef=on -L ${crossRoot})
