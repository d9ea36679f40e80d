// The queuesim program: seed the generator, read the duration, run, report.
#include <cstdint>
#include <cstdlib>
#include <ctime>
#include <iostream>
#include <optional>

#include "app/command_line.hpp"
#include "report/report.hpp"
#include "simulation/simulation.hpp"

int main(int argc, char** argv) {
    std::srand(static_cast<std::uint32_t>(std::time(nullptr)));
    const std::optional<std::int32_t> numMinutes = parseDuration(argc, argv);
    if (!numMinutes) {
        printRejection(std::cout, argv[0]);
        return 0;
    }
    printReport(runSimulation(*numMinutes));
    return 0;
}
