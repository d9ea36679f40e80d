# GoogleTest for the tests, as the target queuesim_gtest_main: the installed package when it
# links with this compiler, target and standard library, otherwise built here from the source
# that Debian's googletest package ships.
set(QUEUESIM_GTEST_SOURCE_DIR /usr/src/googletest CACHE PATH
    "GoogleTest's source, built with the tests when no installed GoogleTest links with them")

find_package(GTest QUIET)
if(GTest_FOUND)
    # A GoogleTest built for another architecture or standard library (libstdc++'s under
    # libc++) is found all the same, but a test that uses it does not link.
    include(CheckCXXSourceCompiles)
    set(CMAKE_REQUIRED_LIBRARIES GTest::gtest_main)
    set(CMAKE_REQUIRED_QUIET ON)
    check_cxx_source_compiles([[
#include <gtest/gtest.h>
#include <string>
TEST(Probe, Links) { EXPECT_EQ(std::string("a"), std::string("a")); }
]] queuesimInstalledGTestLinks)
    unset(CMAKE_REQUIRED_LIBRARIES)
    unset(CMAKE_REQUIRED_QUIET)
endif()

# Builds GoogleTest from its source, with the flags of the tests' own code (tests/CMakeLists.txt,
# which includes this file). The settings hold only in this function's scope, which the
# subdirectory inherits.
function(queuesim_add_googletest)
    set(BUILD_GMOCK OFF)
    set(INSTALL_GTEST OFF)
    add_subdirectory(${QUEUESIM_GTEST_SOURCE_DIR} ${PROJECT_BINARY_DIR}/googletest EXCLUDE_FROM_ALL SYSTEM)
    # With g++, without the sanitizers, as the installed package is built: they check the
    # project's code, and they took more than half of GoogleTest's compile. g++'s libstdc++
    # marks no container for AddressSanitizer (unless _GLIBCXX_SANITIZE_VECTOR asks it to), so
    # GoogleTest and the tests can share containers across the two kinds of code; libc++ marks
    # them in the code built with AddressSanitizer, where a container that GoogleTest had
    # filled without it would read as overflowed, so a clang build keeps them.
    if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
        foreach(target IN ITEMS gtest gtest_main)
            get_target_property(options ${target} COMPILE_OPTIONS)
            if(options)
                list(FILTER options EXCLUDE REGEX "^-f(no-)?sanitize")
                set_target_properties(${target} PROPERTIES COMPILE_OPTIONS "${options}")
            endif()
        endforeach()
    endif()
endfunction()

if(NOT queuesimInstalledGTestLinks)
    if(NOT EXISTS ${QUEUESIM_GTEST_SOURCE_DIR}/CMakeLists.txt)
        message(FATAL_ERROR "No GoogleTest links with this build, and there is no GoogleTest source in "
                            "${QUEUESIM_GTEST_SOURCE_DIR} (Debian's googletest package, or -DQUEUESIM_GTEST_SOURCE_DIR=...)")
    endif()
    message(STATUS "GoogleTest: built from ${QUEUESIM_GTEST_SOURCE_DIR}")
    queuesim_add_googletest()
endif()

add_library(queuesim_gtest_main INTERFACE)
if(queuesimInstalledGTestLinks)
    target_link_libraries(queuesim_gtest_main INTERFACE GTest::gtest_main)
else()
    target_link_libraries(queuesim_gtest_main INTERFACE gtest_main)
endif()
