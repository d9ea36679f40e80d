// Cost of a run per simulated minute, with the real generator and with a cheap scripted source.
#include "simulation/simulation.hpp"

#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdlib>

namespace {

void countMinutesAsItems(benchmark::State& state) {
    // Items are iterations times minutes, so the reported rate is simulated minutes per second and
    // runs of different lengths compare.
    state.SetItemsProcessed(state.iterations() * state.range(0));
}

void runWithRand(benchmark::State& state) {
    const auto numMinutes = static_cast<std::int32_t>(state.range(0));
    // Seeded once, outside the loop: later iterations continue the sequence instead of repeating
    // the first run.
    std::srand(1U);
    for (auto iteration : state) {
        benchmark::DoNotOptimize(runSimulation(numMinutes));
    }
    countMinutesAsItems(state);
}

void runWithXorshift(benchmark::State& state) {
    const auto numMinutes = static_cast<std::int32_t>(state.range(0));
    // The state must start nonzero, since these shifts and xors turn zero into zero.
    std::uint32_t bits = 2463534242U;
    const auto draw = [&bits] {
        bits ^= bits << 13U;
        bits ^= bits >> 17U;
        bits ^= bits << 5U;
        // Dropping the lowest bit leaves 31 bits, so the int is never negative, as runSimulation
        // requires of a draw.
        return static_cast<int>(bits >> 1U);
    };
    for (auto iteration : state) {
        benchmark::DoNotOptimize(runSimulation(numMinutes, draw));
    }
    countMinutesAsItems(state);
}

constexpr std::int64_t shortestRun = 1'000;
constexpr std::int64_t longestRun = 10'000'000;

// Steps of ten from 1000 give five lengths, up to 10000000 minutes.
BENCHMARK(runWithRand)->RangeMultiplier(10)->Range(shortestRun, longestRun)->Unit(benchmark::kMicrosecond);
BENCHMARK(runWithXorshift)->RangeMultiplier(10)->Range(shortestRun, longestRun)->Unit(benchmark::kMicrosecond);

}  // namespace
