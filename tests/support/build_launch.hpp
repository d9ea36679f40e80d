// Launches with the settings of this build: how long a run may take here, whether its
// programs run under an emulator, and how the program it built is started.
#pragma once

#include "tests/support/process_launcher.hpp"

#include <optional>
#include <string>
#include <vector>

/// `launch` with this build's settings: the deadline of one run here (longer under sanitizers
/// and longer again under an emulator), in place of the one it had, and whether this build's
/// programs, this process among them, run under an emulator.
[[nodiscard]] Launch inThisBuild(Launch launch);

/// Runs the program this build made, with this build's settings, as `launch` says, its
/// `args` being the argument vector the program sees; `launch.path` is not used. Under an
/// emulator the emulator runs it and is told the name to invoke it under; it cannot start a
/// program with an empty argument vector, which then fails the test.
[[nodiscard]] ProcessOutput runProgram(Launch launch);

/// runProgram with nothing but the argument vector `args` chosen.
[[nodiscard]] ProcessOutput runProgram(const std::vector<std::string>& args);

/// Why SystemCallFaults cannot be injected into the children of this build's tests, or
/// nothing when they can.
[[nodiscard]] std::optional<std::string> faultsUnavailable();
