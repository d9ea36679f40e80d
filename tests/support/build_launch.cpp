// Launches with the settings of this build, which the build generates: how long a run may
// take, the emulator that runs its programs, and the path of the program it built.
#include "tests/support/build_launch.hpp"

#include "program_under_test.hpp"
#include "tests/support/process_launcher.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <utility>
#include <vector>

Launch inThisBuild(Launch launch) {
    launch.deadline = runDeadline;
    launch.emulated = emulated;
    return launch;
}

ProcessOutput runProgram(Launch launch) {
    launch = inThisBuild(std::move(launch));
    if (!emulated) {
        launch.path = programPath;
        return runProcess(launch);
    }
    if (launch.args.empty()) {
        ADD_FAILURE() << "the emulator cannot start a program with an empty argument list";
        return {};
    }
    std::vector<std::string> args{emulatorCommand.begin(), emulatorCommand.end()};
    args.insert(args.end(), {"-0", launch.args[0], programPath});
    args.insert(args.end(), launch.args.begin() + 1, launch.args.end());
    launch.path = emulatorCommand[0];
    launch.args = std::move(args);
    return runProcess(launch);
}

ProcessOutput runProgram(const std::vector<std::string>& args) { return runProgram(Launch{.args = args}); }

std::optional<std::string> faultsUnavailable() { return faultsUnavailable(emulated); }
