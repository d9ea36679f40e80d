// The summary table: one label column and one value column, written line by line.
#include "report/report.hpp"

#include "simulation/simulation.hpp"

#include <iomanip>
#include <ios>
#include <ostream>
#include <string_view>

namespace {

constexpr int labelWidth = 20;
constexpr int valueWidth = 15;
constexpr int averagePrecision = 1;
constexpr std::string_view minutesSuffix = " minutes";
/// The average of a run in which nobody was served: zero waits over zero customers, a
/// not-a-number value. Written as text, since C libraries spell such a value differently
/// ("-nan", "nan", "-nan(ind)").
constexpr std::string_view noAverage = "-nan";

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
    if (result.customersServed == 0) {
        writeLine(out, "Average Wait:", noAverage, minutesSuffix);
    } else {
        writeLine(out, "Average Wait:",
                  static_cast<double>(result.totalWait) / static_cast<double>(result.customersServed), minutesSuffix);
    }
    writeLine(out, "Longest Wait: ", result.longestWait, minutesSuffix);
    writeLine(out, "Customers in queue: ", result.customersLeft, "");
}
