// Tests of the built program run as a real process: its output, standard error and exit status.
#include <gtest/gtest.h>

#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cstdint>
#include <regex>
#include <string>
#include <vector>

namespace {

struct ProcessOutput {
    std::string out;
    std::string err;
    int exitStatus = -1;
};

/// Runs the built program with `args` as its whole argument vector, the first being the
/// name it is invoked under.
ProcessOutput runProgram(const std::vector<std::string>& args) {
    ProcessOutput result;
    std::array<int, 2> outPipe{};
    std::array<int, 2> errPipe{};
    if (pipe(outPipe.data()) != 0 || pipe(errPipe.data()) != 0) {
        ADD_FAILURE() << "pipe failed";
        return result;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, outPipe[1], STDOUT_FILENO);
    posix_spawn_file_actions_adddup2(&actions, errPipe[1], STDERR_FILENO);
    for (const int fd : {outPipe[0], outPipe[1], errPipe[0], errPipe[1]}) {
        posix_spawn_file_actions_addclose(&actions, fd);
    }
    std::vector<char*> argv;
    argv.reserve(args.size() + 1);
    for (const std::string& arg : args) {
        argv.push_back(const_cast<char*>(arg.c_str()));
    }
    argv.push_back(nullptr);
    pid_t pid = 0;
    const int spawned = posix_spawn(&pid, QUEUESIM_PATH, &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    close(outPipe[1]);
    close(errPipe[1]);
    if (spawned != 0) {
        ADD_FAILURE() << "cannot start " << QUEUESIM_PATH;
        close(outPipe[0]);
        close(errPipe[0]);
        return result;
    }

    std::array<pollfd, 2> fds{{{outPipe[0], POLLIN, 0}, {errPipe[0], POLLIN, 0}}};
    std::array<std::string*, 2> sinks{&result.out, &result.err};
    int open = 2;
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
    int status = 0;
    if (waitpid(pid, &status, 0) == pid && WIFEXITED(status)) {
        result.exitStatus = WEXITSTATUS(status);
    }
    return result;
}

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

}  // namespace
