// The parent's side of a run: collecting what the child writes, bounded and under a
// deadline, then killing and reaping the child and every other process of the run left.
#pragma once

#include "tests/support/descriptor.hpp"
#include "tests/support/process_launcher.hpp"
#include "tests/support/run_processes.hpp"

#include <chrono>
#include <string>

/// Reads the child `pid`'s standard output from `outRead` (none when it holds no descriptor)
/// and its standard error from `errRead` until both end and the child has ended, each up to
/// captureLimit bytes, or until `deadline` from `started` has passed. Then kills the child,
/// its process group and every other process of the run in `processes` with SIGKILL, and
/// reaps them. A deadline that passes or a stream that goes beyond captureLimit ends the
/// collection at once and fails the test, naming `description`; so does a process of the run
/// other than the child found alive when it ended, which is named (and said when it could not be
/// killed), and a failure of poll,
/// waitid or waitpid; all in one failure. A child that could not be reaped has no status
/// recorded (exitStatus -1, signal 0). Closes both read ends.
[[nodiscard]] ProcessOutput collectChild(int pid, Descriptor& outRead, Descriptor& errRead, RunProcesses& processes,
                                         std::chrono::steady_clock::time_point started,
                                         std::chrono::milliseconds deadline, const std::string& description);
