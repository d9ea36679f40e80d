// The summary table: one label column and one value column, written line by line.
#include "report/report.hpp"

#include <iomanip>
#include <string_view>

namespace {

constexpr int labelWidth = 20;
constexpr int valueWidth = 15;
constexpr int averagePrecision = 1;
constexpr std::string_view minutesSuffix = " minutes";

template <typename Value>
void writeLine(std::ostream& out, std::string_view label, Value value, std::string_view suffix) {
    out << std::setw(labelWidth) << std::left << label << std::setw(valueWidth) << std::right << value
        << suffix << std::endl;
}

}  // namespace

void printReport(SimulationResult result, std::ostream& out) {
    const double averageWait =
        static_cast<double>(result.totalWait) / static_cast<double>(result.customersServed);

    writeLine(out, "Simulation duration:", result.finalMinute, minutesSuffix);
    writeLine(out, "Customers Served:", result.customersServed, "");
    out << std::fixed << std::setprecision(averagePrecision);
    writeLine(out, "Average Wait:", averageWait, minutesSuffix);
    writeLine(out, "Longest Wait: ", result.longestWait, minutesSuffix);
    writeLine(out, "Customers in queue: ", result.customersLeft, "");
}
