// Tests of the process launcher itself: what a child inherits from a runner that blocks,
// ignores and holds open more than it should, and the deadline that ends a hung child.
#include "tests/support/process_launcher.hpp"

#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/syscall.h>
#include <sys/types.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <csignal>
#include <cstddef>
#include <cstdio>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <thread>
#include <vector>

namespace {

/// A runner that leaks what a test runner might: SIGPIPE and SIGUSR1 blocked, SIGPIPE and
/// SIGUSR2 ignored, and descriptors open on and above 9 without close-on-exec.
class LeakyRunner : public testing::Test {
protected:
    void SetUp() override {
        // <csignal> declares sigset_t, for which clang-tidy 19 asks for a private header of the C library.
        sigset_t blocked{};  // NOLINT(misc-include-cleaner)
        sigemptyset(&blocked);
        sigaddset(&blocked, SIGPIPE);
        sigaddset(&blocked, SIGUSR1);
        ASSERT_EQ(pthread_sigmask(SIG_BLOCK, &blocked, &savedMask), 0);
        struct sigaction ignore {};
        ignore.sa_handler = SIG_IGN;
        sigemptyset(&ignore.sa_mask);
        ASSERT_EQ(sigaction(SIGPIPE, &ignore, &savedPipe), 0);
        ASSERT_EQ(sigaction(SIGUSR2, &ignore, &savedUser2), 0);
        const int nothing = open("/dev/null", O_RDONLY);
        ASSERT_GE(nothing, 0);
        held = {nothing, fcntl(nothing, F_DUPFD, 9), fcntl(nothing, F_DUPFD, 250)};
    }

    void TearDown() override {
        for (const int fd : held) {
            if (fd >= 0) {
                close(fd);
            }
        }
        sigaction(SIGUSR2, &savedUser2, nullptr);
        sigaction(SIGPIPE, &savedPipe, nullptr);
        pthread_sigmask(SIG_SETMASK, &savedMask, nullptr);
    }

private:
    sigset_t savedMask{};  // NOLINT(misc-include-cleaner)
    struct sigaction savedPipe {};
    struct sigaction savedUser2 {};
    std::array<int, 3> held{-1, -1, -1};
};

/// A shell that lists its own descriptors. (The shell empties its signal mask when it starts.)
Launch descriptorList() { return Launch{.path = "/bin/sh", .args = {"sh", "-c", "ls /proc/$$/fd"}}; }

/// A program that shows its signal mask and its ignored signals, as /proc shows them: signal
/// n is bit n - 1 of a hexadecimal number.
Launch signalReport() {
    return Launch{.path = "/bin/grep", .args = {"grep", "-E", "^Sig(Blk|Ign):", "/proc/self/status"}};
}

/// What signalReport shows with nothing blocked and `ignored` ignored.
std::string signals(const char* ignored) {
    return std::string("SigBlk:\t0000000000000000\nSigIgn:\t") + ignored + "\n";
}

TEST_F(LeakyRunner, ChildInheritsNoMaskDispositionOrDescriptor) {
    const ProcessOutput descriptors = runProcess(descriptorList());
    EXPECT_EQ(descriptors.out, "0\n1\n2\n");
    EXPECT_EQ(descriptors.err, "");
    EXPECT_EQ(descriptors.exitStatus, 0);

    const ProcessOutput plain = runProcess(signalReport());
    EXPECT_EQ(plain.out, signals("0000000000000000"));
    EXPECT_EQ(plain.exitStatus, 0);
    Launch sigpipeIgnored = signalReport();
    sigpipeIgnored.sigpipeIgnored = true;
    EXPECT_EQ(runProcess(sigpipeIgnored).out, signals("0000000000001000"));
}

TEST_F(LeakyRunner, ChildClosesDescriptorsWithoutCloseRange) {
    if (const std::optional<std::string> reason = faultsUnavailable()) {
        GTEST_SKIP() << *reason;
    }
#if defined(SYS_close_range)
    // As on a kernel older than close_range, where the launcher lists the descriptors.
    Launch launch = descriptorList();
    launch.faults = {{SYS_close_range, ENOSYS}};
    const ProcessOutput result = runProcess(launch);
    EXPECT_EQ(result.out, "0\n1\n2\n");
    EXPECT_EQ(result.err, "");
    EXPECT_EQ(result.exitStatus, 0);
#else
    GTEST_SKIP() << "this system has no close_range, so every run lists the descriptors";
#endif
}

/// Whether a process of the group `group` is still alive (a zombie is not).
bool groupAlive(int group) {
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator("/proc", error)) {
        const std::string name = entry.path().filename().string();
        if (name.find_first_not_of("0123456789") != std::string::npos) {
            continue;
        }
        // "pid (name) state ppid pgrp ...", where the name may hold anything. A process that
        // has gone since the listing has no file left to read.
        std::array<char, 512> stat{};
        const int fd = open((entry.path() / "stat").c_str(), O_RDONLY | O_CLOEXEC);
        const ssize_t count = fd < 0 ? -1 : read(fd, stat.data(), stat.size() - 1);
        if (fd >= 0) {
            close(fd);
        }
        const std::string_view text(stat.data(), count > 0 ? static_cast<std::size_t>(count) : 0);
        const std::size_t fields = text.rfind(") ");
        if (fields == std::string_view::npos) {
            continue;
        }
        char state = '\0';
        int parent = 0;
        int itsGroup = 0;
        if (std::sscanf(stat.data() + fields + 2, "%c %d %d", &state, &parent, &itsGroup) == 3 &&
            itsGroup == group && state != 'Z' && state != 'X') {
            return true;
        }
    }
    return false;
}

TEST(ProcessLauncher, DeadlineKillsTheChildAndWhatItStarted) {
    // The shell's own process group is its process number, which it prints first.
    const Launch hung{.path = "/bin/sh", .args = {"sh", "-c", "echo $$; sleep 600 & wait"},
                      .deadline = std::chrono::seconds(3)};
    ProcessOutput result;
    EXPECT_NONFATAL_FAILURE(result = runProcess(hung),
                            "'sh' '-c' 'echo $$; sleep 600 & wait' (started from '/bin/sh') did not end "
                            "within its deadline of 3000 ms and was killed");
    EXPECT_TRUE(result.timedOut);
    EXPECT_EQ(result.signal, SIGKILL);
    int group = 0;
    const auto [end, error] = std::from_chars(result.out.data(), result.out.data() + result.out.size(), group);
    ASSERT_TRUE(error == std::errc{} && *end == '\n' && group > 0) << result.out;
    // A killed process takes a moment to die.
    const auto limit = std::chrono::steady_clock::now() + defaultDeadline;
    while (groupAlive(group) && std::chrono::steady_clock::now() < limit) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_FALSE(groupAlive(group)) << "a process of group " << group << " outlived the deadline";
}

}  // namespace
