// Runs one program through the process launcher for the tests that are scripts: what it
// writes to each stream passed on, up to the launcher's bound, and its exit status returned.
//
//     queuesim_bounded_run SECONDS PROGRAM [ARGUMENT...]
//
// starts PROGRAM (its path, also the name it is invoked under) with the arguments, standard
// input /dev/null and SECONDS to end in, as every test's launch does. When the program exits,
// its status is this one's; when the launcher fails the run (the deadline passed, a stream
// went beyond captureLimit, the start failed, a process of the run outlived it) or a signal
// ends the program (named by its number and name), what went wrong is said on standard error
// after the program's own output, and the status is `failedRun`.
#include "tests/support/process_launcher.hpp"

#include <gtest/gtest-spi.h>
#include <gtest/gtest-test-part.h>

#include <charconv>
#include <chrono>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <span>
#include <string>
#include <string_view>
#include <system_error>

namespace {

/// The status of a run that the launcher failed or that a signal ended, and of a wrong usage.
constexpr int failedRun = 125;
/// The arguments before the program's own: this runner's name and the seconds.
constexpr std::size_t ownArguments = 2;

/// Writes `text` to `stream` whole, and says whether it could.
bool put(std::FILE* stream, std::string_view text) {
    return std::fwrite(text.data(), 1, text.size(), stream) == text.size() && std::fflush(stream) == 0;
}

}  // namespace

int main(int argc, char** argv) {
    const std::span<char*> arguments(argv, static_cast<std::size_t>(argc));
    long seconds = 0;
    const std::string_view given = arguments.size() > ownArguments ? arguments[1] : "";
    const auto [end, error] = std::from_chars(given.data(), given.data() + given.size(), seconds);
    if (arguments.size() <= ownArguments || error != std::errc{} || end != given.data() + given.size() ||
        seconds <= 0) {
        static_cast<void>(put(stderr, "usage: queuesim_bounded_run SECONDS PROGRAM [ARGUMENT...]\n"));
        return failedRun;
    }
    Launch launch{.path = arguments[ownArguments], .deadline = std::chrono::seconds(seconds)};
    launch.args.assign(arguments.begin() + ownArguments, arguments.end());

    // The launcher reports its failures as GoogleTest's; here they are collected and told.
    testing::TestPartResultArray failures;
    ProcessOutput result;
    {
        const testing::ScopedFakeTestPartResultReporter reporter(
            testing::ScopedFakeTestPartResultReporter::INTERCEPT_ALL_THREADS, &failures);
        result = runProcess(launch);
    }
    std::string trouble;
    for (int i = 0; i < failures.size(); ++i) {
        trouble += std::string("queuesim_bounded_run: ") + failures.GetTestPartResult(i).message() + "\n";
    }
    if (result.signal != 0) {
        // glibc's, declared by <string.h>, which <cstring> includes.
        const char* const name = sigabbrev_np(result.signal);  // NOLINT(misc-include-cleaner)
        trouble += "queuesim_bounded_run: the program was ended by signal " + std::to_string(result.signal) +
                   (name != nullptr ? std::string(" (SIG") + name + ")" : std::string()) + "\n";
    }
    if (!put(stdout, result.out) || !put(stderr, result.err + trouble)) {
        return failedRun;
    }
    return trouble.empty() && result.exitStatus >= 0 ? result.exitStatus : failedRun;
}
