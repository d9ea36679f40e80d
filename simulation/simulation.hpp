// The minute-by-minute run of one waiting line in front of one server.
#pragma once

#include <algorithm>
#include <concepts>
#include <cstdint>
#include <type_traits>

#include "simulation/customer_queue.hpp"

/// The figures of one finished run. Times are in minutes.
struct SimulationResult {
    /// The clock after the opening period and the drain: the duration (0 if it was negative)
    /// plus `customersLeft`.
    std::int64_t finalMinute = 0;
    /// Customers served during the opening period.
    std::int32_t customersServed = 0;
    /// Sum of the waits of the served customers.
    std::int64_t totalWait = 0;
    /// Largest wait of a served customer; 0 when nobody was served.
    std::int32_t longestWait = 0;
    /// Customers still in the line when the opening period ended; up to two for each opening
    /// minute, so it may pass the 32-bit range.
    std::int64_t customersLeft = 0;

    friend bool operator==(const SimulationResult&, const SimulationResult&) = default;
};

/// A source of random draws: each call yields a non-negative integer of a type that converts
/// to `int`. Floating-point results are refused, since converting one beyond the range of
/// `int` is undefined.
template <typename Source>
concept DrawSource = std::invocable<Source&> && std::integral<std::remove_cvref_t<std::invoke_result_t<Source&>>> &&
                     std::convertible_to<std::invoke_result_t<Source&>, int>;

/// Simulates `numMinutes` opening minutes, then drains the line one customer per minute.
/// In each opening minute t the server first takes the customer at the front (if any), whose
/// wait is t minus the minute it arrived, then one draw r from `draw` decides the arrivals
/// at t: one when r % 4 is 1, two when it is 2, none otherwise. Every draw must be
/// non-negative. Exactly one draw per opening minute; a duration of 0 or less draws nothing
/// and gives all zeros. The customers drained after the opening period count in
/// `customersLeft`, not as served.
template <DrawSource Source>
SimulationResult runSimulation(std::int32_t numMinutes, Source&& draw) {
    SimulationResult result;
    CustomerQueue queue;
    for (std::int32_t currentTime = 0; currentTime < numMinutes; ++currentTime) {
        // A draw of 1 modulo 4 brings one customer, 2 brings two, 0 or 3 nobody. The
        // customers arrive after the service; drawing before it measured a little faster.
        const unsigned r = static_cast<unsigned>(static_cast<int>(draw())) % 4U;
        if (!queue.empty()) {
            const std::int32_t wait = currentTime - queue.front();
            queue.pop();
            ++result.customersServed;
            result.totalWait += wait;
            result.longestWait = std::max(result.longestWait, wait);
        }
        if (r == 1U) {
            queue.push(currentTime);
        } else if (r == 2U) {
            queue.push(currentTime);
            queue.push(currentTime);
        }
    }

    std::int64_t currentTime = std::max(numMinutes, std::int32_t{0});
    while (!queue.empty()) {
        ++result.customersLeft;
        queue.pop();
        ++currentTime;
    }
    result.finalMinute = currentTime;
    return result;
}

/// Runs the simulation with draws from `std::rand`, which the caller has seeded.
SimulationResult runSimulation(std::int32_t numMinutes);
