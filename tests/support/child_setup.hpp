// The child's set-up between fork and exec: its process group, standard descriptors, signal
// dispositions and mask, system-call filter, and the descriptors it must not inherit.
#pragma once

#include "tests/support/process_launcher.hpp"

#include <linux/filter.h>

#include <functional>
#include <string_view>

/// Status of a child that could not be set up or could not start its program.
inline constexpr int cannotStart = 127;

/// What the child is given to set itself up with, all made before the fork.
struct ChildSetUp {
    Output output = Output::captured;
    bool sigpipeIgnored = false;
    /// The write end of the pipe of standard output, used when `output` is one.
    int outWrite = -1;
    /// The write end of the pipe of standard error.
    int errWrite = -1;
    /// The system-call filter to install, or null for none.
    const sock_fprog* filter = nullptr;
};

/// In the child: makes its standard error `setUp.errWrite`, its standard input /dev/null and
/// its standard output as `setUp.output` says, moves into a process group of its own,
/// resets every signal's disposition up to SIGRTMAX (those that the C library keeps for itself
/// through the kernel, when they are ignored) and empties its mask, installs the
/// filter and closes every descriptor above 2; then calls `start`, which must not return.
/// Each pipe end is above 2. Only async-signal-safe calls, since the parent may have threads.
/// A step that fails says so on standard error, and the child ends with `cannotStart`.
[[noreturn]] void setUpChild(const ChildSetUp& setUp, const std::function<void()>& start);

/// In the child: says on standard error why it cannot go on, and ends with `cannotStart`.
[[noreturn]] void giveUp(std::string_view message);
