// The processes of one run besides its child: found through /proc, this process their child
// subreaper while the run lasts, and killed and reaped with the child when the run ends.
#include "tests/support/run_processes.hpp"

#include "tests/support/process_launcher.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <linux/prctl.h>
#include <poll.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <csignal>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

namespace {

/// The most bytes read of a process's /proc/<pid>/stat: its fields up to its start time come
/// well within them, the name in parentheses being at most 64 bytes.
constexpr std::size_t statSize = 1024;
/// The fields of /proc/<pid>/stat after the process group (the 5th) and before the start
/// time (the 22nd): the spaces skipped from the one after the group to the one before it.
constexpr int fieldsToStart = 16;
/// The most looks for processes of the run that the stopped ones started meanwhile.
constexpr int stopRounds = 100;
/// The most bytes of a process's command line that are read to name it.
constexpr std::size_t commandLineSize = 4096;
/// How long the processes killed through their descriptors have, all together, to end: a
/// process that SIGKILL reaches ends as soon as it runs, unless a call that no signal breaks
/// holds it.
constexpr std::chrono::seconds endWait{30};

/// A process as /proc/<pid>/stat shows it.
struct ProcessEntry {
    int pid = 0;
    char state = '?';
    int parent = 0;
    int group = 0;
    /// When it started, in clock ticks since the boot: with its number, which process it is.
    unsigned long long start = 0;
};

/// What the file `path` holds, up to `size` bytes; empty when it cannot be read.
std::string readFile(const std::string& path, std::size_t size) {
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        return {};
    }
    std::string text(size, '\0');
    std::size_t length = 0;
    ssize_t count = 0;
    while (length < size && (count = read(fd, text.data() + length, size - length)) > 0) {
        length += static_cast<std::size_t>(count);
    }
    close(fd);
    text.resize(length);
    return text;
}

/// Process `pid` as its /proc/<pid>/stat shows it, "pid (name) state ppid pgrp ...", where
/// the name may hold anything; nothing when it is gone.
std::optional<ProcessEntry> entryOf(int pid) {
    const std::string stat = readFile("/proc/" + std::to_string(pid) + "/stat", statSize);
    const std::size_t fields = stat.rfind(") ");
    if (fields == std::string::npos || fields + 4 >= stat.size()) {
        return std::nullopt;
    }
    ProcessEntry entry{.pid = pid, .state = stat[fields + 2]};
    const char* const end = stat.data() + stat.size();
    const auto [afterParent, parentError] = std::from_chars(stat.data() + fields + 4, end, entry.parent);
    if (parentError != std::errc{} || afterParent == end) {
        return std::nullopt;
    }
    const auto [afterGroup, groupError] = std::from_chars(afterParent + 1, end, entry.group);
    if (groupError != std::errc{}) {
        return std::nullopt;
    }
    const char* field = afterGroup;
    for (int skipped = 0; skipped < fieldsToStart && field != end; ++skipped) {
        field = std::find(field + 1, end, ' ');
    }
    if (field == end || std::from_chars(field + 1, end, entry.start).ec != std::errc{}) {
        return std::nullopt;
    }
    return entry;
}

/// Every process that /proc shows now.
std::vector<ProcessEntry> listProcesses() {
    std::vector<ProcessEntry> processes;
    DIR* const directory = opendir("/proc");
    if (directory == nullptr) {
        return processes;
    }
    while (const dirent* const entry = readdir(directory)) {
        int pid = 0;
        const std::string_view name = entry->d_name;
        const auto [end, error] = std::from_chars(name.data(), name.data() + name.size(), pid);
        if (error == std::errc{} && end == name.data() + name.size()) {
            if (const std::optional<ProcessEntry> process = entryOf(pid)) {
                processes.push_back(*process);
            }
        }
    }
    closedir(directory);
    return processes;
}

/// Whether a process in `state` is alive: a zombie is not, nor one that is going.
bool alive(char state) { return state != 'Z' && state != 'X' && state != 'x'; }

bool contains(const std::vector<int>& pids, int pid) { return std::find(pids.begin(), pids.end(), pid) != pids.end(); }

/// Process `pid` as a failure names it: its number, and its command line with each argument
/// quoted (its name in brackets when it shows none).
std::string describeProcess(int pid) {
    const std::string line = readFile("/proc/" + std::to_string(pid) + "/cmdline", commandLineSize);
    std::string command;
    for (std::size_t start = 0; start < line.size();) {
        const std::size_t stop = std::min(line.find('\0', start), line.size());
        command += (command.empty() ? "'" : " '") + line.substr(start, stop - start) + "'";
        start = stop + 1;
    }
    if (command.empty()) {
        const std::string stat = readFile("/proc/" + std::to_string(pid) + "/stat", statSize);
        const std::size_t nameStart = stat.find('(');
        const std::size_t nameEnd = stat.rfind(')');
        command = nameStart < nameEnd && nameEnd != std::string::npos
                      ? "[" + stat.substr(nameStart + 1, nameEnd - nameStart - 1) + "]"
                      : "?";
    }
    return std::to_string(pid) + " (" + command + ")";
}

/// A process of the run found alive, held to be killed.
struct Held {
    int pid = 0;
    /// Its number and command line.
    std::string name{};  // NOLINT(readability-redundant-member-init)
    /// A descriptor of the process itself (pidfd), -1 when none could be taken.
    int descriptor = -1;
    /// Why no descriptor could be taken.
    std::string refusal{};  // NOLINT(readability-redundant-member-init)
    /// It ended once it was found: its number may be another's now.
    bool gone = false;
    /// Without a descriptor: one of the child's group, or a child of this process.
    bool group = false;
    bool ownChild = false;
    /// SIGKILL was sent to it.
    bool killed = false;
};

/// `process`, a process of the run of `child` that this process `self` found, held: a
/// descriptor of it taken, so that a signal reaches it and no process that takes its number
/// after it.
Held hold(const ProcessEntry& process, int child, int self) {
    Held result{.pid = process.pid, .name = describeProcess(process.pid)};
    // Its start time read again once the descriptor is taken: the same, it is the process that
    // was found, not one that took its number after it ended.
#if defined(SYS_pidfd_open) && defined(SYS_pidfd_send_signal)
    const long descriptor = syscall(SYS_pidfd_open, process.pid, 0);
#else
    errno = ENOSYS;
    const long descriptor = -1;
#endif
    if (descriptor >= 0) {
        const std::optional<ProcessEntry> again = entryOf(process.pid);
        result.descriptor = static_cast<int>(descriptor);
        result.gone = !again || again->start != process.start;
        return result;
    }
    result.refusal = std::string("cannot take a descriptor of it: ") + std::strerror(errno);
    // Without one, a process that cannot have passed to another is signalled by its number:
    // one of the child's group, or a child of this process, which only this one reaps.
    result.group = process.group == child;
    result.ownChild = process.parent == self;
    return result;
}

/// Sends signal `number` to `process`; false when it has no means to.
bool send(const Held& process, int number) {
    if (process.gone) {
        return true;
    }
#if defined(SYS_pidfd_send_signal)
    if (process.descriptor >= 0) {
        return syscall(SYS_pidfd_send_signal, process.descriptor, number, nullptr, 0) == 0 || errno == ESRCH;
    }
#endif
    if (process.ownChild) {
        return ::kill(process.pid, number) == 0;
    }
    // The group is signalled as a whole.
    return process.group;
}

}  // namespace

std::optional<std::string> subreaperUnavailable() {
    int setting = 0;
    if (prctl(PR_GET_CHILD_SUBREAPER, &setting, 0, 0, 0) != 0) {
        return std::string("this process cannot be a child subreaper here: ") + std::strerror(errno);
    }
    return std::nullopt;
}

RunProcesses::RunProcesses() : self(getpid()) {
    for (const ProcessEntry& process : listProcesses()) {
        if (process.parent == self) {
            before.push_back(process.pid);
        }
    }
    int setting = 0;
    if (prctl(PR_GET_CHILD_SUBREAPER, &setting, 0, 0, 0) == 0 &&
        (setting != 0 || prctl(PR_SET_CHILD_SUBREAPER, 1, 0, 0, 0) == 0)) {
        subreaperBefore = setting;
    }
}

RunProcesses::~RunProcesses() {
    if (subreaperBefore == 0) {
        prctl(PR_SET_CHILD_SUBREAPER, 0, 0, 0, 0);
    }
}

void RunProcesses::kill(int child) {
    // Each process of the run is stopped as it is found, so that it starts no other, and the
    // run is looked at again until a look finds none that is not stopped yet; then all are
    // killed. The run's processes: the child, its group and the children that this process
    // took in, then everything that descends from one of the run's.
    std::vector<Held> held;
    for (int round = 0; round < stopRounds; ++round) {
        ::kill(child, SIGSTOP);
        ::kill(-child, SIGSTOP);
        const std::vector<ProcessEntry> processes = listProcesses();
        std::vector<int> run{child};
        for (const ProcessEntry& process : processes) {
            if (process.pid != child && (process.group == child || contains(noted, process.pid) ||
                                         (process.parent == self && !contains(before, process.pid)))) {
                run.push_back(process.pid);
            }
        }
        for (std::size_t i = 0; i < run.size(); ++i) {
            for (const ProcessEntry& process : processes) {
                if (process.parent == run[i] && !contains(run, process.pid)) {
                    run.push_back(process.pid);
                }
            }
        }
        bool found = false;
        for (const ProcessEntry& process : processes) {
            if (process.pid != child && contains(run, process.pid) && alive(process.state) &&
                !contains(noted, process.pid)) {
                found = true;
                noted.push_back(process.pid);
                held.push_back(hold(process, child, self));
                send(held.back(), SIGSTOP);
            }
        }
        if (!found) {
            break;
        }
    }
    // The child and its group by number, which the unreaped child keeps; the others by the
    // descriptors taken when they were found, which no other process can come to have.
    ::kill(child, SIGKILL);
    ::kill(-child, SIGKILL);
    for (Held& process : held) {
        process.killed = send(process, SIGKILL);
    }
    // Each killed through its descriptor is waited for until it has ended, which its
    // descriptor then tells: the others pass to this process to be reaped, or end with the
    // child's group. A process that has ended may wait to be reaped by its parent or by init,
    // but it runs no more.
    const auto limit = std::chrono::steady_clock::now() + endWait;
    for (const Held& process : held) {
        bool ended = true;
        if (process.descriptor >= 0 && process.killed && !process.gone) {
            pollfd descriptor{process.descriptor, POLLIN, 0};
            int ready = 0;
            do {
                const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                    limit - std::chrono::steady_clock::now());
                ready = poll(&descriptor, 1, static_cast<int>(std::max<std::int64_t>(left.count(), 0)));
            } while (ready < 0 && errno == EINTR);
            ended = ready > 0;
        }
        if (!process.killed) {
            end.escaped.push_back(process.name + ", which could not be killed: " + process.refusal);
        } else if (!ended) {
            end.escaped.push_back(process.name + ", which did not end within " + std::to_string(endWait.count()) +
                                  " s of being killed");
        } else {
            end.leftovers.push_back(process.name);
        }
        if (process.descriptor >= 0) {
            close(process.descriptor);
        }
    }
}

RunEnd RunProcesses::reap(int child) {
    int status = 0;
    int reaped = -1;
    while ((reaped = waitpid(child, &status, 0)) < 0 && errno == EINTR) {
    }
    if (reaped == child) {
        end.status = status;
        end.reaped = true;
    } else {
        end.failure = std::string("waitpid failed: ") + std::strerror(errno);
    }
    // A process ends only once its children have passed to this one: each round reaps those
    // whose parents the last one reaped, until a round finds none.
    for (;;) {
        std::vector<int> orphans;
        for (const ProcessEntry& process : listProcesses()) {
            if (process.parent == self && process.pid != child && !contains(before, process.pid)) {
                if (alive(process.state) && !contains(noted, process.pid)) {
                    noted.push_back(process.pid);
                    end.leftovers.push_back(describeProcess(process.pid));
                }
                orphans.push_back(process.pid);
            }
        }
        if (orphans.empty()) {
            break;
        }
        for (const int orphan : orphans) {
            ::kill(orphan, SIGKILL);
            int orphanReaped = -1;
            while ((orphanReaped = waitpid(orphan, nullptr, __WALL)) < 0 && errno == EINTR) {
            }
            // One that cannot be reaped is looked for no more, and fails the run.
            if (orphanReaped != orphan) {
                before.push_back(orphan);
                end.failure += std::string(end.failure.empty() ? "" : "; ") + "cannot reap process " +
                               std::to_string(orphan) + ": " + std::strerror(errno);
            }
        }
    }
    return end;
}
