// The launcher's public entry: a launch checked and everything its child needs made before
// the fork, then the child set up and the parent collecting what it writes.
#include "tests/support/process_launcher.hpp"

#include "tests/support/child_setup.hpp"
#include "tests/support/descriptor.hpp"
#include "tests/support/fault_filter.hpp"
#include "tests/support/output_collection.hpp"
#include "tests/support/run_processes.hpp"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <linux/filter.h>
#include <linux/prctl.h>
#include <sys/prctl.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <functional>
#include <iostream>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// The environment of this process, handed on to the child. The program declares it itself;
// the C library may declare it too.
extern char** environ;  // NOLINT(readability-redundant-declaration)

namespace {

/// The lowest descriptor that is none of the standard ones.
constexpr int aboveStandard = STDERR_FILENO + 1;

/// Makes a close-on-exec pipe into `read` and `write`, both ends above the standard
/// descriptors, which this process may have closed and a child must not take for its own
/// pipe's; false when that fails.
bool makePipe(Descriptor& read, Descriptor& write) {
    std::array<int, 2> ends{-1, -1};
    if (pipe2(ends.data(), O_CLOEXEC) != 0) {
        return false;
    }
    read.reset(ends[0]);
    write.reset(ends[1]);
    for (Descriptor* end : {&read, &write}) {
        if (end->get() < aboveStandard) {
            const int moved = fcntl(end->get(), F_DUPFD_CLOEXEC, aboveStandard);
            if (moved < 0) {
                return false;
            }
            end->reset(moved);
        }
    }
    return true;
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

/// This process's environment, where `given` gives a variable anew in place of its own.
std::vector<std::string> childEnvironment(const std::vector<std::string>& given) {
    std::vector<std::string> environment = given;
    for (char** entry = environ; *entry != nullptr; ++entry) {
        const std::string_view variable = *entry;
        const std::string_view name = variable.substr(0, variable.find('=') + 1);
        const auto replaced = [name](const std::string& other) { return other.starts_with(name); };
        if (std::none_of(given.begin(), given.end(), replaced)) {
            environment.emplace_back(variable);
        }
    }
    return environment;
}

/// The command as the test's failure messages show it: each argument quoted, and the file
/// started when the first argument does not name it.
std::string describe(const Launch& launch) {
    std::string text;
    for (const std::string& arg : launch.args) {
        text += (text.empty() ? "'" : " '") + arg + "'";
    }
    if (launch.args.empty() || launch.args[0] != launch.path) {
        text += " (started from '" + launch.path + "')";
    }
    return text;
}

/// Why the faults of `launch` cannot be injected, or nothing when they can (or there are none).
std::optional<std::string> faultsRefused(const Launch& launch) {
    if (launch.faults.empty()) {
        return std::nullopt;
    }
    if (launch.faults.size() > maxFaults) {
        return "it asks for " + std::to_string(launch.faults.size()) + " system-call faults, more than the " +
               std::to_string(maxFaults) + " that the filter holds";
    }
    return faultsUnavailable(launch.emulated);
}

/// SIGCHLD's disposition made the default while it lives, and given back after: the
/// children of a process that ignores SIGCHLD (a disposition that survives execve) are reaped
/// by the kernel, and could not be waited for.
class DefaultChildSignal {
public:
    DefaultChildSignal() {
        struct sigaction disposition {};
        disposition.sa_handler = SIG_DFL;
        sigemptyset(&disposition.sa_mask);
        saved = sigaction(SIGCHLD, &disposition, &previous) == 0;
    }
    DefaultChildSignal(const DefaultChildSignal&) = delete;
    DefaultChildSignal& operator=(const DefaultChildSignal&) = delete;
    ~DefaultChildSignal() {
        if (saved) {
            sigaction(SIGCHLD, &previous, nullptr);
        }
    }

    /// False when the disposition could not be changed.
    [[nodiscard]] bool changed() const { return saved; }

private:
    struct sigaction previous {};
    bool saved = false;
};

/// Forks a child set up by `launch` that then calls `start`; collects its output until both
/// pipes end and it has ended, or until the deadline or the bound of its output.
ProcessOutput run(const Launch& launch, const std::function<void()>& start, const std::string& description) {
    // Everything the child needs is made before the fork.
    if (const std::optional<std::string> refusal = faultsRefused(launch)) {
        ADD_FAILURE() << description << " cannot start: " << *refusal;
        return {};
    }
    std::vector<sock_filter> filterCode;
    sock_fprog filter{};
    if (!launch.faults.empty()) {
        filterCode = faultFilter(launch.faults);
        filter.len = static_cast<unsigned short>(filterCode.size());
        filter.filter = filterCode.data();
    }
    Descriptor outRead;
    Descriptor outWrite;
    Descriptor errRead;
    Descriptor errWrite;
    if (!makePipe(outRead, outWrite) || !makePipe(errRead, errWrite)) {
        ADD_FAILURE() << "cannot make a pipe: " << std::strerror(errno);
        return {};
    }
    if (launch.output == Output::pipeFull && !fillPipe(outWrite.get())) {
        ADD_FAILURE() << "cannot fill the pipe: " << std::strerror(errno);
        return {};
    }
    if (launch.output == Output::readerGone) {
        outRead.reset();
    }
    const ChildSetUp setUp{.output = launch.output,
                           .sigpipeIgnored = launch.sigpipeIgnored,
                           .outWrite = outWrite.get(),
                           .errWrite = errWrite.get(),
                           .filter = filter.len == 0 ? nullptr : &filter};

    const DefaultChildSignal childSignal;
    if (!childSignal.changed()) {
        ADD_FAILURE() << "cannot make SIGCHLD's disposition the default: " << std::strerror(errno);
        return {};
    }
    // This process the subreaper of what the child starts, from before the child exists.
    RunProcesses processes;
    const auto parent = getpid();
    const auto started = std::chrono::steady_clock::now();
    const auto pid = fork();
    if (pid == 0) {
        // An end with this process, also when it has ended already: nobody is left to tell.
        if (prctl(PR_SET_PDEATHSIG, SIGKILL, 0, 0, 0) != 0 || getppid() != parent) {
            _exit(cannotStart);
        }
        setUpChild(setUp, start);
    }
    if (pid < 0) {
        ADD_FAILURE() << "fork failed: " << std::strerror(errno);
        return {};
    }
    // Also here, so that the group exists whichever of the two runs first.
    static_cast<void>(setpgid(pid, pid));
    outWrite.reset();
    errWrite.reset();
    // The read end of a full pipe is nobody's output: it is left unread, but open until the
    // child has ended, so that its writes find the pipe full rather than gone.
    Descriptor unread;
    if (launch.output == Output::pipeFull) {
        unread.reset(outRead.release());
    }
    return collectChild(pid, outRead, errRead, processes, started, launch.deadline, description);
}

}  // namespace

std::optional<std::string> faultsUnavailable(bool emulated) {
    if (emulated) {
        return "the emulator does not let the program install a system-call filter";
    }
    if (!auditArchitecture()) {
        return "the system-call filter does not know this architecture";
    }
    return std::nullopt;
}

ProcessOutput runProcess(const Launch& launch) {
    std::string path = launch.path;
    std::vector<std::string> args = launch.args;
    std::vector<char*> argv = pointers(args);
    std::vector<std::string> environment = childEnvironment(launch.environment);
    std::vector<char*> envp = pointers(environment);
    const std::function<void()> start = [&] {
        execve(path.c_str(), argv.data(), envp.data());
        giveUp("cannot start the program\n");
    };
    return run(launch, start, describe(launch));
}

ProcessOutput runInChild(const Launch& launch, const std::function<int()>& body, std::string_view description) {
    std::cout.flush();
    static_cast<void>(std::fflush(nullptr));
    // An exception that leaves `body` ends the child by std::terminate here, rather than
    // unwinding into this copy of the tests, which would go on running them.
    const std::function<void()> start = [&]() noexcept { _exit(body()); };
    return run(launch, start, std::string(description));
}
