// The line of waiting customers in front of the server, first in, first out.
#pragma once

#include <cstddef>
#include <cstdint>
#include <list>

#include "simulation/node_allocator.hpp"
#include "simulation/node_pool.hpp"

/// Waiting customers, each held as its arrival minute, one list node per customer.
/// A new line is empty; destroying it releases every customer still in it.
/// It has no capacity limit of its own and is neither copied nor moved.
class CustomerQueue {
public:
    CustomerQueue() = default;
    CustomerQueue(const CustomerQueue&) = delete;
    CustomerQueue& operator=(const CustomerQueue&) = delete;
    CustomerQueue(CustomerQueue&&) = delete;
    CustomerQueue& operator=(CustomerQueue&&) = delete;
    ~CustomerQueue() = default;

    /// Appends a customer who arrived in `minute` at the back of the line.
    /// Takes one node, a spare one if the line has one; running out of memory ends the
    /// program.
    void push(std::int32_t minute);

    /// Removes the customer at the front. The line must not be empty.
    void pop();

    /// The arrival minute of the earliest customer still waiting.
    /// The line must not be empty.
    [[nodiscard]] const std::int32_t& front() const;

    /// True when nobody is waiting.
    [[nodiscard]] bool empty() const;

    /// The nodes the line has taken from memory so far. The nodes of customers who have left
    /// are reused, so this is the most customers that have waited at once.
    [[nodiscard]] std::size_t obtained() const;

private:
    /// The nodes of customers who have left, for the next to arrive; declared first, so
    /// that it outlives the list.
    NodePool spareNodes;
    std::list<std::int32_t, NodeAllocator<std::int32_t>> customers{NodeAllocator<std::int32_t>(spareNodes)};
};
