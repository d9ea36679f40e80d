// Tests for the summary table, byte for byte.
#include "report/report.hpp"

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
    // An average that rounds up across a digit boundary, a clock past 32 bits.
    EXPECT_EQ(render({3'000'000'000, 2'147'483'000, 21'389'930'680, 2'147'483'000, 2'147'483'647}),
              "Simulation duration:     3000000000 minutes\n"
              "Customers Served:        2147483000\n"
              "Average Wait:                  10.0 minutes\n"
              "Longest Wait:            2147483000 minutes\n"
              "Customers in queue:      2147483647\n");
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

TEST(PrintReport, NobodyServedShowsNotANumberAverage) {
    const std::string text = render({30, 0, 0, 0, 0});
    const std::string head =
        "Simulation duration:             30 minutes\n"
        "Customers Served:                 0\n";
    const std::string tail =
        "Longest Wait:                     0 minutes\n"
        "Customers in queue:               0\n";
    ASSERT_EQ(text.substr(0, head.size()), head);
    ASSERT_GE(text.size(), head.size() + tail.size());
    EXPECT_EQ(text.substr(text.size() - tail.size()), tail);

    const std::string average = text.substr(head.size(), text.size() - head.size() - tail.size());
    const std::string label = "Average Wait:       ";
    const std::string suffix = " minutes\n";
    ASSERT_EQ(average.size(), label.size() + 15 + suffix.size()) << average;
    EXPECT_EQ(average.substr(0, label.size()), label);
    EXPECT_EQ(average.substr(average.size() - suffix.size()), suffix);
    const std::string value = average.substr(label.size(), 15);
    const std::size_t start = value.find_first_not_of(' ');
    ASSERT_NE(start, std::string::npos);
    EXPECT_NE(value.find("nan", start), std::string::npos) << value;
    EXPECT_EQ(value.find(' ', start), std::string::npos) << value;
}

}  // namespace
