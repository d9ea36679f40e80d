// The processes of one run besides its child: found through /proc, this process their child
// subreaper while the run lasts, and killed and reaped with the child when the run ends.
#include "tests/support/run_processes.hpp"

#include "tests/support/process_launcher.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <linux/prctl.h>
#include <sys/prctl.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <csignal>
#include <cstddef>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

namespace {

/// The most bytes read of a process's /proc/<pid>/stat: its fields up to its process group
/// come well within them, the name in parentheses being at most 64 bytes.
constexpr std::size_t statSize = 512;
/// The most bytes of a process's command line that are read to name it.
constexpr std::size_t commandLineSize = 4096;

/// A process as /proc/<pid>/stat shows it.
struct ProcessEntry {
    int pid = 0;
    char state = '?';
    int parent = 0;
    int group = 0;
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
    // The run's processes from one look at them all: the child's group and the children that
    // this process took in, then everything that descends from one of the run's.
    const std::vector<ProcessEntry> processes = listProcesses();
    std::vector<int> run{child};
    for (const ProcessEntry& process : processes) {
        if (process.pid != child &&
            (process.group == child || (process.parent == self && !contains(before, process.pid)))) {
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
    for (const ProcessEntry& process : processes) {
        if (process.pid != child && contains(run, process.pid) && alive(process.state)) {
            noted.push_back(process.pid);
            end.leftovers.push_back(describeProcess(process.pid));
        }
    }
    // Only the child and its group, whose number the unreaped child keeps: the others are
    // killed as they become this process's children, when nobody else can reap them and
    // their numbers cannot pass to another process first.
    ::kill(child, SIGKILL);
    ::kill(-child, SIGKILL);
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
