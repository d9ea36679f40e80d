// Starting a child process in a chosen setting under a deadline: pipes, descriptors, signals,
// the system-call filter that injects faults, and the collection of what the child wrote.
#include "tests/support/process_launcher.hpp"

#include "program_under_test.hpp"

#include <gtest/gtest.h>

#include <dirent.h>
#include <fcntl.h>
#include <linux/audit.h>
#include <linux/bpf_common.h>
#include <linux/filter.h>
#include <linux/prctl.h>
#include <linux/seccomp.h>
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
#include <chrono>
#include <csignal>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <functional>
#include <iostream>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

// The environment of this process, handed on to the child. The program declares it itself;
// the C library may declare it too.
extern char** environ;  // NOLINT(readability-redundant-declaration)

const std::chrono::milliseconds defaultDeadline = runDeadline;

namespace {

/// Status of a child that could not be set up or could not start its program.
constexpr int cannotStart = 127;
/// The lowest descriptor that the child does not keep.
constexpr int firstInherited = STDERR_FILENO + 1;
/// How long the launcher waits between looks at a child whose output has ended.
constexpr std::chrono::milliseconds reapInterval{5};

/// A descriptor of this process, closed when it goes.
class Descriptor {
public:
    Descriptor() = default;
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
    ~Descriptor() { reset(); }

    /// The descriptor, -1 when there is none.
    [[nodiscard]] int get() const { return fd; }
    /// Closes the descriptor held, if any, and holds `other` (-1: none) instead.
    void reset(int other = -1) {
        if (fd >= 0) {
            close(fd);
        }
        fd = other;
    }
    /// Gives up the descriptor without closing it, and returns it.
    int release() { return std::exchange(fd, -1); }

private:
    int fd = -1;
};

/// Makes a close-on-exec pipe into `read` and `write`; false when that fails.
bool makePipe(Descriptor& read, Descriptor& write) {
    std::array<int, 2> ends{-1, -1};
    if (pipe2(ends.data(), O_CLOEXEC) != 0) {
        return false;
    }
    read.reset(ends[0]);
    write.reset(ends[1]);
    return true;
}

/// The seccomp audit architecture of this build's target, when the launcher knows it.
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

/// A seccomp filter that makes each of `faults` fail as it says and allows everything else,
/// also every call of another architecture.
std::vector<sock_filter> faultFilter(const std::vector<SystemCallFault>& faults) {
    // The low 32 bits of the first argument, the descriptor.
    constexpr std::uint32_t lowHalf = std::endian::native == std::endian::little ? 0 : 4;
    const auto load = [](std::uint32_t offset) {
        return sock_filter{BPF_LD | BPF_W | BPF_ABS, 0, 0, offset};
    };
    // Jumps over `skip` instructions unless the loaded word equals `value`.
    const auto unlessEqual = [](std::uint32_t value, std::size_t skip) {
        return sock_filter{BPF_JMP | BPF_JEQ | BPF_K, 0, static_cast<std::uint8_t>(skip), value};
    };
    std::vector<sock_filter> rules;
    for (const SystemCallFault& fault : faults) {
        const sock_filter fail{BPF_RET | BPF_K, 0, 0, SECCOMP_RET_ERRNO | static_cast<std::uint32_t>(fault.error)};
        const bool anyCall = fault.descriptor == anyDescriptor;
        rules.push_back(load(offsetof(seccomp_data, nr)));
        rules.push_back(unlessEqual(static_cast<std::uint32_t>(fault.call), anyCall ? 1 : 3));
        if (!anyCall) {
            rules.push_back(load(offsetof(seccomp_data, args) + lowHalf));
            rules.push_back(unlessEqual(static_cast<std::uint32_t>(fault.descriptor), 1));
        }
        rules.push_back(fail);
    }
    std::vector<sock_filter> filter{load(offsetof(seccomp_data, arch)),
                                    unlessEqual(auditArchitecture().value_or(0), rules.size())};
    filter.insert(filter.end(), rules.begin(), rules.end());
    filter.push_back(sock_filter{BPF_RET | BPF_K, 0, 0, SECCOMP_RET_ALLOW});
    return filter;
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

/// In the child: says on standard error why it cannot go on, and ends.
[[noreturn]] void giveUp(std::string_view message) {
    static_cast<void>(!write(STDERR_FILENO, message.data(), message.size()));
    _exit(cannotStart);
}

/// In the child: closes every descriptor from `firstInherited` on by listing them, for
/// kernels and emulators without close_range.
void closeListedDescriptors() {
    const int directory = open("/proc/self/fd", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (directory < 0) {
        giveUp("cannot list the open descriptors\n");
    }
    // Closing while listing may hide an entry from the pass that closes it: the listing is
    // read anew until a pass finds nothing more to close.
    bool closedAny = true;
    while (closedAny) {
        closedAny = false;
        if (lseek(directory, 0, SEEK_SET) != 0) {
            giveUp("cannot list the open descriptors\n");
        }
        alignas(dirent64) std::array<char, 4096> buffer{};
        ssize_t count = 0;
        while ((count = getdents64(directory, buffer.data(), buffer.size())) > 0) {
            for (std::size_t offset = 0; offset < static_cast<std::size_t>(count);) {
                const auto* entry = reinterpret_cast<const dirent64*>(buffer.data() + offset);
                offset += entry->d_reclen;
                int fd = 0;
                const char* digit = entry->d_name;
                for (; *digit >= '0' && *digit <= '9'; ++digit) {
                    fd = fd * 10 + (*digit - '0');
                }
                if (*digit == '\0' && digit != entry->d_name && fd >= firstInherited && fd != directory) {
                    close(fd);
                    closedAny = true;
                }
            }
        }
        if (count < 0) {
            giveUp("cannot list the open descriptors\n");
        }
    }
    close(directory);
}

/// In the child: closes every descriptor from `firstInherited` on.
void closeInheritedDescriptors() {
#if defined(SYS_close_range)
    if (syscall(SYS_close_range, static_cast<unsigned>(firstInherited), ~0U, 0U) == 0) {
        return;
    }
#endif
    closeListedDescriptors();
}

/// In the child: arranges its process group, descriptors, signals and faults as `launch`
/// says, then calls `start`, which must not return. Only async-signal-safe calls, since the
/// parent may have threads.
[[noreturn]] void setUpChild(const Launch& launch, int outWrite, int errWrite, const sock_fprog* filter,
                             const std::function<void()>& start) {
    if (dup2(errWrite, STDERR_FILENO) < 0) {
        _exit(cannotStart);
    }
    // A group of its own, which the deadline kills as a whole.
    if (setpgid(0, 0) != 0) {
        giveUp("cannot make a process group of its own\n");
    }
    const int nothing = open("/dev/null", O_RDONLY);
    if (nothing < 0 || dup2(nothing, STDIN_FILENO) < 0) {
        giveUp("cannot open /dev/null\n");
    }
    switch (launch.output) {
    case Output::captured:
    case Output::readerGone:
    case Output::pipeFull:
        if (dup2(outWrite, STDOUT_FILENO) < 0) {
            giveUp("cannot redirect standard output\n");
        }
        break;
    case Output::deviceFull: {
        const int device = open("/dev/full", O_WRONLY);
        if (device < 0 || dup2(device, STDOUT_FILENO) < 0) {
            giveUp("cannot open /dev/full\n");
        }
        break;
    }
    case Output::closed:
        close(STDOUT_FILENO);
        break;
    }

    // Signals: ignored ones are inherited across execve, and so is the mask. The C library
    // refuses the signals it keeps for itself, which nobody can have ignored.
    struct sigaction disposition {};
    sigemptyset(&disposition.sa_mask);
    for (int signal = 1; signal <= SIGRTMAX; ++signal) {
        disposition.sa_handler = signal == SIGPIPE && launch.sigpipeIgnored ? SIG_IGN : SIG_DFL;
        if (sigaction(signal, &disposition, nullptr) != 0 && errno != EINVAL) {
            giveUp("cannot reset the signal dispositions\n");
        }
    }
    if (sigprocmask(SIG_SETMASK, &disposition.sa_mask, nullptr) != 0) {
        giveUp("cannot empty the signal mask\n");
    }

    if (filter != nullptr && (prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0 ||
                              prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, filter) != 0)) {
        giveUp("cannot install the system-call filter\n");
    }
    closeInheritedDescriptors();
    start();
    _exit(cannotStart);
}

/// Reads what is there on those of `readers` that `fds` says are ready into the matching
/// sink, and closes a reader at its end or on an error.
void readReady(const std::array<pollfd, 2>& fds, const std::array<Descriptor*, 2>& readers,
               const std::array<std::string*, 2>& sinks) {
    for (std::size_t i = 0; i < fds.size(); ++i) {
        if (fds[i].fd < 0 || fds[i].revents == 0) {
            continue;
        }
        std::array<char, 4096> buffer{};
        const ssize_t count = read(fds[i].fd, buffer.data(), buffer.size());
        if (count > 0) {
            sinks[i]->append(buffer.data(), static_cast<std::size_t>(count));
        } else if (count == 0 || errno != EINTR) {
            readers[i]->reset();
        }
    }
}

/// Records how the child ended from its wait status.
void record(int status, ProcessOutput& result) {
    if (WIFEXITED(status)) {
        result.exitStatus = WEXITSTATUS(status);
    } else if (WIFSIGNALED(status)) {
        result.signal = WTERMSIG(status);
    }
}

/// Forks a child set up by `launch` that then calls `start`; collects its output until both
/// pipes end and it has ended, or until the deadline, when it kills the child's group.
ProcessOutput run(const Launch& launch, const std::function<void()>& start, const std::string& description) {
    ProcessOutput result;
    // Everything the child needs is made before the fork.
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
        ADD_FAILURE() << "pipe2 failed: " << std::strerror(errno);
        return result;
    }
    if (launch.output == Output::pipeFull && !fillPipe(outWrite.get())) {
        ADD_FAILURE() << "cannot fill the pipe: " << std::strerror(errno);
        return result;
    }
    if (launch.output == Output::readerGone) {
        outRead.reset();
    }

    const auto parent = getpid();
    const auto deadline = std::chrono::steady_clock::now() + launch.deadline;
    const auto pid = fork();
    if (pid == 0) {
        // An end with this process, also when it has ended already: nobody is left to tell.
        if (prctl(PR_SET_PDEATHSIG, SIGKILL, 0, 0, 0) != 0 || getppid() != parent) {
            _exit(cannotStart);
        }
        setUpChild(launch, outWrite.get(), errWrite.get(), filter.len == 0 ? nullptr : &filter, start);
    }
    if (pid < 0) {
        ADD_FAILURE() << "fork failed: " << std::strerror(errno);
        return result;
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

    const std::array<Descriptor*, 2> readers{&outRead, &errRead};
    const auto isOpen = [](const Descriptor* reader) { return reader->get() >= 0; };
    int status = 0;
    bool ended = false;
    std::string failure;
    while (!ended && failure.empty()) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) {
            result.timedOut = true;
            failure = description + " did not end within its deadline of " + std::to_string(launch.deadline.count()) +
                      " ms and was killed";
        } else if (std::any_of(readers.begin(), readers.end(), isOpen)) {
            std::array<pollfd, 2> fds{{{outRead.get(), POLLIN, 0}, {errRead.get(), POLLIN, 0}}};
            const int ready = poll(fds.data(), fds.size(), static_cast<int>(left.count()));
            if (ready > 0) {
                readReady(fds, readers, {&result.out, &result.err});
            } else if (ready < 0 && errno != EINTR) {
                failure = std::string("poll failed: ") + std::strerror(errno);
            }
        } else {
            const auto waited = waitpid(pid, &status, WNOHANG);
            if (waited == pid) {
                ended = true;
            } else if (waited < 0 && errno != EINTR) {
                failure = std::string("waitpid failed: ") + std::strerror(errno);
            } else {
                poll(nullptr, 0, static_cast<int>(std::min(left, reapInterval).count()));
            }
        }
    }
    outRead.reset();
    errRead.reset();
    if (!ended) {
        // The whole group: the child and whatever it started.
        if (kill(-pid, SIGKILL) != 0) {
            kill(pid, SIGKILL);
        }
        while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
        ADD_FAILURE() << failure;
    }
    record(status, result);
    return result;
}

}  // namespace

std::optional<std::string> faultsUnavailable() {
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
    const std::function<void()> start = [&] { _exit(body()); };
    return run(launch, start, std::string(description));
}
