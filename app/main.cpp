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
    // With an empty argument list the name is empty (Linux 5.18 and later hand the program
    // one empty string) or absent (argv[0] is then the null that ends the list).
    return closeStandardOutput(argv[0]);
}
