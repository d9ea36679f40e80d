// The simulation run with the standard library's random generator as its source of draws.
#include "simulation/simulation.hpp"

#include <cstdint>
#include <cstdlib>

SimulationResult runSimulation(std::int32_t numMinutes) {
    return runSimulation(numMinutes, [] { return std::rand(); });
}
