// Tests of the program's clock as a process sees it: seconds past 2038, and past 2^32, seed
// the generator with their low 32 bits on every target, 32-bit ones included, seconds 0 and 1
// give the same figures, and glibc's rand turns each seed into the same draws on every target.
#include "program_under_test.hpp"
#include "report/report.hpp"
#include "simulation/simulation.hpp"
#include "tests/support/build_launch.hpp"
#include "tests/support/process_launcher.hpp"

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <set>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

namespace {

constexpr std::int32_t numMinutes = 1000;
const std::string duration = std::to_string(numMinutes);

/// Runs the built program for `numMinutes` with its clock fixed at `second` by the preloaded
/// QUEUESIM_FIXED_CLOCK library. An emulated program gets the library from the emulator
/// (qemu-user, whose QEMU_SET_ENV sets the program's environment and not its own), since
/// the emulator itself is a program of this machine.
ProcessOutput runProgramAt(std::int64_t second) {
    const std::string preload = std::string("LD_PRELOAD=") + QUEUESIM_FIXED_CLOCK;
    // AddressSanitizer, when the program has it, must let the library come before it.
    const char* const sanitizerOptions = std::getenv("ASAN_OPTIONS");
    Launch launch{.args = {"queuesim", duration},
                  .environment = {"QUEUESIM_FIXED_CLOCK=" + std::to_string(second),
                                  std::string("ASAN_OPTIONS=") + (sanitizerOptions != nullptr ? sanitizerOptions : "") +
                                      ":verify_asan_link_order=0",
                                  emulated ? "QEMU_SET_ENV=" + preload : preload}};
    return runProgram(std::move(launch));
}

/// The summary that a run for `numMinutes` prints when the generator is seeded with the low
/// 32 bits of `second`, as this process's C library computes it: on every glibc target the
/// figures of the x86-64 program at that second, as CLibraryRand shows.
std::string summarySeededAt(std::int64_t second) {
    std::srand(static_cast<std::uint32_t>(second));
    std::ostringstream summary;
    printReport(runSimulation(numMinutes), summary);
    return summary.str();
}

/// The first `count` draws of glibc's rand after srand(`seed`), from the definition of its
/// generator: an additive feedback generator of degree 31 and separation 3, whose state
/// starts as the seed, read as a signed 32-bit number, and 30 steps of 16807 times the last
/// modulo 2^31 - 1; it discards its first 310 draws and yields each sum shifted right once.
std::vector<int> glibcDraws(std::uint32_t seed, std::size_t count) {
    constexpr std::size_t degree = 31;
    constexpr std::size_t separation = 3;
    constexpr std::size_t discarded = 310;
    constexpr std::int64_t modulus = 2'147'483'647;
    std::vector<std::uint32_t> r{seed == 0 ? 1U : seed};
    for (std::size_t i = 1; i < degree; ++i) {
        std::int64_t word = (16'807 * std::int64_t{static_cast<std::int32_t>(r.back())}) % modulus;
        if (word < 0) {
            word += modulus;
        }
        r.push_back(static_cast<std::uint32_t>(word));
    }
    for (std::size_t i = degree; i < degree + separation; ++i) {
        r.push_back(r[i - degree]);
    }
    std::vector<int> draws;
    for (std::size_t i = degree + separation; draws.size() < count; ++i) {
        r.push_back(r[i - degree] + r[i - separation]);
        if (i >= degree + separation + discarded) {
            draws.push_back(static_cast<int>(r[i] >> 1U));
        }
    }
    return draws;
}

TEST(CLibraryRand, IsGlibcsGeneratorForSeedsOfEveryWidth) {
#ifndef __GLIBC__
    GTEST_SKIP() << "the C library is not glibc";
#endif
    // This target's rand is the one of every glibc target, x86-64 included, so that one
    // second gives the same figures on each; the seeds of the seconds past 2038 included.
    constexpr std::size_t count = 1000;
    for (const std::uint32_t seed : {0U, 1U, 1'234'567U, 0x7FFF'FFFFU, 0x8000'0000U, 0xFFFF'FFFFU}) {
        std::srand(seed);
        std::vector<int> draws;
        draws.reserve(count);
        for (std::size_t i = 0; i < count; ++i) {
            draws.push_back(std::rand());
        }
        EXPECT_EQ(draws, glibcDraws(seed, count)) << "seed " << seed;
    }
}

TEST(ProgramClock, SeedsWithTheLowBitsOfTheSecondPast2038AndPast2To32) {
    constexpr std::int64_t last32BitSecond = 2'147'483'647;  // 2038-01-19 03:14:07 UTC
    constexpr std::int64_t wrap = std::int64_t{1} << 32;     // 2106-02-07 06:28:16 UTC
    // The last second of a 32-bit clock, three past it, two seconds 2^32 apart, and the first
    // two seconds of the clock.
    const std::vector<std::int64_t> seconds{last32BitSecond,     last32BitSecond + 1, last32BitSecond + 2,
                                            last32BitSecond + 3, 1'234'567,           wrap + 1'234'567,
                                            0,                   1};
    std::set<std::string> distinct;
    for (const std::int64_t second : seconds) {
        const std::string expected = summarySeededAt(second);
        distinct.insert(expected);
        const ProcessOutput result = runProgramAt(second);
        // A run that hangs fails at its deadline; the others would only fail alike.
        ASSERT_FALSE(result.timedOut) << "at second " << second;
        EXPECT_EQ(result.out, expected) << "at second " << second;
        EXPECT_EQ(result.err, "") << "at second " << second;
        EXPECT_EQ(result.exitStatus, 0) << "at second " << second;
    }
    // Different runs for the different low 32 bits, so that a clock stuck at one second fails,
    // but for seconds 0 and 1, whose seeds glibc's srand takes alike, as the manual page says.
    EXPECT_EQ(distinct.size(), seconds.size() - 2);
}

}  // namespace
