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
