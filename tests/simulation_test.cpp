// Tests for the minute loop, with scripted draws.
#include "simulation/simulation.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <ostream>
#include <utility>
#include <vector>

// Shows a result field by field when a comparison fails. GoogleTest finds it by
// argument-dependent lookup, so it stays in the namespace of SimulationResult.
// NOLINTNEXTLINE(misc-use-anonymous-namespace)
static void PrintTo(const SimulationResult& result, std::ostream* out) {
    *out << "{finalMinute " << result.finalMinute << ", customersServed " << result.customersServed
         << ", totalWait " << result.totalWait << ", longestWait " << result.longestWait
         << ", customersLeft " << result.customersLeft << "}";
}

namespace {

// Draws are integers: a floating-point source, whose conversion to int can be undefined,
// does not compile.
static_assert(DrawSource<int (*)()> && DrawSource<unsigned (*)()> && DrawSource<const long& (*)()>);
static_assert(!DrawSource<double (*)()> && !DrawSource<float (*)()> && !DrawSource<void (*)()>);

/// Yields the scripted draws in order and counts the calls; a call past the end fails.
class ScriptedDraws {
public:
    explicit ScriptedDraws(std::vector<int> draws) : script(std::move(draws)) {}

    int operator()() {
        if (drawn >= script.size()) {
            ADD_FAILURE() << "more draws than scripted";
            return 0;
        }
        return script[drawn++];
    }

    /// How many draws were taken.
    [[nodiscard]] std::size_t count() const { return drawn; }

private:
    std::vector<int> script;
    std::size_t drawn = 0;
};

SimulationResult runWithConstantDraw(std::int32_t numMinutes, int draw) {
    return runSimulation(numMinutes, [draw] { return draw; });
}

struct ConstantDrawCase {
    int draw;
    SimulationResult expected;
};

std::ostream& operator<<(std::ostream& out, const ConstantDrawCase& c) {
    return out << "every draw " << c.draw;
}

class RunSimulationConstantDraw : public testing::TestWithParam<ConstantDrawCase> {};

TEST_P(RunSimulationConstantDraw, ThirtyMinutes) {
    EXPECT_EQ(runWithConstantDraw(30, GetParam().draw), GetParam().expected);
}

// Fields: finalMinute, customersServed, totalWait, longestWait, customersLeft.
INSTANTIATE_TEST_SUITE_P(Table, RunSimulationConstantDraw, testing::Values(
    // One arrival a minute: each served the minute after arriving; the last one is left.
    ConstantDrawCase{1, {31, 29, 29, 1, 1}},
    // Two a minute: the line grows by one each minute.
    ConstantDrawCase{2, {61, 29, 239, 15, 31}},
    // Nobody arrives; only the remainder of the draw modulo 4 counts.
    ConstantDrawCase{0, {30, 0, 0, 0, 0}}, ConstantDrawCase{3, {30, 0, 0, 0, 0}},
    ConstantDrawCase{5, {31, 29, 29, 1, 1}}, ConstantDrawCase{2147483646, {61, 29, 239, 15, 31}},
    ConstantDrawCase{2147483647, {30, 0, 0, 0, 0}}));

TEST(RunSimulation, MixedScriptTracedByHand) {
    // Draw:      6  1  4  3  2  7  5  2
    // Arrivals:  2  1  0  0  2  0  1  2
    // Served:    -  0  0  1  -  4  4  6   (arrival minute of the customer served)
    // Wait:      -  1  2  2  -  1  2  1
    ScriptedDraws draws({6, 1, 4, 3, 2, 7, 5, 2});
    const SimulationResult result = runSimulation(8, draws);
    EXPECT_EQ(result, (SimulationResult{10, 6, 9, 2, 2}));
    EXPECT_EQ(draws.count(), 8U);
}

TEST(RunSimulation, DrawsExactlyOncePerOpeningMinute) {
    for (const std::int32_t numMinutes : {1, 2, 30, 1000}) {
        ScriptedDraws draws(std::vector<int>(static_cast<std::size_t>(numMinutes), 2));
        const SimulationResult result = runSimulation(numMinutes, draws);
        EXPECT_EQ(draws.count(), static_cast<std::size_t>(numMinutes)) << numMinutes;
        EXPECT_EQ(result.finalMinute, numMinutes + result.customersLeft) << numMinutes;
    }
}

TEST(RunSimulation, NoMinutesDrawNothingAndGiveZeros) {
    for (const std::int32_t numMinutes : {0, -1, -5, INT32_MIN}) {
        ScriptedDraws draws({});
        EXPECT_EQ(runSimulation(numMinutes, draws), SimulationResult{}) << numMinutes;
        EXPECT_EQ(draws.count(), 0U);
    }
}

TEST(RunSimulation, LastMinuteArrivalIsLeftInTheLine) {
    ScriptedDraws draws({0, 0, 0, 0, 0, 0, 0, 0, 0, 1});
    EXPECT_EQ(runSimulation(10, draws), (SimulationResult{11, 0, 0, 0, 1}));
}

TEST(RunSimulation, WaitSumPastThirtyTwoBits) {
    // Two arrivals a minute build the line to about twenty thousand customers; one a minute
    // then holds it there, so each later customer waits about twenty thousand minutes, and
    // the waits of the served customers add up past 2^32, which no 32-bit sum holds, signed
    // or not. (A longer line would need fewer minutes but more nodes, each a new block.)
    constexpr std::int32_t buildMinutes = 20'000;
    constexpr std::int32_t numMinutes = 250'000;
    std::int64_t draws = 0;
    const SimulationResult result =
        runSimulation(numMinutes, [&draws] { return draws++ < buildMinutes ? 2 : 1; });

    // The line is never empty after minute 0, so the customer with index i (in arrival
    // order) is served in minute i + 1, and those with i + 1 < numMinutes are served.
    std::vector<std::int64_t> arrivalMinutes;
    for (std::int32_t minute = 0; minute < numMinutes; ++minute) {
        arrivalMinutes.insert(arrivalMinutes.end(), minute < buildMinutes ? 2U : 1U, minute);
    }
    std::int64_t expectedTotal = 0;
    std::int64_t expectedLongest = 0;
    for (std::int64_t i = 0; i + 1 < numMinutes; ++i) {
        const std::int64_t wait = i + 1 - arrivalMinutes[static_cast<std::size_t>(i)];
        expectedTotal += wait;
        expectedLongest = std::max(expectedLongest, wait);
    }
    const auto expectedLeft = static_cast<std::int64_t>(arrivalMinutes.size()) - (numMinutes - 1);

    ASSERT_GT(expectedTotal, std::int64_t{UINT32_MAX});
    EXPECT_EQ(draws, numMinutes);
    EXPECT_EQ(result.customersServed, numMinutes - 1);
    EXPECT_EQ(result.totalWait, expectedTotal);
    EXPECT_EQ(result.longestWait, expectedLongest);
    EXPECT_EQ(result.customersLeft, expectedLeft);
    EXPECT_EQ(result.finalMinute, numMinutes + expectedLeft);
}

}  // namespace
