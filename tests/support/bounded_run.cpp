// Runs one program through the process launcher for the tests that are scripts: what it
// writes to each stream passed on, up to the launcher's bound, and its exit status returned.
//
//     queuesim_bounded_run SECONDS PROGRAM [ARGUMENT...]
//
// starts PROGRAM (its path, also the name it is invoked under) with the arguments, standard
// input /dev/null and SECONDS to end in (a number above 0, with at most three decimal places:
// 0.25), as every test's launch does. When the program exits,
// its status is this one's; when the launcher fails the run (the deadline passed, a stream
// went beyond captureLimit, the start failed, a process of the run outlived it) or a signal
// ends the program (named by its number and name), what went wrong is said on standard error
// after the program's own output, and the status is `failedRun`.
#include "tests/support/process_launcher.hpp"

#include <gtest/gtest-spi.h>
#include <gtest/gtest-test-part.h>

#include <algorithm>
#include <charconv>
#include <chrono>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <system_error>

namespace {

/// The status of a run that the launcher failed or that a signal ended, and of a wrong usage.
constexpr int failedRun = 125;
/// The arguments before the program's own: this runner's name and the seconds.
constexpr std::size_t ownArguments = 2;

/// The most decimal places of the seconds, which make whole milliseconds.
constexpr std::size_t places = 3;
/// The most seconds taken, so that the deadline's point in time stays within the clock's range.
constexpr long long maxSeconds = 1'000'000'000;

/// The milliseconds of `text`, a number of seconds above 0 and at most maxSeconds, with at
/// most three decimal places ("2", "0.25"); nothing for any other text.
std::optional<std::chrono::milliseconds> deadlineOf(std::string_view text) {
    const std::size_t point = std::min(text.find('.'), text.size());
    const std::string_view whole = text.substr(0, point);
    std::string fraction(point < text.size() ? text.substr(point + 1) : "0");
    const auto digits = [](std::string_view part) {
        return !part.empty() && part.find_first_not_of("0123456789") == std::string_view::npos;
    };
    if (!digits(whole) || !digits(fraction) || fraction.size() > places) {
        return std::nullopt;
    }
    fraction.resize(places, '0');
    long long seconds = 0;
    long long thousandths = 0;
    if (std::from_chars(whole.data(), whole.data() + whole.size(), seconds).ec != std::errc{} || seconds > maxSeconds) {
        return std::nullopt;
    }
    std::from_chars(fraction.data(), fraction.data() + fraction.size(), thousandths);
    const std::chrono::milliseconds deadline{seconds * 1000 + thousandths};
    if (deadline.count() <= 0) {
        return std::nullopt;
    }
    return deadline;
}

/// Writes `text` to `stream` whole, and says whether it could.
bool put(std::FILE* stream, std::string_view text) {
    return std::fwrite(text.data(), 1, text.size(), stream) == text.size() && std::fflush(stream) == 0;
}

}  // namespace

int main(int argc, char** argv) {
    const std::span<char*> arguments(argv, static_cast<std::size_t>(argc));
    const std::optional<std::chrono::milliseconds> deadline =
        arguments.size() > ownArguments ? deadlineOf(arguments[1]) : std::nullopt;
    if (!deadline) {
        static_cast<void>(put(stderr, "usage: queuesim_bounded_run SECONDS PROGRAM [ARGUMENT...], SECONDS above 0 and at most 10^9, "
                                      "with at most three decimal places\n"));
        return failedRun;
    }
    Launch launch{.path = arguments[ownArguments], .deadline = *deadline};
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
