# The part that every Debian cross build shares: the cross compilers of `crossTriplet` (with
# `crossCompilerSuffix` after their names, when set), their own library root for libraries
# and packages, and the machine's own programs. The system is Linux unless the including
# file names another.
if(NOT CMAKE_SYSTEM_NAME)
    set(CMAKE_SYSTEM_NAME Linux)
endif()
set(CMAKE_C_COMPILER ${crossTriplet}-gcc${crossCompilerSuffix})
set(CMAKE_CXX_COMPILER ${crossTriplet}-g++${crossCompilerSuffix})
# The libraries, headers and runtimes that the cross compilers bring with them.
set(crossRoot /usr/${crossTriplet})
set(CMAKE_FIND_ROOT_PATH ${crossRoot})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
