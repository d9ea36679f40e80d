// The queuesim program: seed the generator, read the duration, run, report.
#include <cstdint>
#include <cstdlib>
#include <ctime>
#include <iostream>
#include <optional>

#include "app/command_line.hpp"
#include "app/standard_output.hpp"
#include "report/report.hpp"
#include "simulation/simulation.hpp"

#ifdef _WIN32
#include <string>
#include <vector>

#include "app/wide_command_line.hpp"
#endif

namespace {

/// One run on the command line `argv` of `argc` arguments, naming the program as
/// `programName` (null when it has none); returns the exit status.
int run(int argc, const char* const* argv, const char* programName) {
    std::srand(static_cast<std::uint32_t>(std::time(nullptr)));
    const std::optional<std::int32_t> numMinutes = parseDuration(argc, argv);
    if (numMinutes) {
        printReport(runSimulation(*numMinutes));
    } else {
        printRejection(std::cout, programName);
    }
    return closeStandardOutput(programName);
}

}  // namespace

#ifdef _WIN32
// The command line as it was typed, in UTF-16. The arguments are read in UTF-8, whose bytes
// of a character outside ASCII are never a digit, a sign or white space (the ANSI command
// line would have turned fullwidth digits into ASCII ones); the name is written in the
// console's encoding.
int wmain(int argc, wchar_t** wideArgv) {
    std::vector<std::string> arguments;
    std::vector<const char*> argv;
    for (int i = 0; i < argc; ++i) {
        arguments.push_back(utf8FromWide(wideArgv[i]));
    }
    for (const std::string& argument : arguments) {
        argv.push_back(argument.c_str());
    }
    argv.push_back(nullptr);
    const std::string programName = argc > 0 ? consoleFromWide(wideArgv[0]) : std::string();
    return run(argc, argv.data(), argc > 0 ? programName.c_str() : nullptr);
}
#else
int main(int argc, char** argv) {
    // With an empty argument list the name is empty (Linux 5.18 and later hand the program
    // one empty string) or absent (argv[0] is then the null that ends the list).
    return run(argc, argv, argv[0]);
}
#endif
