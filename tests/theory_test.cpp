// Long runs of the model with the real generator, against the theory of this queue.
#include "simulation/simulation.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>

namespace {

constexpr std::int32_t longRun = 10'000'000;

TEST(ModelTheory, LongRunMatchesStationaryQueue) {
    std::srand(20261222U);
    const SimulationResult result = runSimulation(longRun);

    // The line is stable (0.75 arrivals a minute against one service), so in the long
    // run everyone who arrives is served: 3/4 of a customer per minute.
    const double servedPerMinute = static_cast<double>(result.customersServed) / longRun;
    EXPECT_NEAR(servedPerMinute, 0.75, 0.002);

    // The line's stationary distribution has generating function A(z)/(2-z), with
    // A(z) = (2 + z + z^2)/4: a mean length of 7/4 and, by Little's law, a mean wait of 7/3.
    const double meanWait =
        static_cast<double>(result.totalWait) / static_cast<double>(result.customersServed);
    EXPECT_NEAR(meanWait, 7.0 / 3.0, 0.02);

    EXPECT_EQ(result.finalMinute, longRun + result.customersLeft);
    EXPECT_LT(result.customersLeft, 1000);
}

}  // namespace
