// The release program run as a process when a block for the line cannot be had: the C++
// runtime ends it, with its message on standard error and no summary.
#include "tests/support/build_launch.hpp"
#include "tests/support/process_launcher.hpp"

#include <gtest/gtest.h>

#include <csignal>
#include <string>

namespace {

/// Whether `text` is what the standard library's handler of an uncaught exception writes for
/// `std::bad_alloc`: libc++abi's line (its older releases say "with", newer ones "due to"),
/// or libstdc++'s two lines.
bool isUncaughtBadAlloc(const std::string& text) {
#if defined(_LIBCPP_VERSION)
    return text == "libc++abi: terminating with uncaught exception of type std::bad_alloc: std::bad_alloc\n" ||
           text == "libc++abi: terminating due to uncaught exception of type std::bad_alloc: std::bad_alloc\n";
#else
    return text ==
           "terminate called after throwing an instance of 'std::bad_alloc'\n"
           "  what():  std::bad_alloc\n";
#endif
}

TEST(OutOfMemory, RuntimeEndsTheProgramWithSigabrt) {
    // Also with a standard output that no write reaches: the program has written nothing
    // when memory runs out, so no write error comes before the runtime's lines or after.
    for (const Output output : {Output::captured, Output::deviceFull}) {
        const ProcessOutput result = runProcess(inThisBuild({
            .path = QUEUESIM_RELEASE_PROGRAM,
            .args = {"queuesim", "60"},
            .output = output,
            .environment = {std::string("LD_PRELOAD=") + QUEUESIM_FAILING_MALLOC}}));
        const bool toFullDevice = output == Output::deviceFull;
        EXPECT_EQ(result.out, "") << toFullDevice;
        EXPECT_TRUE(isUncaughtBadAlloc(result.err)) << result.err;
        EXPECT_EQ(result.signal, SIGABRT) << toFullDevice;
        EXPECT_EQ(result.exitStatus, -1) << toFullDevice;
    }
}

TEST(OutOfMemory, ProgramRunsWithThePreloadWhenNothingIsDrawn) {
    // The preload alone changes nothing: a rejected duration draws nothing and allocates no node.
    const ProcessOutput result = runProcess(inThisBuild({
        .path = QUEUESIM_RELEASE_PROGRAM,
        .args = {"queuesim", "29"},
        .environment = {std::string("LD_PRELOAD=") + QUEUESIM_FAILING_MALLOC}}));
    EXPECT_EQ(result.out, "Invalid duration.\nUsage: queuesim minutes (min 30)\n");
    EXPECT_EQ(result.err, "");
    EXPECT_EQ(result.exitStatus, 0);
}

}  // namespace
