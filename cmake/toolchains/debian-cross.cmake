# The part that every Debian cross build shares: the cross compilers of `crossTriplet`, their
# own library root for libraries and packages, and the machine's own programs.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_C_COMPILER ${crossTriplet}-gcc)
set(CMAKE_CXX_COMPILER ${crossTriplet}-g++)
# The libraries, headers and runtimes that the cross compilers bring with them.
set(crossRoot /usr/${crossTriplet})
set(CMAKE_FIND_ROOT_PATH ${crossRoot})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
