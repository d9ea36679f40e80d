// The child's set-up between fork and exec, in async-signal-safe calls only: its process
// group, standard descriptors, signals, system-call filter and inherited descriptors.
#include "tests/support/child_setup.hpp"

#include "tests/support/kernel_signals.hpp"
#include "tests/support/process_launcher.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <linux/prctl.h>
#include <linux/seccomp.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/types.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <csignal>
#include <cstddef>
#include <cstdio>
#include <functional>
#include <string_view>

namespace {

/// The lowest descriptor that the child does not keep.
constexpr int firstInherited = STDERR_FILENO + 1;
/// The most decimal digits of a descriptor.
constexpr std::size_t descriptorDigits = 10;
/// A signal's default disposition, as the kernel takes it.
constexpr KernelDisposition defaultDisposition{};

/// Makes `target` a copy of `source` that stays open across execve; `source` may be `target`
/// itself, when it was opened on a descriptor that this process had closed.
bool place(int source, int target) {
    if (source == target) {
        return fcntl(target, F_SETFD, 0) == 0;
    }
    return dup2(source, target) == target;
}

/// Opens `device` with `flags` and makes it descriptor `target`, or gives up saying `failure`.
void placeDevice(const char* device, int flags, int target, std::string_view failure) {
    const int fd = open(device, flags);
    if (fd < 0 || !place(fd, target)) {
        giveUp(failure);
    }
}

/// Says on standard error that descriptor `fd` could not be closed, and ends.
[[noreturn]] void giveUpOn(int fd) {
    constexpr std::string_view message = "cannot close inherited descriptor ";
    std::array<char, message.size() + descriptorDigits + 1> text{};
    std::size_t length = message.copy(text.data(), message.size());
    std::array<char, descriptorDigits> digits{};
    std::size_t count = 0;
    for (auto value = static_cast<unsigned>(fd); count == 0 || value != 0; value /= 10) {
        digits[count++] = static_cast<char>('0' + value % 10);
    }
    while (count > 0) {
        text[length++] = digits[--count];
    }
    text[length++] = '\n';
    giveUp(std::string_view(text.data(), length));
}

/// The descriptor that the name of an entry of /proc/self/fd gives, -1 for another name.
int descriptorNamed(const char* name) {
    int fd = 0;
    const char* digit = name;
    for (; *digit >= '0' && *digit <= '9'; ++digit) {
        fd = fd * 10 + (*digit - '0');
    }
    return *digit == '\0' && digit != name ? fd : -1;
}

/// Closes every descriptor from `firstInherited` on by listing them, for kernels and
/// emulators without close_range; gives up on one that stays open when it is closed. One
/// pass sees them all: the kernel lists /proc/self/fd by descriptor number, reading on from
/// the number after the last one read, so closing those already read hides none that come
/// later, and the child opens none while it reads.
void closeListedDescriptors() {
    const int directory = open("/proc/self/fd", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (directory < 0) {
        giveUp("cannot list the open descriptors\n");
    }
    alignas(dirent64) std::array<char, 4096> buffer{};
    ssize_t count = 0;
    while ((count = getdents64(directory, buffer.data(), buffer.size())) > 0) {
        for (std::size_t offset = 0; offset < static_cast<std::size_t>(count);) {
            const auto* entry = reinterpret_cast<const dirent64*>(buffer.data() + offset);
            offset += entry->d_reclen;
            const int fd = descriptorNamed(entry->d_name);
            if (fd < firstInherited || fd == directory) {
                continue;
            }
            // Linux releases a descriptor even when its close reports an error.
            static_cast<void>(close(fd));
            if (fcntl(fd, F_GETFD) >= 0 || errno != EBADF) {
                giveUpOn(fd);
            }
        }
    }
    if (count < 0) {
        giveUp("cannot list the open descriptors\n");
    }
    close(directory);
}

/// Closes every descriptor from `firstInherited` on.
void closeInheritedDescriptors() {
#if defined(SYS_close_range)
    if (syscall(SYS_close_range, static_cast<unsigned>(firstInherited), ~0U, 0U) == 0) {
        return;
    }
#endif
    closeListedDescriptors();
}

/// Makes the child's standard error, input and output what `setUp` says. A device opened on
/// a standard descriptor that this process had closed is replaced in its turn: each of the
/// three is made anew, the error first, so that the others' failures reach the pipe.
void placeStandardDescriptors(const ChildSetUp& setUp) {
    if (!place(setUp.errWrite, STDERR_FILENO)) {
        _exit(cannotStart);
    }
    placeDevice("/dev/null", O_RDONLY, STDIN_FILENO, "cannot open /dev/null\n");
    switch (setUp.output) {
    case Output::captured:
    case Output::readerGone:
    case Output::pipeFull:
        if (!place(setUp.outWrite, STDOUT_FILENO)) {
            giveUp("cannot redirect standard output\n");
        }
        break;
    case Output::deviceFull:
        placeDevice("/dev/full", O_WRONLY, STDOUT_FILENO, "cannot open /dev/full\n");
        break;
    case Output::closed:
        close(STDOUT_FILENO);
        break;
    }
}

/// Resets every signal's disposition up to SIGRTMAX, SIGPIPE's to ignored when asked, and
/// empties the mask: ignored signals are inherited across execve, and so is the mask. The
/// signals that the C library keeps for itself, which it refuses to set, are set through the
/// kernel when they are ignored (GNU make starts its commands so); a handler of the C
/// library's own is left to it, and execve makes it the default.
void resetSignals(bool sigpipeIgnored) {
    struct sigaction disposition {};
    sigemptyset(&disposition.sa_mask);
    for (int signal = 1; signal <= SIGRTMAX; ++signal) {
        disposition.sa_handler = signal == SIGPIPE && sigpipeIgnored ? SIG_IGN : SIG_DFL;
        if (sigaction(signal, &disposition, nullptr) == 0) {
            continue;
        }
        // SIGKILL and SIGSTOP, which cannot be ignored, are refused by the kernel too; so are
        // the reserved ones by an emulator that keeps them for itself.
        KernelDisposition current{};
        if (errno != EINVAL || (kernelSignalAction(signal, nullptr, &current) && current.handler == SIG_IGN &&
                                !kernelSignalAction(signal, &defaultDisposition, nullptr))) {
            giveUp("cannot reset the signal dispositions\n");
        }
    }
    if (sigprocmask(SIG_SETMASK, &disposition.sa_mask, nullptr) != 0) {
        giveUp("cannot empty the signal mask\n");
    }
}

}  // namespace

void giveUp(std::string_view message) {
    static_cast<void>(!write(STDERR_FILENO, message.data(), message.size()));
    _exit(cannotStart);
}

void setUpChild(const ChildSetUp& setUp, const std::function<void()>& start) {
    placeStandardDescriptors(setUp);
    // A group of its own, which the launcher kills as a whole.
    if (setpgid(0, 0) != 0) {
        giveUp("cannot make a process group of its own\n");
    }
    resetSignals(setUp.sigpipeIgnored);
    if (setUp.filter != nullptr && (prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0 ||
                                    prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, setUp.filter) != 0)) {
        giveUp("cannot install the system-call filter\n");
    }
    closeInheritedDescriptors();
    start();
    _exit(cannotStart);
}
