// Tests of the built program run as a real process: its output, standard error and exit status.
#include "report/report.hpp"
#include "simulation/simulation.hpp"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstdint>
#include <cstring>
#include <ctime>
#include <ostream>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

namespace {

/// Where the program's standard output goes.
enum class Output {
    captured,    ///< a pipe that the test reads
    deviceFull,  ///< /dev/full: every write fails with "No space left on device"
    closed,      ///< descriptor 1 is closed
    readerGone,  ///< a pipe whose read end was closed before the program started
};

/// How the program starts: its whole argument vector, the first being the name it is
/// invoked under; its standard output; and whether it inherits SIGPIPE ignored (otherwise
/// SIGPIPE is at its default, whatever the test runner has).
struct Launch {
    std::vector<std::string> args;
    Output output = Output::captured;
    bool sigpipeIgnored = false;
};

struct ProcessOutput {
    std::string out;
    std::string err;
    int exitStatus = -1;  ///< -1 when the program did not exit normally
    int signal = 0;       ///< the signal that ended it, 0 when none did
};

/// Reads the open descriptors of `fds` until each reaches its end, appending what comes to
/// the matching sink; a negative descriptor is passed over.
void drain(std::array<pollfd, 2> fds, const std::array<std::string*, 2>& sinks) {
    const auto isOpen = [](const pollfd& entry) { return entry.fd >= 0; };
    auto open = static_cast<std::size_t>(std::count_if(fds.begin(), fds.end(), isOpen));
    while (open > 0 && poll(fds.data(), fds.size(), -1) > 0) {
        for (std::size_t i = 0; i < fds.size(); ++i) {
            if (fds[i].fd < 0 || fds[i].revents == 0) {
                continue;
            }
            std::array<char, 4096> buffer{};
            const ssize_t count = read(fds[i].fd, buffer.data(), buffer.size());
            if (count > 0) {
                sinks[i]->append(buffer.data(), static_cast<std::size_t>(count));
            } else {
                close(fds[i].fd);
                fds[i].fd = -1;
                --open;
            }
        }
    }
}

/// Runs the built program as `launch` describes and collects what it wrote and how it ended.
ProcessOutput runProgram(const Launch& launch) {
    ProcessOutput result;
    std::array<int, 2> outPipe{};
    std::array<int, 2> errPipe{};
    if (pipe(outPipe.data()) != 0 || pipe(errPipe.data()) != 0) {
        ADD_FAILURE() << "pipe failed";
        return result;
    }
    if (launch.output == Output::readerGone) {
        close(outPipe[0]);
        outPipe[0] = -1;
    }

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    switch (launch.output) {
    case Output::captured:
    case Output::readerGone:
        posix_spawn_file_actions_adddup2(&actions, outPipe[1], STDOUT_FILENO);
        break;
    case Output::deviceFull:
        posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/full", O_WRONLY, 0);
        break;
    case Output::closed:
        posix_spawn_file_actions_addclose(&actions, STDOUT_FILENO);
        break;
    }
    posix_spawn_file_actions_adddup2(&actions, errPipe[1], STDERR_FILENO);
    for (const int fd : {outPipe[0], outPipe[1], errPipe[0], errPipe[1]}) {
        if (fd >= 0) {
            posix_spawn_file_actions_addclose(&actions, fd);
        }
    }

    // An ignored signal stays ignored across exec, so the program inherits SIGPIPE
    // ignored from this process; otherwise it is reset to its default in the child.
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    sigset_t defaults;
    sigemptyset(&defaults);
    if (!launch.sigpipeIgnored) {
        sigaddset(&defaults, SIGPIPE);
    }
    posix_spawnattr_setsigdefault(&attributes, &defaults);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGDEF);
    struct sigaction ignore {};
    struct sigaction previous {};
    ignore.sa_handler = SIG_IGN;
    sigaction(SIGPIPE, launch.sigpipeIgnored ? &ignore : nullptr, &previous);

    std::vector<char*> argv;
    argv.reserve(launch.args.size() + 1);
    for (const std::string& arg : launch.args) {
        argv.push_back(const_cast<char*>(arg.c_str()));
    }
    argv.push_back(nullptr);
    pid_t pid = 0;
    const int spawned = posix_spawn(&pid, QUEUESIM_PATH, &actions, &attributes, argv.data(), environ);
    sigaction(SIGPIPE, &previous, nullptr);
    posix_spawnattr_destroy(&attributes);
    posix_spawn_file_actions_destroy(&actions);
    close(outPipe[1]);
    close(errPipe[1]);
    if (spawned != 0) {
        ADD_FAILURE() << "cannot start " << QUEUESIM_PATH;
        for (const int fd : {outPipe[0], errPipe[0]}) {
            if (fd >= 0) {
                close(fd);
            }
        }
        return result;
    }

    drain({{{outPipe[0], POLLIN, 0}, {errPipe[0], POLLIN, 0}}}, {&result.out, &result.err});
    int status = 0;
    if (waitpid(pid, &status, 0) == pid) {
        if (WIFEXITED(status)) {
            result.exitStatus = WEXITSTATUS(status);
        } else if (WIFSIGNALED(status)) {
            result.signal = WTERMSIG(status);
        }
    }
    return result;
}

ProcessOutput runProgram(const std::vector<std::string>& args) { return runProgram(Launch{args}); }

struct ReportFigures {
    std::int64_t finalMinute;
    std::int64_t customersLeft;
};

/// Checks that `text` is a five-line summary and returns its first and last figure.
ReportFigures expectReport(const std::string& text) {
    static const std::regex shape(
        "Simulation duration: *([0-9]+) minutes\n"
        "Customers Served: *[0-9]+\n"
        "Average Wait: *([0-9]+\\.[0-9]|-?nan) minutes\n"
        "Longest Wait: *[0-9]+ minutes\n"
        "Customers in queue: *([0-9]+)\n");
    std::smatch match;
    if (!std::regex_match(text, match, shape)) {
        ADD_FAILURE() << "not a summary:\n" << text;
        return {-1, -1};
    }
    const std::array<std::size_t, 5> lineLengths{43, 35, 43, 43, 35};
    std::size_t start = 0;
    for (const std::size_t length : lineLengths) {
        const std::size_t end = text.find('\n', start);
        EXPECT_EQ(end - start, length) << text.substr(start, end - start);
        start = end + 1;
    }
    return {std::stoll(match[1].str()), std::stoll(match[3].str())};
}

TEST(ProgramProcess, RejectionNamesTheProgramAsInvoked) {
    struct RejectionCase {
        std::vector<std::string> args;
        std::string out;
    };
    const std::vector<RejectionCase> cases{
        {{"sim", "abc"}, "Invalid duration.\nUsage: sim minutes (min 30)\n"},
        {{"./tools/queuesim", "29"}, "Invalid duration.\nUsage: ./tools/queuesim minutes (min 30)\n"},
        {{"queuesim", ""}, "Invalid duration.\nUsage: queuesim minutes (min 30)\n"},
        {{"queuesim", "4294967326"}, "Invalid duration.\nUsage: queuesim minutes (min 30)\n"},
    };
    for (const auto& c : cases) {
        const ProcessOutput result = runProgram(c.args);
        EXPECT_EQ(result.out, c.out) << c.args[1];
        EXPECT_EQ(result.err, "") << c.args[1];
        EXPECT_EQ(result.exitStatus, 0) << c.args[1];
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
    const ProcessOutput result = runProgram({"queuesim"});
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

TEST_P(ProgramOutputFails, OnAFullDeviceOrAClosedDescriptor) {
    struct Target {
        Output output;
        int error;
    };
    for (const Target target : {Target{Output::deviceFull, ENOSPC}, Target{Output::closed, EBADF}}) {
        const ProcessOutput result = runProgram(Launch{GetParam().args, target.output});
        EXPECT_EQ(result.exitStatus, 1) << std::strerror(target.error);
        EXPECT_EQ(result.err, GetParam().name + ": write error: " + std::strerror(target.error) + "\n");
    }
}

INSTANTIATE_TEST_SUITE_P(Table, ProgramOutputFails, testing::Values(
    // The summary, the rejection and the default run; an empty name falls back to queuesim.
    FailedOutputCase{{"sim", "60"}, "sim"}, FailedOutputCase{{"./sim", "abc"}, "./sim"},
    FailedOutputCase{{"queuesim"}, "queuesim"}, FailedOutputCase{{"", "60"}, "queuesim"},
    FailedOutputCase{{}, "queuesim"}));

TEST(ProgramProcess, GoneReaderEndsTheProgramWithSigpipe) {
    const ProcessOutput killed = runProgram(Launch{{"queuesim", "60"}, Output::readerGone, false});
    EXPECT_EQ(killed.signal, SIGPIPE);
    EXPECT_EQ(killed.err, "");

    // With SIGPIPE ignored the write fails instead, and the program says so.
    const ProcessOutput failed = runProgram(Launch{{"queuesim", "60"}, Output::readerGone, true});
    EXPECT_EQ(failed.signal, 0);
    EXPECT_EQ(failed.exitStatus, 1);
    EXPECT_EQ(failed.err, std::string("queuesim: write error: ") + std::strerror(EPIPE) + "\n");
}

TEST(ProgramProcess, SeedsTheGeneratorWithTheClockSecond) {
    // When the clock shows the same second before and after the run, the program saw that
    // second too, so its figures are those of the generator seeded with it.
    constexpr int attempts = 5;
    constexpr std::int32_t numMinutes = 10'000;
    for (int attempt = 0; attempt < attempts; ++attempt) {
        const std::time_t before = std::time(nullptr);
        const ProcessOutput result = runProgram({"queuesim", std::to_string(numMinutes)});
        const std::time_t after = std::time(nullptr);
        if (before != after) {
            continue;
        }
        std::srand(static_cast<std::uint32_t>(before));
        std::ostringstream expected;
        printReport(runSimulation(numMinutes), expected);
        EXPECT_EQ(result.out, expected.str());
        EXPECT_EQ(result.err, "");
        EXPECT_EQ(result.exitStatus, 0);
        return;
    }
    FAIL() << "the clock's second changed during each of " << attempts << " runs";
}

}  // namespace
