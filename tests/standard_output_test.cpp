// Tests of closing standard output: each call runs in a child process of its own, since it
// closes that process's standard output for good.
#include "app/standard_output.hpp"
#include "tests/support/build_launch.hpp"
#include "tests/support/process_launcher.hpp"

#include <gtest/gtest.h>

#include <iostream>
#include <ostream>
#include <string>

namespace {

struct CloseCase {
    const char* invokedName;
    Output output;
    std::string err;  ///< what the call must write to standard error
};

std::ostream& operator<<(std::ostream& out, const CloseCase& c) {
    return out << (c.invokedName == nullptr ? "no name" : '"' + std::string(c.invokedName) + '"') << ", "
               << (c.output == Output::closed ? "closed" : "full device");
}

class CloseStandardOutputFails : public testing::TestWithParam<CloseCase> {};

TEST_P(CloseStandardOutputFails, NamesTheProgramAndTheReason) {
    const char* const name = GetParam().invokedName;
    const ProcessOutput result = runInChild(inThisBuild({.output = GetParam().output}), [name] {
        std::cout << "a line\n";
        return closeStandardOutput(name);
    }, "closeStandardOutput");
    EXPECT_EQ(result.err, GetParam().err);
    EXPECT_EQ(result.exitStatus, outputFailedStatus);
}

INSTANTIATE_TEST_SUITE_P(Table, CloseStandardOutputFails, testing::Values(
    // A program started with no name at all has a null argv[0].
    CloseCase{nullptr, Output::deviceFull, "queuesim: write error: No space left on device\n"},
    CloseCase{nullptr, Output::closed, "queuesim: write error: Bad file descriptor\n"},
    CloseCase{"", Output::deviceFull, "queuesim: write error: No space left on device\n"},
    CloseCase{"./sim", Output::deviceFull, "./sim: write error: No space left on device\n"}));

TEST(CloseStandardOutput, WrittenOutputEndsWithStatusZero) {
    const ProcessOutput result = runInChild(inThisBuild({}), [] {
        std::cout << "a line\n";
        return closeStandardOutput(nullptr);
    }, "closeStandardOutput");
    EXPECT_EQ(result.out, "a line\n");
    EXPECT_EQ(result.err, "");
    EXPECT_EQ(result.exitStatus, 0);
}

}  // namespace
