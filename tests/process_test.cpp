// Tests of the built program run as a real process: its output, standard error and exit status.
#include "program_under_test.hpp"
#include "report/report.hpp"
#include "simulation/simulation.hpp"
#include "tests/support/build_launch.hpp"
#include "tests/support/process_launcher.hpp"

#include <gtest/gtest.h>

#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <csignal>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fstream>
#include <iterator>
#include <optional>
#include <ostream>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

namespace {

struct ReportFigures {
    std::int64_t finalMinute;
    std::int64_t customersLeft;
};

/// True when `text` is one or more decimal digits.
bool isDigits(std::string_view text) {
    return !text.empty() && std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

/// True when `text` is an average as the summary writes it: digits, a point and one digit, or
/// the not-a-number of a run in which nobody was served.
bool isAverage(std::string_view text) {
    const std::size_t point = text.size() >= 2 ? text.size() - 2 : 0;
    return text == "-nan" || (text.size() >= 3 && text[point] == '.' && isDigits(text.substr(0, point)) &&
                              isDigits(text.substr(point + 1)));
}

/// The figure of a summary line that is `label`, spaces, the figure and `suffix`; nothing when
/// the line has another shape.
std::optional<std::string_view> figureOf(std::string_view line, std::string_view label, std::string_view suffix) {
    if (line.size() < label.size() + suffix.size() || !line.starts_with(label) || !line.ends_with(suffix)) {
        return std::nullopt;
    }
    std::string_view figure = line.substr(label.size(), line.size() - label.size() - suffix.size());
    figure.remove_prefix(std::min(figure.find_first_not_of(' '), figure.size()));
    return figure;
}

/// Checks that `text` is a five-line summary and returns its first and last figure.
ReportFigures expectReport(const std::string& text) {
    struct Line {
        std::string_view label;
        std::string_view suffix;
        bool average;
        std::size_t length;
    };
    static constexpr std::array<Line, 5> lines{{
        {"Simulation duration:", " minutes", false, 43},
        {"Customers Served:", "", false, 35},
        {"Average Wait:", " minutes", true, 43},
        {"Longest Wait: ", " minutes", false, 43},
        {"Customers in queue: ", "", false, 35},
    }};
    std::array<std::string_view, lines.size()> figures{};
    const std::string_view all(text);
    std::size_t start = 0;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        const std::size_t end = all.find('\n', start);
        const std::string_view line = all.substr(start, end == std::string_view::npos ? end : end - start);
        const std::optional<std::string_view> figure = figureOf(line, lines[i].label, lines[i].suffix);
        if (end == std::string_view::npos || !figure || !(lines[i].average ? isAverage(*figure) : isDigits(*figure))) {
            ADD_FAILURE() << "not a summary (line " << i + 1 << "):\n" << text;
            return {-1, -1};
        }
        EXPECT_EQ(line.size(), lines[i].length) << line;
        figures[i] = *figure;
        start = end + 1;
    }
    if (start != all.size()) {
        ADD_FAILURE() << "more than a summary:\n" << text;
        return {-1, -1};
    }
    return {std::stoll(std::string(figures.front())), std::stoll(std::string(figures.back()))};
}

/// The two lines that answer a rejected duration, for the program invoked as `name`.
std::string rejection(const std::string& name) {
    return "Invalid duration.\nUsage: " + name + " minutes (min 30)\n";
}

/// The diagnostic of a failed write with `error`, for the program invoked as `name`.
std::string writeError(const std::string& name, int error) {
    return name + ": write error: " + std::strerror(error) + "\n";
}

TEST(ProgramProcess, RejectionNamesTheProgramAsInvoked) {
    const std::vector<std::vector<std::string>> cases{
        {"sim", "abc"}, {"./tools/queuesim", "29"}, {"queuesim", ""}, {"queuesim", "4294967326"}};
    for (const auto& args : cases) {
        const ProcessOutput result = runProgram(args);
        EXPECT_EQ(result.out, rejection(args[0])) << args[1];
        EXPECT_EQ(result.err, "") << args[1];
        EXPECT_EQ(result.exitStatus, 0) << args[1];
    }
}

TEST(ProgramProcess, AcceptedRunPrintsTheSummary) {
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"queuesim", "60"}, {"queuesim", " +60min", "extra"}}) {
        const ProcessOutput result = runProgram(args);
        const ReportFigures figures = expectReport(result.out);
        EXPECT_EQ(figures.finalMinute, 60 + figures.customersLeft);
        EXPECT_EQ(result.err, "");
        EXPECT_EQ(result.exitStatus, 0);
    }
}

TEST(ProgramProcess, NoArgumentRunsOneDay) {
    const ProcessOutput result = runProgram(Launch{.args = {"queuesim"}});
    const ReportFigures figures = expectReport(result.out);
    EXPECT_GE(figures.finalMinute, 1440);
    EXPECT_EQ(figures.finalMinute, 1440 + figures.customersLeft);
    EXPECT_EQ(result.err, "");
    EXPECT_EQ(result.exitStatus, 0);
}

struct FailedOutputCase {
    std::vector<std::string> args;
    std::string name;  ///< the name the diagnostic must begin with
};

std::ostream& operator<<(std::ostream& out, const FailedOutputCase& c) {
    out << '{';
    for (const std::string& arg : c.args) {
        out << " \"" << arg << '"';
    }
    return out << " }";
}

class ProgramOutputFails : public testing::TestWithParam<FailedOutputCase> {};

TEST_P(ProgramOutputFails, OnAFullDeviceAClosedDescriptorOrAFullPipe) {
    if (emulated && GetParam().args.empty()) {
        GTEST_SKIP() << "the emulator cannot start a program with an empty argument list";
    }
    struct Target {
        Output output;
        int error;
    };
    for (const Target target : {Target{Output::deviceFull, ENOSPC}, Target{Output::closed, EBADF},
                                Target{Output::pipeFull, EAGAIN}}) {
        const ProcessOutput result = runProgram(Launch{.args = GetParam().args, .output = target.output});
        EXPECT_EQ(result.exitStatus, 1) << std::strerror(target.error);
        EXPECT_EQ(result.err, writeError(GetParam().name, target.error));
    }
}

INSTANTIATE_TEST_SUITE_P(Table, ProgramOutputFails, testing::Values(
    // The summary, the rejection and the default run; an empty name falls back to queuesim.
    // An empty argument list reaches the program as one empty name on current kernels, as
    // no name at all on older ones: either way the diagnostic says queuesim.
    FailedOutputCase{{"sim", "60"}, "sim"}, FailedOutputCase{{"./sim", "abc"}, "./sim"},
    FailedOutputCase{{"queuesim"}, "queuesim"}, FailedOutputCase{{"", "60"}, "queuesim"},
    FailedOutputCase{{}, "queuesim"}));

TEST(ProgramFaults, InputOutputErrorIsReported) {
    if (const std::optional<std::string> reason = faultsUnavailable()) {
        GTEST_SKIP() << *reason;
    }
    // An error that shows only when standard output is closed, after every write went
    // through, and one on the write itself.
    const SystemCallFault closeFails{SYS_close, EIO, STDOUT_FILENO};
    const ProcessOutput summary = runProgram(Launch{.args = {"sim", "60"}, .faults = {closeFails}});
    expectReport(summary.out);
    EXPECT_EQ(summary.err, writeError("sim", EIO));
    EXPECT_EQ(summary.exitStatus, 1);

    const ProcessOutput rejected = runProgram(Launch{.args = {"sim", "abc"}, .faults = {closeFails}});
    EXPECT_EQ(rejected.out, rejection("sim"));
    EXPECT_EQ(rejected.err, writeError("sim", EIO));
    EXPECT_EQ(rejected.exitStatus, 1);

    const ProcessOutput lost = runProgram(Launch{.args = {"sim", "60"}, .faults = {{SYS_write, EIO, STDOUT_FILENO}}});
    EXPECT_EQ(lost.out, "");
    EXPECT_EQ(lost.err, writeError("sim", EIO));
    EXPECT_EQ(lost.exitStatus, 1);

    // When the write and the close fail each for its own reason, the first loss is named.
    const ProcessOutput both = runProgram(
        Launch{.args = {"sim", "60"}, .faults = {{SYS_write, ENOSPC, STDOUT_FILENO}, closeFails}});
    EXPECT_EQ(both.out, "");
    EXPECT_EQ(both.err, writeError("sim", ENOSPC));
    EXPECT_EQ(both.exitStatus, 1);
}

TEST(ProgramProcess, GoneReaderEndsTheProgramWithSigpipe) {
    const ProcessOutput killed = runProgram(Launch{.args = {"queuesim", "60"}, .output = Output::readerGone});
    EXPECT_EQ(killed.signal, SIGPIPE);
    EXPECT_EQ(killed.err, "");

    // With SIGPIPE ignored the write fails instead, and the program says so.
    const ProcessOutput failed = runProgram(Launch{.args = {"queuesim", "60"}, .output = Output::readerGone, .sigpipeIgnored = true});
    EXPECT_EQ(failed.signal, 0);
    EXPECT_EQ(failed.exitStatus, 1);
    EXPECT_EQ(failed.err, writeError("queuesim", EPIPE));
}

TEST(ProgramProcess, NothingReachesStandardOutputAfterItIsClosed) {
    if (emulated) {
        GTEST_SKIP() << "a library of this machine cannot be preloaded into an emulated program";
    }
#if defined(__clang__) && defined(__has_feature)
#if __has_feature(address_sanitizer)
    GTEST_SKIP() << "clang links AddressSanitizer into the program, whose own stdio functions "
                    "then come before any preloaded library";
#endif
#endif
    // The preloaded library notes the close of standard output, and every call of the C
    // library that touches it afterwards, such as a flush of one of the standard streams
    // at exit. AddressSanitizer, when the program has it, must let it come first.
    const char* const sanitizerOptions = std::getenv("ASAN_OPTIONS");
    const std::string log = testing::TempDir() + "queuesim-stdout-watch-" + std::to_string(getpid());
    for (const std::vector<std::string>& args : {std::vector<std::string>{"queuesim", "60"}, {"queuesim", "abc"}}) {
        static_cast<void>(std::remove(log.c_str()));
        const ProcessOutput result = runProgram(Launch{
            .args = args,
            .environment = {std::string("LD_PRELOAD=") + QUEUESIM_STDOUT_WATCH, "QUEUESIM_STDOUT_WATCH_LOG=" + log,
                            std::string("ASAN_OPTIONS=") + (sanitizerOptions != nullptr ? sanitizerOptions : "") +
                                ":verify_asan_link_order=0"}});
        EXPECT_EQ(result.err, "") << args[1];
        EXPECT_EQ(result.exitStatus, 0) << args[1];
        std::ifstream file(log);
        const std::string noted{std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
        EXPECT_EQ(noted, "fclose(stdout)\n") << args[1];
    }
    static_cast<void>(std::remove(log.c_str()));
}

TEST(ProgramProcess, SeedsTheGeneratorWithTheClockSecond) {
    // The program reads the clock after `before` is taken and before `after` is, so it was
    // seeded with one of the seconds from the first to the last, however long it ran.
    constexpr std::int32_t numMinutes = 10'000;
    const std::time_t before = std::time(nullptr);
    const ProcessOutput result = runProgram(Launch{.args = {"queuesim", std::to_string(numMinutes)}});
    const std::time_t after = std::time(nullptr);
    EXPECT_EQ(result.err, "");
    EXPECT_EQ(result.exitStatus, 0);

    bool matched = false;
    for (std::time_t second = before; second <= after && !matched; ++second) {
        std::srand(static_cast<std::uint32_t>(second));
        std::ostringstream expected;
        printReport(runSimulation(numMinutes), expected);
        matched = result.out == expected.str();
    }
    EXPECT_TRUE(matched) << "no second from " << before << " to " << after << " seeds this run:\n"
                         << result.out;
}

}  // namespace
