// Fuzz target: a run keeps its invariants for every sequence of draws.
#include "simulation/simulation.hpp"

#include <cstddef>
#include <cstdint>
#include <cstdlib>

namespace {

// The first bytes choose the duration, from a few negative ones up to a bound that keeps
// a run fast; the rest are the draws, repeated when they run out.
constexpr std::size_t durationBytes = 2;
constexpr std::int32_t negativeDurations = 4;
constexpr std::int32_t longestDuration = 5000;

void check(bool condition) {
    if (!condition) {
        std::abort();
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < durationBytes) {
        return -1;
    }
    const std::int32_t chooser = data[0] | (data[1] << 8);
    const std::int32_t numMinutes = chooser % (longestDuration + negativeDurations + 1) - negativeDurations;
    const std::uint8_t* const draws = data + durationBytes;
    const std::size_t drawCount = size - durationBytes;

    std::int64_t calls = 0;
    std::int64_t arrivals = 0;
    const auto draw = [&] {
        const std::uint8_t byte = drawCount == 0 ? 0 : draws[static_cast<std::size_t>(calls) % drawCount];
        ++calls;
        // Spread the byte over the whole range of non-negative draws.
        const int value = byte * 0x7FFFFF;
        const int remainder = value % 4;
        arrivals += remainder == 1 ? 1 : remainder == 2 ? 2 : 0;
        return value;
    };
    const SimulationResult result = runSimulation(numMinutes, draw);

    if (numMinutes <= 0) {
        check(calls == 0);
        check(result == SimulationResult{});
        return 0;
    }
    check(calls == numMinutes);
    check(result.finalMinute == numMinutes + result.customersLeft);
    check(result.customersServed + result.customersLeft == arrivals);
    check(result.totalWait >= result.customersServed);
    check(result.totalWait <= std::int64_t{result.customersServed} * result.longestWait);
    check((result.longestWait == 0) == (result.customersServed == 0));
    check(result.longestWait < numMinutes);
    return 0;
}
