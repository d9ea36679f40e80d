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

int main(int argc, char** argv) {
    std::srand(static_cast<std::uint32_t>(std::time(nullptr)));
    const std::optional<std::int32_t> numMinutes = parseDuration(argc, argv);
    if (numMinutes) {
        printReport(runSimulation(*numMinutes));
    } else {
        printRejection(std::cout, argv[0]);
    }
    // argv[argc] is null, so with an empty argument list this passes no name.
    return closeStandardOutput(argv[0]);
}
