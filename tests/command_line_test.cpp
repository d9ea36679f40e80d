// Tests for reading the duration from the command line.
#include "app/command_line.hpp"

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <optional>
#include <ostream>
#include <sstream>

namespace {

// Table-driven checks of parseDuration, followed by single cases for a missing argument, for
// surplus arguments and for the text of printRejection. Each row pairs one argument string with
// the minutes expected, or with an empty optional for a rejection. The parameterized test wraps
// the string in an argv like the one main receives and compares the two optionals.
struct ArgumentCase {
    const char* argument;
    std::optional<std::int32_t> expected;
};

// GoogleTest prints a failing row through this operator; the quotes keep the empty and all-blank
// arguments visible.
std::ostream& operator<<(std::ostream& out, const ArgumentCase& c) {
    return out << '"' << c.argument << '"';
}

class ParseDurationArgument : public testing::TestWithParam<ArgumentCase> {};

TEST_P(ParseDurationArgument, AcceptsOrRejects) {
    // The closing null is not counted, so argc is 2.
    const std::array<const char*, 3> argv{"queuesim", GetParam().argument, nullptr};
    EXPECT_EQ(parseDuration(2, argv.data()), GetParam().expected);
}

constexpr std::optional<std::int32_t> rejected = std::nullopt;

// 4294967326 is 2^32 + 30 and 4294967356 is 2^32 + 60: cut to 32 bits they would become 30 and 60,
// both acceptable. Likewise -2147483649 would wrap to 2147483647. "1e3" stops at the e and gives
// 1, below 30; "0030" must be read as decimal, since octal would give 24.
INSTANTIATE_TEST_SUITE_P(Table, ParseDurationArgument, testing::Values(
    // The lower limit and ordinary values.
    ArgumentCase{"30", 30}, ArgumentCase{"29", rejected}, ArgumentCase{"1000000", 1000000},
    ArgumentCase{"0", rejected}, ArgumentCase{"-5", rejected}, ArgumentCase{"0030", 30},
    // Whatever follows the digits is ignored.
    ArgumentCase{"45min", 45}, ArgumentCase{"45.9", 45}, ArgumentCase{"60 extra", 60},
    ArgumentCase{"1e3", rejected}, ArgumentCase{"0x40", rejected},
    // Leading white space and sign.
    ArgumentCase{" 60", 60}, ArgumentCase{"+60", 60}, ArgumentCase{"\t\n\v\f\r 60", 60},
    ArgumentCase{"+-5", rejected}, ArgumentCase{"-+5", rejected}, ArgumentCase{"+ 60", rejected},
    // No digit where one is expected.
    ArgumentCase{"abc", rejected}, ArgumentCase{"-", rejected}, ArgumentCase{"+", rejected},
    ArgumentCase{"x30", rejected}, ArgumentCase{"", rejected}, ArgumentCase{"   ", rejected},
    // The 32-bit range: nothing outside it wraps into an accepted value.
    ArgumentCase{"2147483647", 2147483647}, ArgumentCase{"+02147483647", 2147483647},
    ArgumentCase{"2147483648", rejected}, ArgumentCase{"-2147483648", rejected},
    ArgumentCase{"-2147483649", rejected}, ArgumentCase{"4294967326", rejected},
    ArgumentCase{"4294967356", rejected}, ArgumentCase{"99999999999999999999999", rejected},
    ArgumentCase{"-99999999999999999999999", rejected}));

TEST(ParseDuration, WithoutArgumentIsOneDay) {
    const std::array<const char*, 2> onlyName{"queuesim", nullptr};
    const std::array<const char*, 1> nothing{nullptr};
    EXPECT_EQ(parseDuration(1, onlyName.data()), 1440);
    // With argc 0 even the program name is absent, and argv[0] is the null.
    EXPECT_EQ(parseDuration(0, nothing.data()), 1440);
}

TEST(ParseDuration, ReadsOnlyTheFirstArgument) {
    const std::array<const char*, 4> goodThenBad{"queuesim", "60", "extra", nullptr};
    const std::array<const char*, 4> badThenGood{"queuesim", "abc", "60", nullptr};
    EXPECT_EQ(parseDuration(3, goodThenBad.data()), 60);
    // A valid second argument does not rescue an invalid first one.
    EXPECT_EQ(parseDuration(3, badThenGood.data()), std::nullopt);
}

TEST(PrintRejection, NamesTheProgramAsInvoked) {
    std::ostringstream out;
    printRejection(out, "./bin/sim");
    EXPECT_EQ(out.str(), "Invalid duration.\nUsage: ./bin/sim minutes (min 30)\n");
}

}  // namespace
