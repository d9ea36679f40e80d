// Long runs of the model with the real generator, against the theory of this queue.
#include "simulation/simulation.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>

namespace {

constexpr std::int32_t longRun = 5'000'000;

TEST(ModelTheory, LongRunMatchesStationaryQueue) {
    std::srand(20261222U);
    const SimulationResult result = runSimulation(longRun);

    // The line is stable (0.75 arrivals a minute against one service), so in the long
    // run everyone who arrives is served: 3/4 of a customer per minute. Those served are
    // those who arrived less the few left, so the rate's standard error is that of the mean
    // of the arrivals, of variance 11/16: sqrt(11/16 / longRun) = 3.7e-4, and the tolerance
    // is 5.4 of them.
    const double servedPerMinute = static_cast<double>(result.customersServed) / longRun;
    EXPECT_NEAR(servedPerMinute, 0.75, 0.002);

    // The line's stationary distribution has generating function A(z)/(2-z), with
    // A(z) = (2 + z + z^2)/4: a mean length of 7/4 and, by Little's law, a mean wait of 7/3.
    // The waits add up to the line's length summed over the minutes, and each minute's
    // length depends on the last: by the line's stationary chain, the length less 7/3 for
    // each minute with somebody to serve has an asymptotic variance of 329/9 a minute, so
    // the mean wait's standard error is sqrt(329/9 / longRun) / (3/4) = 3.6e-3, and the
    // tolerance is 5.5 of them. glibc's draws are not quite independent: over many seeds
    // they give a mean wait 0.006 shorter, 4.1 of their standard errors (3.3e-3) from the
    // bound.
    const double meanWait =
        static_cast<double>(result.totalWait) / static_cast<double>(result.customersServed);
    EXPECT_NEAR(meanWait, 7.0 / 3.0, 0.02);

    EXPECT_EQ(result.finalMinute, longRun + result.customersLeft);
    EXPECT_LT(result.customersLeft, 1000);
}

}  // namespace
