// The parent's side of a run: collecting what the child writes, bounded and under a
// deadline, then killing what is left of its process group and reaping it.
#pragma once

#include "tests/support/descriptor.hpp"
#include "tests/support/process_launcher.hpp"

#include <chrono>
#include <string>

/// Reads the child `pid`'s standard output from `outRead` (none when it holds no descriptor)
/// and its standard error from `errRead` until both end and the child has ended, each up to
/// captureLimit bytes, or until `deadline` from `started` has passed. Then kills what is left
/// of the child's process group with SIGKILL (only the child itself when it has no group of
/// its own), and reaps the child. A deadline that passes or a stream that goes beyond
/// captureLimit ends the collection at once and fails the test, naming `description`; so
/// does a failure of poll, waitid or waitpid; a child that could not be reaped has no status
/// recorded (exitStatus -1, signal 0). Closes both read ends.
[[nodiscard]] ProcessOutput collectChild(int pid, Descriptor& outRead, Descriptor& errRead,
                                         std::chrono::steady_clock::time_point started,
                                         std::chrono::milliseconds deadline, const std::string& description);
