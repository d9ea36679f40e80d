// The summary table: one label column and one value column, written line by line.
#include "report/report.hpp"

#include "simulation/simulation.hpp"

#include <cmath>
#include <iomanip>
#include <ios>
#include <limits>
#include <ostream>
#include <string_view>

namespace {

constexpr int labelWidth = 20;
constexpr int valueWidth = 15;
constexpr int averagePrecision = 1;
constexpr std::string_view minutesSuffix = " minutes";

/// The mean wait of the served customers; with nobody served, a not-a-number value with its
/// sign bit set, which the stream writes as "-nan" on every processor.
double averageWait(const SimulationResult& result) {
    if (result.customersServed == 0) {
        return std::copysign(std::numeric_limits<double>::quiet_NaN(), -1.0);
    }
    return static_cast<double>(result.totalWait) / static_cast<double>(result.customersServed);
}

template <typename Value>
void writeLine(std::ostream& out, std::string_view label, Value value, std::string_view suffix) {
    out << std::setw(labelWidth) << std::left << label << std::setw(valueWidth) << std::right << value
        << suffix << std::endl;
}

}  // namespace

void printReport(SimulationResult result, std::ostream& out) {
    writeLine(out, "Simulation duration:", result.finalMinute, minutesSuffix);
    writeLine(out, "Customers Served:", result.customersServed, "");
    out << std::fixed << std::setprecision(averagePrecision);
    writeLine(out, "Average Wait:", averageWait(result), minutesSuffix);
    writeLine(out, "Longest Wait: ", result.longestWait, minutesSuffix);
    writeLine(out, "Customers in queue: ", result.customersLeft, "");
}
