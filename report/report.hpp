// The five-line summary table of a finished run.
#pragma once

#include <iostream>
#include <ostream>

#include "simulation/simulation.hpp"

/// Writes the five lines of the summary to `out`: a 20-character left-adjusted label, a
/// 15-character right-adjusted value and, for times, the suffix " minutes"; each line ends
/// with a newline and a flush. The average wait is `totalWait / customersServed` in double
/// precision with one decimal; with nobody served there is no average, and the text "-nan"
/// stands for it. Leaves `out` in fixed-point notation with precision 1.
void printReport(SimulationResult result, std::ostream& out = std::cout);
