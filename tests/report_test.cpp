// Tests for the summary table, byte for byte.
#include "report/report.hpp"
#include "simulation/simulation.hpp"

#include <gtest/gtest.h>

#include <sstream>
#include <string>

namespace {

std::string render(const SimulationResult& result) {
    std::ostringstream out;
    printReport(result, out);
    return out.str();
}

TEST(PrintReport, WritesTheFiveLineTable) {
    EXPECT_EQ(render({602, 450, 990, 9, 2}),
              "Simulation duration:            602 minutes\n"
              "Customers Served:               450\n"
              "Average Wait:                   2.2 minutes\n"
              "Longest Wait:                     9 minutes\n"
              "Customers in queue:               2\n");
}

TEST(PrintReport, LargeFiguresKeepTheirFields) {
    // The longest run with two arrivals a minute leaves 2^31 customers, and its clock passes
    // 32 bits; an average that rounds up across a digit boundary.
    EXPECT_EQ(render({4'294'967'295, 2'147'483'646, 21'389'937'114, 2'147'483'000, 2'147'483'648}),
              "Simulation duration:     4294967295 minutes\n"
              "Customers Served:        2147483646\n"
              "Average Wait:                  10.0 minutes\n"
              "Longest Wait:            2147483000 minutes\n"
              "Customers in queue:      2147483648\n");
}

TEST(PrintReport, LaterLinesDoNotDependOnEarlierOutput) {
    // The stream stays in fixed notation after the average; a second table on the same
    // stream must still write its integers plainly.
    std::ostringstream out;
    printReport({602, 450, 990, 9, 2}, out);
    const std::string first = out.str();
    printReport({602, 450, 990, 9, 2}, out);
    EXPECT_EQ(out.str(), first + first);
}

TEST(PrintReport, NobodyServedShowsNegativeNotANumberAverage) {
    // The same bytes whatever the C library's spelling of a not-a-number value.
    EXPECT_EQ(render({30, 0, 0, 0, 0}),
              "Simulation duration:             30 minutes\n"
              "Customers Served:                 0\n"
              "Average Wait:                  -nan minutes\n"
              "Longest Wait:                     0 minutes\n"
              "Customers in queue:               0\n");
}

TEST(PrintReport, ServedCustomersWithNoWaitAverageZero) {
    // Only nobody served makes the average undefined; a total wait of 0 over customers
    // served is an average of 0.
    EXPECT_EQ(render({30, 3, 0, 0, 0}),
              "Simulation duration:             30 minutes\n"
              "Customers Served:                 3\n"
              "Average Wait:                   0.0 minutes\n"
              "Longest Wait:                     0 minutes\n"
              "Customers in queue:               0\n");
}

}  // namespace
