// Tests of the built program run as a real process: its output, standard error and exit status.
#include "program_under_test.hpp"
#include "report/report.hpp"
#include "simulation/simulation.hpp"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <linux/audit.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <linux/bpf_common.h>
#include <linux/prctl.h>
#include <poll.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <bit>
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
#include <regex>
#include <sstream>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

// The environment of this process, handed on to the program. The program declares it
// itself; the C library may declare it too.
extern char** environ;  // NOLINT(readability-redundant-declaration)

namespace {

/// True when the program runs through an emulator rather than natively.
constexpr bool emulated = !emulatorCommand.empty();

/// Where the program's standard output goes.
enum class Output : std::uint8_t {
    captured,     ///< a pipe that the test reads
    deviceFull,   ///< /dev/full: every write fails with "No space left on device"
    closed,       ///< descriptor 1 is closed
    readerGone,   ///< a pipe whose read end was closed before the program started
    pipeFull,     ///< a non-blocking pipe already full, which nobody reads
};

/// A system call on standard output that is made to fail with EIO.
enum class Fault : std::uint8_t {
    none,
    closeFails,  ///< close(1), as on a network file system that reports errors late
    writeFails,  ///< write(1, ...)
};

/// How the program starts: its whole argument vector, the first being the name it is
/// invoked under; its standard output; whether it inherits SIGPIPE ignored (otherwise
/// SIGPIPE is at its default, whatever the test runner has); a failing system call; and
/// variables (`NAME=value`) set in its environment.
struct Launch {
    std::vector<std::string> args;
    Output output = Output::captured;
    bool sigpipeIgnored = false;
    Fault fault = Fault::none;
    // g++ asks for an initializer of every member that an aggregate initialization omits.
    std::vector<std::string> environment{};  // NOLINT(readability-redundant-member-init)
};

struct ProcessOutput {
    std::string out;
    std::string err;
    int exitStatus = -1;  ///< -1 when the program did not exit normally
    int signal = 0;       ///< the signal that ended it, 0 when none did
};

/// Status of a child that could not start the program.
constexpr int cannotStart = 127;

/// Closes `fd` unless it is negative, and marks it closed.
void closeOnce(int& fd) {
    if (fd >= 0) {
        close(fd);
        fd = -1;
    }
}

/// Reads the open descriptors of `fds` until each reaches its end, appending what comes to
/// the matching sink; a negative descriptor is passed over. Every descriptor is closed on
/// return, also when reading fails, so that a writer blocked on a full pipe is released.
void drain(std::array<pollfd, 2> fds, const std::array<std::string*, 2>& sinks) {
    const auto isOpen = [](const pollfd& entry) { return entry.fd >= 0; };
    while (std::any_of(fds.begin(), fds.end(), isOpen)) {
        if (poll(fds.data(), fds.size(), -1) < 0) {
            if (errno == EINTR) {
                continue;
            }
            ADD_FAILURE() << "poll failed: " << std::strerror(errno);
            break;
        }
        for (std::size_t i = 0; i < fds.size(); ++i) {
            if (fds[i].fd < 0 || fds[i].revents == 0) {
                continue;
            }
            std::array<char, 4096> buffer{};
            const ssize_t count = read(fds[i].fd, buffer.data(), buffer.size());
            if (count > 0) {
                sinks[i]->append(buffer.data(), static_cast<std::size_t>(count));
            } else if (count == 0 || errno != EINTR) {
                closeOnce(fds[i].fd);
            }
        }
    }
    for (pollfd& entry : fds) {
        closeOnce(entry.fd);
    }
}

/// The seccomp audit architecture of this build's target, when the test knows it.
constexpr std::optional<std::uint32_t> auditArchitecture() {
#if defined(__x86_64__)
    return AUDIT_ARCH_X86_64;
#elif defined(__i386__)
    return AUDIT_ARCH_I386;
#elif defined(__aarch64__)
    return AUDIT_ARCH_AARCH64;
#elif defined(__s390x__)
    return AUDIT_ARCH_S390X;
#else
    return std::nullopt;
#endif
}

/// Why a fault cannot be injected into this program, or nothing when it can.
std::optional<std::string> faultUnavailable() {
    if (emulated) {
        return "the emulator does not let the program install a system-call filter";
    }
    if (!auditArchitecture()) {
        return "the system-call filter does not know this architecture";
    }
    return std::nullopt;
}

/// A seccomp filter that makes `fault`'s system call on descriptor 1 fail with EIO and
/// allows everything else.
std::vector<sock_filter> faultFilter(Fault fault) {
    const std::uint32_t call = fault == Fault::closeFails ? SYS_close : SYS_write;
    // The low 32 bits of the first argument, the descriptor.
    constexpr std::uint32_t lowHalf = std::endian::native == std::endian::little ? 0 : 4;
    const auto load = [](std::uint32_t offset) {
        return sock_filter{BPF_LD | BPF_W | BPF_ABS, 0, 0, offset};
    };
    // Jumps over `skip` instructions unless the loaded word equals `value`.
    const auto unlessEqual = [](std::uint32_t value, std::uint8_t skip) {
        return sock_filter{BPF_JMP | BPF_JEQ | BPF_K, 0, skip, value};
    };
    const sock_filter allow{BPF_RET | BPF_K, 0, 0, SECCOMP_RET_ALLOW};
    const sock_filter failWithEio{BPF_RET | BPF_K, 0, 0, SECCOMP_RET_ERRNO | EIO};
    return {
        load(offsetof(seccomp_data, arch)),
        unlessEqual(auditArchitecture().value_or(0), 5),
        load(offsetof(seccomp_data, nr)),
        unlessEqual(call, 3),
        load(offsetof(seccomp_data, args) + lowHalf),
        unlessEqual(STDOUT_FILENO, 1),
        failWithEio,
        allow,
    };
}

/// Fills the pipe that `writeEnd` writes to, and leaves that end non-blocking.
bool fillPipe(int writeEnd) {
    if (fcntl(writeEnd, F_SETFL, fcntl(writeEnd, F_GETFL) | O_NONBLOCK) != 0) {
        return false;
    }
    const std::array<char, 4096> filler{};
    while (write(writeEnd, filler.data(), filler.size()) > 0) {
    }
    return errno == EAGAIN;
}

/// What execve takes: the file to start and the argument vector it sees.
struct Command {
    std::string path;
    std::vector<std::string> args;
};

/// The command that starts the program with `args`: through the emulator, when there is
/// one, which is told the name to invoke it under; nothing when that is impossible.
std::optional<Command> programCommand(const std::vector<std::string>& args) {
    if (!emulated) {
        return Command{programPath, args};
    }
    if (args.empty()) {
        return std::nullopt;
    }
    Command command{emulatorCommand[0], {emulatorCommand.begin(), emulatorCommand.end()}};
    command.args.insert(command.args.end(), {"-0", args[0], programPath});
    command.args.insert(command.args.end(), args.begin() + 1, args.end());
    return command;
}

/// Pointers to the strings of `strings`, ending with a null pointer, as execve takes them.
std::vector<char*> pointers(std::vector<std::string>& strings) {
    std::vector<char*> result;
    result.reserve(strings.size() + 1);
    for (std::string& text : strings) {
        result.push_back(text.data());
    }
    result.push_back(nullptr);
    return result;
}

/// In the child: says on standard error why the program cannot start, and ends.
[[noreturn]] void giveUp(std::string_view message) {
    static_cast<void>(!write(STDERR_FILENO, message.data(), message.size()));
    _exit(cannotStart);
}

/// In the child: arranges its descriptors, signals and fault as `launch` says, then starts
/// `path`. Only async-signal-safe calls, since the parent may have threads.
[[noreturn]] void startProgram(const Launch& launch, const std::array<int, 2>& outPipe,
                               const std::array<int, 2>& errPipe, const sock_fprog* filter,
                               const char* path, char* const* argv, char* const* envp) {
    if (dup2(errPipe[1], STDERR_FILENO) < 0) {
        _exit(cannotStart);
    }
    struct sigaction disposition {};
    disposition.sa_handler = launch.sigpipeIgnored ? SIG_IGN : SIG_DFL;
    sigemptyset(&disposition.sa_mask);
    if (sigaction(SIGPIPE, &disposition, nullptr) != 0) {
        giveUp("cannot set SIGPIPE\n");
    }
    switch (launch.output) {
    case Output::captured:
    case Output::readerGone:
    case Output::pipeFull:
        if (dup2(outPipe[1], STDOUT_FILENO) < 0) {
            giveUp("cannot redirect standard output\n");
        }
        break;
    case Output::deviceFull: {
        const int device = open("/dev/full", O_WRONLY);
        if (device < 0 || dup2(device, STDOUT_FILENO) < 0) {
            giveUp("cannot open /dev/full\n");
        }
        close(device);
        break;
    }
    case Output::closed:
        close(STDOUT_FILENO);
        break;
    }
    for (const int fd : {outPipe[0], outPipe[1], errPipe[0], errPipe[1]}) {
        if (fd > STDERR_FILENO) {
            close(fd);
        }
    }
    if (filter != nullptr && (prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0 ||
                              prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, filter) != 0)) {
        giveUp("cannot install the system-call filter\n");
    }
    execve(path, argv, envp);
    giveUp("cannot start the program\n");
}

/// Waits for `pid` to end and records how it ended.
void collectStatus(pid_t pid, ProcessOutput& result) {
    int status = 0;
    pid_t waited = 0;
    do {
        waited = waitpid(pid, &status, 0);
    } while (waited < 0 && errno == EINTR);
    if (waited != pid) {
        ADD_FAILURE() << "waitpid failed: " << std::strerror(errno);
    } else if (WIFEXITED(status)) {
        result.exitStatus = WEXITSTATUS(status);
    } else if (WIFSIGNALED(status)) {
        result.signal = WTERMSIG(status);
    }
}

/// Runs the built program as `launch` describes and collects what it wrote and how it ended.
ProcessOutput runProgram(const Launch& launch) {
    ProcessOutput result;
    std::optional<Command> command = programCommand(launch.args);
    if (!command) {
        ADD_FAILURE() << "the emulator cannot start a program with an empty argument list";
        return result;
    }
    // Everything the child needs is made before the fork.
    std::vector<char*> argv = pointers(command->args);
    // This process's environment, where `launch` gives a variable anew in place of its own.
    std::vector<std::string> environment = launch.environment;
    for (char** entry = environ; *entry != nullptr; ++entry) {
        const std::string_view variable = *entry;
        const std::string_view name = variable.substr(0, variable.find('=') + 1);
        const auto given = [name](const std::string& other) { return other.starts_with(name); };
        if (std::none_of(launch.environment.begin(), launch.environment.end(), given)) {
            environment.emplace_back(variable);
        }
    }
    std::vector<char*> envp = pointers(environment);
    std::vector<sock_filter> filterCode;
    sock_fprog filter{};
    if (launch.fault != Fault::none) {
        filterCode = faultFilter(launch.fault);
        filter.len = static_cast<unsigned short>(filterCode.size());
        filter.filter = filterCode.data();
    }

    std::array<int, 2> outPipe{-1, -1};
    std::array<int, 2> errPipe{-1, -1};
    const auto closeAll = [&] {
        for (std::array<int, 2>* ends : {&outPipe, &errPipe}) {
            for (int& fd : *ends) {
                closeOnce(fd);
            }
        }
    };
    if (pipe(outPipe.data()) != 0 || pipe(errPipe.data()) != 0) {
        ADD_FAILURE() << "pipe failed: " << std::strerror(errno);
        closeAll();
        return result;
    }
    if (launch.output == Output::pipeFull && !fillPipe(outPipe[1])) {
        ADD_FAILURE() << "cannot fill the pipe: " << std::strerror(errno);
        closeAll();
        return result;
    }
    if (launch.output == Output::readerGone) {
        closeOnce(outPipe[0]);
    }

    const pid_t pid = fork();
    if (pid == 0) {
        startProgram(launch, outPipe, errPipe, launch.fault == Fault::none ? nullptr : &filter,
                     command->path.c_str(), argv.data(), envp.data());
    }
    closeOnce(outPipe[1]);
    closeOnce(errPipe[1]);
    if (pid < 0) {
        ADD_FAILURE() << "fork failed: " << std::strerror(errno);
        closeAll();
        return result;
    }
    // The filler of a full pipe is nobody's output: that pipe is left unread, but open until
    // the program has ended, so that its writes find the pipe full rather than gone.
    int unreadEnd = -1;
    if (launch.output == Output::pipeFull) {
        std::swap(unreadEnd, outPipe[0]);
    }
    drain({{{outPipe[0], POLLIN, 0}, {errPipe[0], POLLIN, 0}}}, {&result.out, &result.err});
    collectStatus(pid, result);
    closeOnce(unreadEnd);
    return result;
}

ProcessOutput runProgram(const std::vector<std::string>& args) { return runProgram(Launch{.args = args}); }

struct ReportFigures {
    std::int64_t finalMinute;
    std::int64_t customersLeft;
};

/// Checks that `text` is a five-line summary and returns its first and last figure.
ReportFigures expectReport(const std::string& text) {
    static const std::regex shape(
        "Simulation duration: *([0-9]+) minutes\n"
        "Customers Served: *[0-9]+\n"
        "Average Wait: *([0-9]+\\.[0-9]|-nan) minutes\n"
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
    if (const std::optional<std::string> reason = faultUnavailable()) {
        GTEST_SKIP() << *reason;
    }
    // An error that shows only when standard output is closed, after every write went
    // through, and one on the write itself.
    const ProcessOutput summary = runProgram(Launch{.args = {"sim", "60"}, .fault = Fault::closeFails});
    expectReport(summary.out);
    EXPECT_EQ(summary.err, writeError("sim", EIO));
    EXPECT_EQ(summary.exitStatus, 1);

    const ProcessOutput rejected = runProgram(Launch{.args = {"sim", "abc"}, .fault = Fault::closeFails});
    EXPECT_EQ(rejected.out, rejection("sim"));
    EXPECT_EQ(rejected.err, writeError("sim", EIO));
    EXPECT_EQ(rejected.exitStatus, 1);

    const ProcessOutput lost = runProgram(Launch{.args = {"sim", "60"}, .fault = Fault::writeFails});
    EXPECT_EQ(lost.out, "");
    EXPECT_EQ(lost.err, writeError("sim", EIO));
    EXPECT_EQ(lost.exitStatus, 1);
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
    const ProcessOutput result = runProgram({"queuesim", std::to_string(numMinutes)});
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
