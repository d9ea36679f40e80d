// Starting a program, or a function of the tests, as a child process whose descriptors,
// signals, environment and failing system calls are chosen, and which ends by a deadline.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

/// Where the child's standard output goes. Its standard input is always /dev/null, its
/// standard error a pipe that the launcher reads.
enum class Output : std::uint8_t {
    captured,     ///< a pipe that the launcher reads
    deviceFull,   ///< /dev/full: every write fails with "No space left on device"
    closed,       ///< descriptor 1 is closed
    readerGone,   ///< a pipe whose read end was closed before the child started
    pipeFull,     ///< a non-blocking pipe already full, which nobody reads
};

/// The descriptor of a SystemCallFault that matches every call, whatever its first argument.
inline constexpr int anyDescriptor = -1;

/// A system call that fails in the child: `call` is its number (`SYS_write`), `error` the
/// errno it fails with, and `descriptor` the value of its first argument on which it fails
/// (`anyDescriptor`: on every call).
struct SystemCallFault {
    long call = 0;
    int error = 0;
    int descriptor = anyDescriptor;
};

/// The most SystemCallFaults that one launch may ask for: the most that the kernel's limit on
/// the length of a system-call filter leaves room for. A launch with more fails the test.
inline constexpr std::size_t maxFaults = 818;

/// The most bytes of each of the child's streams that the launcher keeps. A child that writes
/// more to one of them has its process group killed, and the test fails naming this bound.
inline constexpr std::size_t captureLimit = std::size_t{4} << 20U;

/// How long a run may take unless its launch says otherwise: ample for a run of the tests'
/// children natively and without sanitizers. inThisBuild (build_launch.hpp) gives the
/// deadline of this build, longer where it runs slower.
inline constexpr std::chrono::milliseconds defaultDeadline{10'000};

/// How the child starts. Whatever the launching process holds, the child starts with an
/// empty signal mask, every signal's disposition the default (SIGPIPE ignored when
/// `sigpipeIgnored`; under an emulator, the signals that it keeps for itself, and that it gives
/// the program no means to set, aside: qemu-user keeps the first of those that this machine's
/// C library keeps), no descriptor above 2 and this process's environment, where each
/// `NAME=value` of `environment` replaces the variable of that name or is added. That holds
/// also when this process has any of its descriptors 0, 1 and 2 closed.
// g++ asks for an initializer of every member that an aggregate initialization omits.
struct Launch {
    /// The file that execve starts; unused by runInChild.
    std::string path{};  // NOLINT(readability-redundant-member-init)
    /// The whole argument vector, the name it is invoked under first; may be empty.
    std::vector<std::string> args{};  // NOLINT(readability-redundant-member-init)
    Output output = Output::captured;
    bool sigpipeIgnored = false;
    /// System calls that fail from before the child closes the descriptors it inherited: at
    /// most `maxFaults`, and only where faultsUnavailable(emulated) says nothing; otherwise
    /// the test fails and nothing starts.
    std::vector<SystemCallFault> faults{};   // NOLINT(readability-redundant-member-init)
    std::vector<std::string> environment{};  // NOLINT(readability-redundant-member-init)
    /// From the fork to the end of the child's output and of the child itself. When it
    /// passes, the child and every other process of the run are killed with SIGKILL and
    /// reaped, and the test fails with a message that names the command.
    std::chrono::milliseconds deadline = defaultDeadline;
    /// True when this process, and so the child until it starts its program, runs under an
    /// emulator, which cannot install the system-call filter that injects faults.
    bool emulated = false;
};

/// What the child wrote and how it ended.
struct ProcessOutput {
    std::string out;      ///< its standard output, when captured; at most captureLimit bytes
    std::string err;      ///< its standard error; at most captureLimit bytes
    int exitStatus = -1;  ///< -1 when it did not exit normally
    int signal = 0;       ///< the signal that ended it, 0 when none did
    bool timedOut = false;  ///< killed at its deadline
};

/// Why SystemCallFaults cannot be injected into a child here, or nothing when they can. A
/// child of a process run by an emulator (`emulated`) cannot install the filter that
/// injects them.
[[nodiscard]] std::optional<std::string> faultsUnavailable(bool emulated);

/// Why the processes of a run that leave the child's process group and outlive their parent
/// cannot be found here, or nothing when they can: this process is their child subreaper
/// while a run lasts, which an emulator may refuse (qemu-user 7 does). Where it cannot be,
/// such a process is not the run's any more, and lives on.
[[nodiscard]] std::optional<std::string> subreaperUnavailable();

/// Starts `launch.path` with `launch.args` in a child set up as `launch` says, and collects
/// what it wrote and how it ended. Every failure to set it up fails the test; so do the
/// deadline passing and a stream longer than captureLimit. However the run ends, the child,
/// its process group and every other process of the run are killed with SIGKILL and reaped;
/// a process of the run found alive once the child and its output have ended fails the test
/// too, named by its number and command line. The run's processes are the child, its group,
/// their descendants, and the processes that become children of this one while the run
/// lasts (this process their subreaper, where it can be: subreaperUnavailable), other than
/// those it had before; no other thread of this process may start one meanwhile, and no
/// other process is ever signalled or reaped. Each is stopped as it is found, and killed
/// through a descriptor of it (pidfd) taken then, so that a signal never reaches a process
/// that took its number after it, and has ended when the run returns, whoever reaps it;
/// where none can be taken, one that is neither of the child's group nor a child of this
/// process is named in the failure as not killed, and so is one that does not end. SIGCHLD's
/// disposition is the default for the run, and the caller's again after it; so is this
/// process's subreaper setting.
[[nodiscard]] ProcessOutput runProcess(const Launch& launch);

/// Runs `body` in a forked child set up as `launch` says (its path, arguments and environment
/// aside: the child is a copy of this process), which then ends with the status that `body`
/// returns, without running exit handlers or destructors of static objects; an exception
/// that leaves `body` ends the child with std::terminate (SIGABRT).
/// `description` names the run in failures. This process's standard streams are flushed
/// before the fork, so that none of their pending output reaches the child's.
[[nodiscard]] ProcessOutput runInChild(const Launch& launch, const std::function<int()>& body,
                                       std::string_view description);
