// Tests for the waiting line; the leak checker of the test build watches every node.
#include "simulation/customer_queue.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <vector>

namespace {

TEST(CustomerQueue, ServesInArrivalOrder) {
    CustomerQueue queue;
    EXPECT_TRUE(queue.empty());
    queue.push(3);
    queue.push(3);
    queue.push(7);
    std::vector<std::int32_t> served;
    while (!queue.empty()) {
        served.push_back(queue.front());
        queue.pop();
    }
    EXPECT_EQ(served, (std::vector<std::int32_t>{3, 3, 7}));
}

TEST(CustomerQueue, ReleasesWhatIsLeftWhenDestroyed) {
    // Customers still waiting, and nodes kept as spares, are all released.
    CustomerQueue queue;
    for (std::int32_t minute = 0; minute < 100; ++minute) {
        queue.push(minute);
    }
    for (int served = 0; served < 40; ++served) {
        queue.pop();
    }
    EXPECT_FALSE(queue.empty());
}

/// Pushes `count` customers, then serves them all, and returns the addresses they had,
/// sorted.
std::vector<const std::int32_t*> cycle(CustomerQueue& queue, std::int32_t count) {
    for (std::int32_t minute = 0; minute < count; ++minute) {
        queue.push(minute);
    }
    std::vector<const std::int32_t*> addresses;
    while (!queue.empty()) {
        addresses.push_back(&queue.front());
        queue.pop();
    }
    std::sort(addresses.begin(), addresses.end());
    return addresses;
}

TEST(CustomerQueue, ReusesTheNodesOfServedCustomers) {
    // A line that has held 50 customers takes no new memory for the next 50, and only 10
    // new nodes for 60.
    CustomerQueue queue;
    const std::vector<const std::int32_t*> first = cycle(queue, 50);
    EXPECT_EQ(queue.obtained(), 50U);
    EXPECT_EQ(cycle(queue, 50), first);
    const std::vector<const std::int32_t*> fewer = cycle(queue, 20);
    EXPECT_TRUE(std::includes(first.begin(), first.end(), fewer.begin(), fewer.end()));
    EXPECT_EQ(queue.obtained(), 50U);
    static_cast<void>(cycle(queue, 60));
    EXPECT_EQ(queue.obtained(), 60U);
}

}  // namespace
