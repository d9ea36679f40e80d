// Tests of the process launcher itself: what a child inherits from a runner that blocks,
// ignores and holds open more than it should, or that has closed its standard descriptors;
// how a run ends whatever the child does; and the launches it refuses.
#include "tests/support/build_launch.hpp"
#include "tests/support/kernel_signals.hpp"
#include "tests/support/process_launcher.hpp"

#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>

#include <fcntl.h>
#include <linux/prctl.h>
#include <sys/ioctl.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <csignal>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <functional>
#include <new>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

namespace {

/// The descriptor that LeakyRunner holds open highest.
constexpr int heldHigh = 250;

/// The name of a case of a table, which GoogleTest adds to its test's name.
template <typename Case>
std::string caseName(const testing::TestParamInfo<Case>& test) {
    return test.param.name;
}

/// How a child the tests launch ought to start, and what it then writes.
struct StartCase {
    const char* name;
    Launch launch;
    std::string out;
    std::string err;
    int exitStatus;
};

std::ostream& operator<<(std::ostream& out, const StartCase& c) { return out << c.name; }

/// A runner that leaks what a test runner might: SIGPIPE, SIGUSR1, SIGRTMAX and the signals
/// that the C library keeps for itself blocked; SIGPIPE, SIGUSR2, SIGRTMAX, SIGCHLD (whose
/// children the kernel then reaps) and the C library's own signals ignored, as GNU make starts
/// its commands; descriptors open on 9 and `heldHigh` without close-on-exec; and a standard
/// input with something to read. The C library's own signals are blocked and ignored through
/// the kernel, which alone lets a program do so, unless an emulator keeps them for itself.
class LeakyRunner : public testing::TestWithParam<StartCase> {
protected:
    void SetUp() override {
        KernelSignalSet blocked;
        for (const int signal : {SIGPIPE, SIGUSR1, SIGRTMAX}) {
            addSignal(blocked, signal);
        }
        for (int signal = firstReservedSignal; signal < SIGRTMIN; ++signal) {
            addSignal(blocked, signal);
        }
        ASSERT_TRUE(kernelSignalMask(SIG_BLOCK, &blocked, &savedMask)) << std::strerror(errno);
        maskSaved = true;
        struct sigaction ignore {};
        ignore.sa_handler = SIG_IGN;
        sigemptyset(&ignore.sa_mask);
        for (; ignoredSaved < ignored.size(); ++ignoredSaved) {
            ASSERT_EQ(sigaction(ignored[ignoredSaved], &ignore, &savedDispositions[ignoredSaved]), 0)
                << ignored[ignoredSaved];
        }
        KernelDisposition kernelIgnore{};
        kernelIgnore.handler = SIG_IGN;
        for (int signal = firstReservedSignal; signal < SIGRTMIN; ++signal) {
            KernelDisposition saved{};
            if (kernelSignalAction(signal, &kernelIgnore, &saved)) {
                reservedSaved.emplace_back(signal, saved);
            } else {
                ASSERT_EQ(errno, EINVAL) << "signal " << signal << ": " << std::strerror(errno);
            }
        }
        const int nothing = open("/dev/null", O_RDONLY);
        ASSERT_GE(nothing, 0);
        held[0] = nothing;
        held[1] = fcntl(nothing, F_DUPFD, 9);
        ASSERT_EQ(fcntl(heldHigh, F_GETFD), -1) << "this runner has descriptor " << heldHigh << " open already";
        held[2] = dup2(nothing, heldHigh);

        std::array<int, 2> input{-1, -1};
        ASSERT_EQ(pipe(input.data()), 0);
        constexpr std::string_view text = "the runner's input\n";
        const ssize_t written = write(input[1], text.data(), text.size());
        close(input[1]);
        savedInput = fcntl(STDIN_FILENO, F_DUPFD_CLOEXEC, 0);
        inputReplaced = dup2(input[0], STDIN_FILENO) == STDIN_FILENO;
        close(input[0]);
        ASSERT_TRUE(inputReplaced);
        ASSERT_EQ(written, static_cast<ssize_t>(text.size()));
    }

    void TearDown() override {
        if (inputReplaced && savedInput >= 0) {
            dup2(savedInput, STDIN_FILENO);
        } else if (inputReplaced) {
            close(STDIN_FILENO);
        }
        if (savedInput >= 0) {
            close(savedInput);
        }
        for (const int fd : held) {
            if (fd >= 0) {
                close(fd);
            }
        }
        for (const auto& [signal, saved] : reservedSaved) {
            kernelSignalAction(signal, &saved, nullptr);
        }
        while (ignoredSaved > 0) {
            --ignoredSaved;
            sigaction(ignored[ignoredSaved], &savedDispositions[ignoredSaved], nullptr);
        }
        if (maskSaved) {
            kernelSignalMask(SIG_SETMASK, &savedMask, nullptr);
        }
    }

private:
    const std::array<int, 4> ignored{SIGPIPE, SIGUSR2, SIGRTMAX, SIGCHLD};
    KernelSignalSet savedMask;
    bool maskSaved = false;
    std::array<struct sigaction, 4> savedDispositions{};
    std::size_t ignoredSaved = 0;
    std::vector<std::pair<int, KernelDisposition>> reservedSaved;
    std::array<int, 3> held{-1, -1, -1};
    int savedInput = -1;
    bool inputReplaced = false;
};

/// `report`, a report of signalReport, without the signals that the C library of this machine
/// keeps for itself among those ignored: an emulator such as qemu-user keeps them for itself
/// too, and gives the program no way to set them, so that they keep what the emulator was
/// started with. Any other text is given back as it is.
std::string withoutEmulatorsOwn(const std::string& report) {
    constexpr std::string_view field = "SigIgn:\t";
    constexpr std::size_t digits = 16;
    const std::size_t start = report.find(field);
    if (start == std::string::npos || report.size() < start + field.size() + digits) {
        return report;
    }
    const char* const first = report.data() + start + field.size();
    unsigned long long ignored = 0;
    if (std::from_chars(first, first + digits, ignored, 16).ptr != first + digits) {
        return report;
    }
    for (int signal = firstReservedSignal; signal < SIGRTMIN; ++signal) {
        ignored &= ~(1ULL << static_cast<unsigned>(signal - 1));
    }
    std::array<char, digits + 1> text{};
    static_cast<void>(std::snprintf(text.data(), text.size(), "%016llx", ignored));
    return report.substr(0, start + field.size()) + text.data() + report.substr(start + field.size() + digits);
}

TEST_P(LeakyRunner, ChildStartsAsPromised) {
    const Launch launch = inThisBuild(GetParam().launch);
    if (!launch.faults.empty()) {
        if (const std::optional<std::string> reason = faultsUnavailable()) {
            GTEST_SKIP() << *reason;
        }
    }
    const ProcessOutput result = runProcess(launch);
    EXPECT_EQ(launch.emulated ? withoutEmulatorsOwn(result.out) : result.out, GetParam().out);
    EXPECT_EQ(result.err, GetParam().err);
    EXPECT_EQ(result.exitStatus, GetParam().exitStatus);
    // The launcher gives the runner its own disposition of SIGCHLD back.
    struct sigaction childSignal {};
    ASSERT_EQ(sigaction(SIGCHLD, nullptr, &childSignal), 0);
    EXPECT_EQ(childSignal.sa_handler, SIG_IGN);
}

/// A shell that lists its own descriptors. (The shell empties its signal mask when it starts.)
Launch descriptorList(std::vector<SystemCallFault> faults = {}) {
    return Launch{.path = "/bin/sh", .args = {"sh", "-c", "ls /proc/$$/fd"}, .faults = std::move(faults)};
}

/// A program that shows its signal mask and its ignored signals, as /proc shows them: signal
/// n is bit n - 1 of a hexadecimal number.
Launch signalReport(bool sigpipeIgnored) {
    return Launch{.path = "/bin/grep",
                  .args = {"grep", "-E", "^Sig(Blk|Ign):", "/proc/self/status"},
                  .sigpipeIgnored = sigpipeIgnored};
}

/// What signalReport shows with nothing blocked and `ignored` ignored.
std::string signals(const char* ignored) {
    return std::string("SigBlk:\t0000000000000000\nSigIgn:\t") + ignored + "\n";
}

INSTANTIATE_TEST_SUITE_P(Table, LeakyRunner, testing::Values(
    StartCase{"NoDescriptorAbove2", descriptorList(), "0\n1\n2\n", "", 0},
    // As on a kernel older than close_range, where the launcher lists the descriptors; and a
    // descriptor whose close fails there each time, which ends the child's set-up.
    StartCase{"NoDescriptorAbove2WithoutCloseRange", descriptorList({{SYS_close_range, ENOSYS}}), "0\n1\n2\n", "", 0},
    StartCase{"DescriptorThatWillNotCloseStopsTheStart",
              descriptorList({{SYS_close_range, ENOSYS}, {SYS_close, EIO, heldHigh}}), "",
              "cannot close inherited descriptor " + std::to_string(heldHigh) + "\n", 127},
    // SIGRTMAX is the last signal, which a reset that stops one short leaves ignored; the C
    // library's own signals are those that its sigaction refuses to reset.
    StartCase{"EverySignalDefaultNoneBlocked", signalReport(false), signals("0000000000000000"), "", 0},
    StartCase{"SigpipeIgnoredWhenAsked", signalReport(true), signals("0000000000001000"), "", 0},
    // Waited for although this runner ignores SIGCHLD, and its own status told.
    StartCase{"ExitStatusToldWithSigchldIgnored", Launch{.path = "/bin/sh", .args = {"sh", "-c", "exit 3"}}, "", "", 3},
    StartCase{"StandardInputIsDevNull",
              Launch{.path = "/bin/sh", .args = {"sh", "-c", "cat; readlink /proc/self/fd/0"}}, "/dev/null\n", "", 0}),
    caseName<StartCase>);

/// Standard descriptors that the launching process has closed.
struct ClosedCase {
    const char* name;
    std::vector<int> closed;
};

std::ostream& operator<<(std::ostream& out, const ClosedCase& c) { return out << c.name; }

class ClosedStandardDescriptors : public testing::TestWithParam<ClosedCase> {};

/// Writes all of `text` to `fd`.
void writeAll(int fd, std::string_view text) {
    while (!text.empty()) {
        const ssize_t count = write(fd, text.data(), text.size());
        if (count <= 0) {
            return;
        }
        text.remove_prefix(static_cast<std::size_t>(count));
    }
}

TEST_P(ClosedStandardDescriptors, LeaveTheChildsStreamsAsPromised) {
    // A copy of this process closes them and launches the child, then tells on what is left
    // of its standard output what the child wrote, and how it ended.
    const std::vector<int>& closed = GetParam().closed;
    const ProcessOutput runner = runInChild(inThisBuild({}), [&closed] {
        const int report = fcntl(STDOUT_FILENO, F_DUPFD_CLOEXEC, STDERR_FILENO + 1);
        for (const int fd : closed) {
            close(fd);
        }
        const ProcessOutput child = runProcess(inThisBuild(
            {.path = "/bin/sh", .args = {"sh", "-c", "echo out; echo err >&2; readlink /proc/self/fd/0"}}));
        writeAll(report, "out: " + child.out + "err: " + child.err + "status: " + std::to_string(child.exitStatus));
        return testing::Test::HasFailure() ? 1 : 0;
    }, "a runner with closed standard descriptors");
    EXPECT_EQ(runner.out, "out: out\n/dev/null\nerr: err\nstatus: 0");
    EXPECT_EQ(runner.err, "");
    EXPECT_EQ(runner.exitStatus, 0);
}

INSTANTIATE_TEST_SUITE_P(Table, ClosedStandardDescriptors, testing::Values(
    ClosedCase{"Input", {STDIN_FILENO}}, ClosedCase{"Output", {STDOUT_FILENO}}, ClosedCase{"Error", {STDERR_FILENO}},
    ClosedCase{"OutputAndError", {STDOUT_FILENO, STDERR_FILENO}},
    ClosedCase{"All", {STDIN_FILENO, STDOUT_FILENO, STDERR_FILENO}}),
    caseName<ClosedCase>);

/// How a run must end.
enum class Ending : std::uint8_t {
    exits,        ///< by itself, with status 0
    fillsTheBound,  ///< by itself, with status 0, its standard output exactly captureLimit bytes
    leavesBehind,   ///< by itself, with status 0, but a process it started outlives it
    deadline,     ///< killed at a short deadline
    outputBound,  ///< killed when its standard output goes beyond captureLimit
    errorBound,   ///< killed when its standard error goes beyond captureLimit
};

/// A child that ends, or not, in a way of its own.
struct EndCase {
    const char* name;
    std::string script;  ///< what `sh -c` runs, unless `body` is given
    Ending ending;
    /// Its output is the number of a process it leaves behind, which the run's failure names
    /// and which must be dead after the run.
    bool leavesProcess;
    /// The command line that the failure gives the process left behind, when it is known.
    std::string leftover{};  // NOLINT(readability-redundant-member-init)
    /// What runs in the child in place of the script, when given.
    std::function<int()> body{};  // NOLINT(readability-redundant-member-init)
    /// It leaves behind a process that leaves its group and outlives its parent, which only
    /// a subreaper finds.
    bool needsSubreaper = false;
};

std::ostream& operator<<(std::ostream& out, const EndCase& c) { return out << c.name; }

class RunEnds : public testing::TestWithParam<EndCase> {};

/// A deadline for the children of these cases, this machine's own shell, neither emulated nor
/// sanitized, whatever this build is: short enough to wait for, long enough for a shell on a
/// loaded machine to start and say something.
constexpr std::chrono::milliseconds shortDeadline{2'000};
/// How long a hanging child of these cases would run: far longer than the short deadline,
/// less than its test's timeout.
constexpr std::chrono::milliseconds hang = 10 * shortDeadline;
/// The longest that a run killed at the short deadline, or that leaves a hanging process,
/// may take, its end and its reaping included: ample on a loaded machine, well short of `hang`.
constexpr std::chrono::milliseconds deadlineRun = 4 * shortDeadline;

/// Whether process `pid` is alive (a zombie is not).
bool alive(int pid) {
    // "pid (name) state ...", where the name may hold anything. A process that is gone has
    // no file left to read.
    std::array<char, 512> stat{};
    const int fd = open(("/proc/" + std::to_string(pid) + "/stat").c_str(), O_RDONLY | O_CLOEXEC);
    const ssize_t count = fd < 0 ? -1 : read(fd, stat.data(), stat.size() - 1);
    if (fd >= 0) {
        close(fd);
    }
    const std::string_view text(stat.data(), count > 0 ? static_cast<std::size_t>(count) : 0);
    const std::size_t fields = text.rfind(") ");
    return fields != std::string_view::npos && fields + 2 < text.size() && text[fields + 2] != 'Z' &&
           text[fields + 2] != 'X';
}

TEST_P(RunEnds, AsItMustAndLeavesNothingBehind) {
    const EndCase& c = GetParam();
    if (c.needsSubreaper) {
        if (const std::optional<std::string> reason = subreaperUnavailable()) {
            GTEST_SKIP() << *reason;
        }
    }
    Launch launch = inThisBuild({.path = "/bin/sh", .args = {"sh", "-c", c.script}});
    const std::string description =
        c.body ? std::string(c.name) : "'sh' '-c' '" + c.script + "' (started from '/bin/sh')";
    std::string failure;
    switch (c.ending) {
    case Ending::exits:
    case Ending::fillsTheBound:
    case Ending::leavesBehind:
        break;
    case Ending::deadline:
        launch.deadline = shortDeadline;
        failure = description + " did not end within its deadline of " + std::to_string(launch.deadline.count()) +
                  " ms and was killed";
        break;
    case Ending::outputBound:
    case Ending::errorBound:
        failure = description + " wrote more than " + std::to_string(captureLimit) + " bytes to its " +
                  (c.ending == Ending::outputBound ? "standard output" : "standard error") + " and was killed";
        break;
    }
    testing::TestPartResultArray failures;
    ProcessOutput result;
    const auto started = std::chrono::steady_clock::now();
    {
        const testing::ScopedFakeTestPartResultReporter reporter(
            testing::ScopedFakeTestPartResultReporter::INTERCEPT_ONLY_CURRENT_THREAD, &failures);
        result = c.body ? runInChild(launch, c.body, description) : runProcess(launch);
    }
    const auto took = std::chrono::steady_clock::now() - started;

    int pid = 0;
    if (c.leavesProcess) {
        const auto [end, error] = std::from_chars(result.out.data(), result.out.data() + result.out.size(), pid);
        EXPECT_TRUE(error == std::errc{} && end != result.out.data() && *end == '\n' && pid > 0) << result.out;
    }
    // The one failure of the run names what ended it, and each process that it left alive.
    std::vector<std::string> named;
    if (!failure.empty()) {
        named.push_back(failure);
    }
    if (c.leavesProcess && pid > 0) {
        // Named among the others that it left, if any.
        named.push_back((c.ending == Ending::leavesBehind ? description + " " : std::string()) + "left behind process ");
        named.push_back("process " + std::to_string(pid) + " (" + c.leftover);
    }
    EXPECT_EQ(failures.size(), named.empty() ? 0 : 1);
    for (int i = 0; i < failures.size(); ++i) {
        const std::string message = failures.GetTestPartResult(i).message();
        for (const std::string& text : named) {
            EXPECT_NE(message.find(text), std::string::npos) << "the run's failure, '" << message << "', does not say '"
                                                             << text << "'";
        }
    }
    const bool endsItself =
        c.ending == Ending::exits || c.ending == Ending::fillsTheBound || c.ending == Ending::leavesBehind;
    EXPECT_EQ(result.timedOut, c.ending == Ending::deadline);
    EXPECT_EQ(result.signal, endsItself ? 0 : SIGKILL);
    // A run killed at the deadline, or whose leftovers are killed, ends at once.
    if (c.ending == Ending::deadline || c.leavesProcess) {
        EXPECT_LT(took, deadlineRun);
    }
    // What a runaway writer wrote is kept up to the bound, and only that; a stream of exactly
    // the bound is kept whole.
    const std::string& runaway = c.ending == Ending::errorBound ? result.err : result.out;
    if (c.ending == Ending::outputBound || c.ending == Ending::errorBound || c.ending == Ending::fillsTheBound) {
        EXPECT_EQ(runaway.size(), captureLimit);
        EXPECT_EQ(runaway.find_first_not_of("y\n"), std::string::npos);
        EXPECT_EQ(runaway.substr(0, 4), "y\ny\n");
    }
    EXPECT_EQ(c.ending == Ending::errorBound ? result.out : result.err, "");
    if (endsItself) {
        EXPECT_EQ(result.exitStatus, 0);
    }
    if (pid > 0) {
        // A killed process takes a moment to die; one that was not killed lives on for `hang`.
        const auto limit = std::chrono::steady_clock::now() + hang / 2;
        while (alive(pid) && std::chrono::steady_clock::now() < limit) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        EXPECT_FALSE(alive(pid)) << "process " << pid << ", which the child started, outlived the run";
        if (alive(pid)) {
            kill(pid, SIGKILL);
        }
    }
}

/// The seconds that a hanging child runs.
const std::string hangSeconds = std::to_string(std::chrono::duration_cast<std::chrono::seconds>(hang).count());
/// The command that sleeps as long as a hanging child, and how a failure ends its name.
const std::string sleeper = "sleep " + hangSeconds;
const std::string sleeperLine = "'sleep' '" + hangSeconds + "')";

/// A child that closes its standard output and error, then hangs.
std::string closesAndHangs() {
    return "exec >&- 2>&-; exec " + sleeper;
}

/// A script that starts `command` in the background, waits until that process runs `program`
/// rather than the shell that starts it, and then prints its number.
std::string leaves(const std::string& command, const std::string& program) {
    return command + " & p=$!; until read -r name </proc/$p/comm && [ \"$name\" = " + program +
           " ]; do sleep 0.01; done; echo $p";
}

/// A child that starts a process of its own, which stays in the child's group, prints its
/// number, then moves itself into its parent's group and hangs. It moves once the launcher has
/// read the number, and so has run its own setpgid, which would otherwise put it back into
/// its group, where the group's end would end it too.
int leaveTheGroup() {
    const auto stays = fork();
    if (stays == 0) {
        std::this_thread::sleep_for(hang);
        _exit(0);
    }
    const std::string number = std::to_string(stays) + "\n";
    if (stays < 0 || write(STDOUT_FILENO, number.data(), number.size()) != static_cast<ssize_t>(number.size())) {
        return 1;
    }
    int unread = 0;
    while (ioctl(STDOUT_FILENO, FIONREAD, &unread) == 0 && unread > 0) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    if (unread != 0 || setpgid(0, getpgid(getppid())) != 0) {
        return 1;
    }
    std::this_thread::sleep_for(hang);
    return 0;
}

/// A script whose child ends at once, leaving behind a process of its group that prints the
/// number of a process of its own in a session of its own, and then hangs: a process outside
/// the group whose parent lives when the run ends, which the launcher finds and kills
/// whether or not it can be a subreaper.
std::string leavesOutsideTheGroup() {
    return "(" + leaves("setsid " + sleeper + " </dev/null >/dev/null 2>&1", "sleep") + "; exec >&- 2>&-; exec " +
           sleeper + ") &";
}

INSTANTIATE_TEST_SUITE_P(Table, RunEnds, testing::Values(
    EndCase{"RunawayOutput", "exec yes", Ending::outputBound, false},
    EndCase{"RunawayError", "exec yes >&2", Ending::errorBound, false},
    EndCase{"OutputOfExactlyTheBound", "yes | head -c " + std::to_string(captureLimit), Ending::fillsTheBound, false},
    EndCase{"ClosesItsStreamsAndHangs", closesAndHangs(), Ending::deadline, false},
    EndCase{"GrandchildPastTheDeadline", leaves(sleeper, "sleep") + "; wait", Ending::deadline, true, sleeperLine},
    EndCase{"GrandchildPastItsParent", leaves("(exec >&- 2>&-; exec " + sleeper + ")", "sleep"), Ending::leavesBehind,
            true, sleeperLine},
    // A daemon: a session of its own, and so a group of its own, its parent gone.
    EndCase{"DaemonPastItsParent", leaves("setsid " + sleeper + " </dev/null >/dev/null 2>&1", "sleep"),
            Ending::leavesBehind, true, sleeperLine, {}, true},
    // Its group killed, which its own process keeps, but not the child.
    // A lambda rather than the function itself: on 32-bit ARM a function's address marks
    // Thumb code with its lowest bit, which UBSan takes for a misaligned reference.
    EndCase{"ChildThatLeavesItsGroup", "", Ending::deadline, true, "", [] { return leaveTheGroup(); }},
    EndCase{"GrandchildOutsideTheGroupPastItsParent", leavesOutsideTheGroup(), Ending::leavesBehind, true,
            sleeperLine}),
    caseName<EndCase>);

/// The number that `text` starts with, 0 when it starts with none.
int leadingNumber(const std::string& text) {
    int number = 0;
    std::from_chars(text.data(), text.data() + text.size(), number);
    return number;
}

/// A run in a process that cannot be a subreaper, as under qemu-user: what the launcher says
/// of the process that its run leaves outside the child's group.
struct UnreapedCase {
    const char* name;
    /// The calls that fail besides the one that would make the process a subreaper.
    std::vector<SystemCallFault> faults;
    /// How the failure ends the leftover's name.
    std::string said;
    /// Whether the launcher kills it.
    bool killed;
};

std::ostream& operator<<(std::ostream& out, const UnreapedCase& c) { return out << c.name; }

class WithoutTheSubreaper : public testing::TestWithParam<UnreapedCase> {};

TEST_P(WithoutTheSubreaper, LeftoverKilledOrSaidToLive) {
    if (const std::optional<std::string> reason = faultsUnavailable()) {
        GTEST_SKIP() << *reason;
    }
    std::vector<SystemCallFault> faults{{SYS_prctl, EINVAL, PR_SET_CHILD_SUBREAPER}};
    faults.insert(faults.end(), GetParam().faults.begin(), GetParam().faults.end());
    // A copy of this process runs the child and tells on its standard output the leftover's
    // number, and the run's failures a line each; it kills a leftover that lives on before it
    // ends, so that its own run leaves none.
    const ProcessOutput runner = runInChild(inThisBuild({.faults = faults}), [] {
        testing::TestPartResultArray failures;
        ProcessOutput result;
        {
            const testing::ScopedFakeTestPartResultReporter reporter(
                testing::ScopedFakeTestPartResultReporter::INTERCEPT_ONLY_CURRENT_THREAD, &failures);
            result = runProcess(inThisBuild({.path = "/bin/sh", .args = {"sh", "-c", leavesOutsideTheGroup()}}));
        }
        std::string report = result.out;
        for (int i = 0; i < failures.size(); ++i) {
            report += std::string(failures.GetTestPartResult(i).message()) + "\n";
        }
        writeAll(STDOUT_FILENO, report);
        const int pid = leadingNumber(result.out);
        if (pid > 0 && alive(pid)) {
            kill(pid, SIGKILL);
            const auto limit = std::chrono::steady_clock::now() + hang / 2;
            while (alive(pid) && std::chrono::steady_clock::now() < limit) {
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
            }
            writeAll(STDOUT_FILENO, "lived on\n");
        }
        return 0;
    }, "a runner that cannot be a subreaper");
    EXPECT_EQ(runner.err, "");
    EXPECT_EQ(runner.exitStatus, 0);
    const std::string pid = runner.out.substr(0, runner.out.find('\n'));
    ASSERT_GT(leadingNumber(pid), 0) << runner.out;
    const std::string named = "process " + pid + " (" + sleeperLine + GetParam().said;
    EXPECT_NE(runner.out.find(named), std::string::npos) << "the run's failure, '" << runner.out << "', does not say '"
                                                         << named << "'";
    EXPECT_EQ(runner.out.find("lived on"), GetParam().killed ? std::string::npos : runner.out.size() - 9)
        << runner.out;
}

INSTANTIATE_TEST_SUITE_P(Table, WithoutTheSubreaper, testing::Values(
    UnreapedCase{"KilledThroughItsDescriptor", {}, ", killed when its run ended", true},
    UnreapedCase{"SaidToLiveWithoutOne", {{SYS_pidfd_open, ENOSYS}},
                 ", which could not be killed: cannot take a descriptor of it: " + std::string(std::strerror(ENOSYS)),
                 false}),
    caseName<UnreapedCase>);

TEST(ProcessLauncher, SubreaperSettingGivenBack) {
    if (const std::optional<std::string> reason = subreaperUnavailable()) {
        GTEST_SKIP() << *reason;
    }
    int own = 0;
    ASSERT_EQ(prctl(PR_GET_CHILD_SUBREAPER, &own, 0, 0, 0), 0);
    for (const int setting : {0, 1}) {
        ASSERT_EQ(prctl(PR_SET_CHILD_SUBREAPER, setting, 0, 0, 0), 0);
        const ProcessOutput result = runProcess(inThisBuild({.path = "/bin/true", .args = {"true"}}));
        EXPECT_EQ(result.exitStatus, 0);
        int after = -1;
        EXPECT_EQ(prctl(PR_GET_CHILD_SUBREAPER, &after, 0, 0, 0), 0);
        EXPECT_EQ(after, setting);
    }
    prctl(PR_SET_CHILD_SUBREAPER, own, 0, 0, 0);
}

TEST(ProcessLauncher, ChildrenFromBeforeTheRunLeftAlone) {
    // One that has ended, its status waiting for this process, and one that lives. Neither is
    // the run's, which ends with a process left behind, so that it looks for more.
    const auto ended = fork();
    if (ended == 0) {
        _exit(7);
    }
    const auto lives = fork();
    if (lives == 0) {
        std::this_thread::sleep_for(hang);
        _exit(0);
    }
    ASSERT_GT(ended, 0);
    ASSERT_GT(lives, 0);
    while (alive(ended)) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    testing::TestPartResultArray failures;
    {
        const testing::ScopedFakeTestPartResultReporter reporter(
            testing::ScopedFakeTestPartResultReporter::INTERCEPT_ONLY_CURRENT_THREAD, &failures);
        static_cast<void>(runProcess(inThisBuild({.path = "/bin/sh", .args = {"sh", "-c", leavesOutsideTheGroup()}})));
    }
    EXPECT_EQ(failures.size(), 1);
    EXPECT_TRUE(alive(lives));
    int status = 0;
    EXPECT_EQ(waitpid(ended, &status, WNOHANG), ended);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 7) << status;
    kill(lives, SIGKILL);
    status = 0;
    EXPECT_EQ(waitpid(lives, &status, 0), lives);
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << status;
}

/// A launch that the launcher refuses before it starts anything, and the failure it reports.
struct RefusalCase {
    const char* name;
    Launch launch;
    std::string failure;
};

std::ostream& operator<<(std::ostream& out, const RefusalCase& c) { return out << c.name; }

class LaunchRefused : public testing::TestWithParam<RefusalCase> {};

TEST_P(LaunchRefused, BeforeAnythingStarts) {
    ProcessOutput result;
    EXPECT_NONFATAL_FAILURE(result = runProcess(GetParam().launch), GetParam().failure);
    EXPECT_EQ(result.exitStatus, -1);
    EXPECT_EQ(result.signal, 0);
}

INSTANTIATE_TEST_SUITE_P(Table, LaunchRefused, testing::Values(
    RefusalCase{"MoreFaultsThanTheFilterHolds",
                Launch{.path = "/bin/true", .args = {"true"},
                       .faults = std::vector<SystemCallFault>(maxFaults + 1, {SYS_getpid, EIO})},
                "'true' (started from '/bin/true') cannot start: it asks for " + std::to_string(maxFaults + 1) +
                    " system-call faults, more than the " + std::to_string(maxFaults) + " that the filter holds"},
    RefusalCase{"FaultsUnderAnEmulator",
                Launch{.path = "/bin/true", .args = {"true"}, .faults = {{SYS_getpid, EIO}}, .emulated = true},
                "'true' (started from '/bin/true') cannot start: the emulator does not let the program install a "
                "system-call filter"}),
    caseName<RefusalCase>);

TEST(ProcessLauncher, BodyThatThrowsEndsOnlyItsChild) {
    // Memory running out in the body: the child ends there, rather than unwinding into its
    // copy of the tests, which would report the test's failure and go on with the suite.
    const ProcessOutput result = runInChild(inThisBuild({}), []() -> int { throw std::bad_alloc(); },
                                            "a child whose body throws");
    EXPECT_EQ(result.signal, SIGABRT);
    EXPECT_EQ(result.exitStatus, -1);
    EXPECT_EQ(result.out, "");
}

TEST(ProcessLauncher, FilterOfTheMostFaultsReachesItsLast) {
    if (const std::optional<std::string> reason = faultsUnavailable()) {
        GTEST_SKIP() << *reason;
    }
    // Faults on descriptors that nothing uses, each as long as a fault can be, then one that
    // the child meets. The child is this program itself, since the filter sees only calls of
    // this build's architecture, which a program of another one started here does not make.
    std::vector<SystemCallFault> faults;
    for (std::size_t i = 1; i < maxFaults; ++i) {
        faults.push_back({SYS_close, EIO, static_cast<int>(100'000 + i)});
    }
    faults.push_back({SYS_write, EIO, STDOUT_FILENO});
    const ProcessOutput result = runInChild(inThisBuild({.faults = faults}), [] {
        constexpr std::string_view line = "a line\n";
        return write(STDOUT_FILENO, line.data(), line.size()) < 0 && errno == EIO ? 0 : 1;
    }, "a child whose writes fail");
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(result.err, "");
    EXPECT_EQ(result.exitStatus, 0);
}

}  // namespace
