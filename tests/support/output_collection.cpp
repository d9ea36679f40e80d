// The parent's side of a run: what the child writes collected, bounded and under a deadline,
// then the child and every other process of the run that is left killed and reaped.
#include "tests/support/output_collection.hpp"

#include "tests/support/descriptor.hpp"
#include "tests/support/process_launcher.hpp"
#include "tests/support/run_processes.hpp"

#include <gtest/gtest.h>

#include <poll.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstddef>
#include <cstring>
#include <string>
#include <vector>

namespace {

/// How long the launcher waits between looks at a child whose output has ended.
constexpr std::chrono::milliseconds reapInterval{5};
/// The most bytes read from a pipe at once: what a pipe holds by default.
constexpr std::size_t readSize = 65536;

/// One of the child's streams as the parent reads it.
struct Stream {
    Descriptor* reader;
    std::string* sink;
    const char* name;
};

/// Reads what is there on `stream` into its sink through `buffer`, up to captureLimit bytes in
/// all, and closes its reader at its end or on an error. Returns false when the stream went
/// beyond the bound.
bool readInto(const Stream& stream, std::vector<char>& buffer) {
    const ssize_t count = read(stream.reader->get(), buffer.data(), buffer.size());
    if (count < 0) {
        if (errno != EINTR) {
            stream.reader->reset();
        }
        return true;
    }
    if (count == 0) {
        stream.reader->reset();
        return true;
    }
    const std::size_t room = captureLimit - stream.sink->size();
    const std::size_t kept = std::min(room, static_cast<std::size_t>(count));
    stream.sink->append(buffer.data(), kept);
    return kept == static_cast<std::size_t>(count);
}

/// Records how the child ended from its wait status.
void record(int status, ProcessOutput& result) {
    if (WIFEXITED(status)) {
        result.exitStatus = WEXITSTATUS(status);
    } else if (WIFSIGNALED(status)) {
        result.signal = WTERMSIG(status);
    }
}

}  // namespace

ProcessOutput collectChild(int pid, Descriptor& outRead, Descriptor& errRead, RunProcesses& processes,
                           std::chrono::steady_clock::time_point started, std::chrono::milliseconds deadline,
                           const std::string& description) {
    ProcessOutput result;
    const std::array<Stream, 2> streams{{{&outRead, &result.out, "standard output"},
                                         {&errRead, &result.err, "standard error"}}};
    const auto isOpen = [](const Stream& stream) { return stream.reader->get() >= 0; };
    std::vector<char> buffer(readSize);
    bool exited = false;
    std::string failure;
    while (!exited && failure.empty()) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(started + deadline -
                                                                                std::chrono::steady_clock::now());
        if (left.count() <= 0) {
            result.timedOut = true;
            failure = description + " did not end within its deadline of " + std::to_string(deadline.count()) +
                      " ms and was killed";
        } else if (std::any_of(streams.begin(), streams.end(), isOpen)) {
            std::array<pollfd, 2> fds{{{outRead.get(), POLLIN, 0}, {errRead.get(), POLLIN, 0}}};
            const int ready = poll(fds.data(), fds.size(), static_cast<int>(left.count()));
            if (ready < 0 && errno != EINTR) {
                failure = std::string("poll failed: ") + std::strerror(errno);
            }
            for (std::size_t i = 0; ready > 0 && i < fds.size() && failure.empty(); ++i) {
                if (fds[i].fd >= 0 && fds[i].revents != 0 && !readInto(streams[i], buffer)) {
                    failure = description + " wrote more than " + std::to_string(captureLimit) + " bytes to its " +
                              streams[i].name + " and was killed";
                }
            }
        } else {
            // Looked at without reaping it, so that its number stays its group's until the
            // group is killed below.
            siginfo_t ended{};
            if (waitid(P_PID, static_cast<id_t>(pid), &ended, WEXITED | WNOHANG | WNOWAIT) == 0) {
                exited = ended.si_pid == pid;
            } else if (errno != EINTR) {
                failure = std::string("waitid failed: ") + std::strerror(errno);
            }
            if (!exited && failure.empty()) {
                poll(nullptr, 0, static_cast<int>(std::min(left, reapInterval).count()));
            }
        }
    }
    // The child, its group and whatever else of the run is alive, also when the child has
    // ended; before the pipes close, so that nothing of the run ends by SIGPIPE first.
    processes.kill(pid);
    outRead.reset();
    errRead.reset();
    const RunEnd end = processes.reap(pid);
    std::vector<std::string> failures;
    for (const std::string& text : {failure, end.failure}) {
        if (!text.empty()) {
            failures.push_back(text);
        }
    }
    if (!end.leftovers.empty()) {
        // Named once in the failure: its subject the command, or the failure before.
        std::string left = (failures.empty() ? description : "it") + " left behind process " + end.leftovers[0];
        for (std::size_t i = 1; i < end.leftovers.size(); ++i) {
            left += " and process " + end.leftovers[i];
        }
        failures.push_back(left + ", killed when its run ended");
    }
    for (const std::string& process : end.escaped) {
        failures.push_back((failures.empty() ? description : "it") + " left behind process " + process);
    }
    if (!failures.empty()) {
        std::string text = failures[0];
        for (std::size_t i = 1; i < failures.size(); ++i) {
            text += "; " + failures[i];
        }
        ADD_FAILURE() << text;
    }
    // A child that was not reaped has no status to tell.
    if (end.reaped) {
        record(end.status, result);
    }
    return result;
}
