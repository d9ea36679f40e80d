# Cross build for 64-bit RISC-V (Debian's riscv64: RV64GC) with Debian's
# g++-riscv64-linux-gnu; its programs run under qemu-user with the cross compilers' library
# root.
set(CMAKE_SYSTEM_PROCESSOR riscv64)
set(crossTriplet riscv64-linux-gnu)
include(${CMAKE_CURRENT_LIST_DIR}/debian-cross.cmake)
set(CMAKE_CROSSCOMPILING_EMULATOR qemu-riscv64 -L ${crossRoot})
