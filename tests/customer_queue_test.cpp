// Tests for the waiting line and the allocator that keeps its spare nodes; the leak checker
// of the test build watches every node.
#include "simulation/customer_queue.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <new>
#include <vector>

namespace {

/// The size and alignment of a node of the line: two links and an arrival minute.
struct Node {
    std::array<Node*, 2> links;
    std::int32_t minute;
};

using Allocator = NodeAllocator<Node>;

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
    // A line that has held 50 customers takes no new memory for the next 50.
    CustomerQueue queue;
    const std::vector<const std::int32_t*> first = cycle(queue, 50);
    EXPECT_EQ(cycle(queue, 50), first);
    const std::vector<const std::int32_t*> fewer = cycle(queue, 20);
    EXPECT_TRUE(std::includes(first.begin(), first.end(), fewer.begin(), fewer.end()));
}

TEST(NodeAllocator, HandsBackNodesOutAgainLastInFirstOut) {
    Allocator allocator;
    Node* const a = allocator.allocate(1);
    Node* const b = allocator.allocate(1);
    allocator.deallocate(a, 1);
    allocator.deallocate(b, 1);
    EXPECT_EQ(allocator.allocate(1), b);
    EXPECT_EQ(allocator.allocate(1), a);
    Node* const c = allocator.allocate(1);
    EXPECT_NE(c, a);
    EXPECT_NE(c, b);
    for (Node* node : {a, b, c}) {
        allocator.deallocate(node, 1);
    }
}

TEST(NodeAllocator, ArraysBypassTheSpareNodes) {
    Allocator allocator;
    Node* const spare = allocator.allocate(1);
    allocator.deallocate(spare, 1);

    Node* const array = allocator.allocate(2);
    EXPECT_NE(array, spare) << "a spare node is too small for two";
    allocator.deallocate(array, 2);
    // The array went back to free, not onto the free list: the spare comes next.
    EXPECT_EQ(allocator.allocate(1), spare);
    allocator.deallocate(spare, 1);
}

TEST(NodeAllocator, CopiesStartWithoutSpareNodes) {
    Allocator original;
    const std::array<Node*, 3> nodes{original.allocate(1), original.allocate(1), original.allocate(1)};
    for (Node* node : nodes) {
        original.deallocate(node, 1);
    }
    {
        // Were the spares shared, the copies would hand them out and free them, and the
        // original would free them a second time.
        Allocator copy(original);
        const NodeAllocator<Node> converted = NodeAllocator<std::int32_t>(original);
        Node* const fresh = copy.allocate(1);
        EXPECT_EQ(std::find(nodes.begin(), nodes.end(), fresh), nodes.end());
        copy.deallocate(fresh, 1);
        EXPECT_TRUE(copy == original);
        EXPECT_TRUE(converted == original);
    }
    // The original still has its three spares.
    EXPECT_EQ(original.allocate(1), nodes[2]);
    EXPECT_EQ(original.allocate(1), nodes[1]);
    EXPECT_EQ(original.allocate(1), nodes[0]);
    for (Node* node : nodes) {
        original.deallocate(node, 1);
    }
}

TEST(NodeAllocator, RefusesACountWhoseSizeDoesNotFit) {
    // The byte count of this many 8-byte elements wraps around to 8; the allocator must
    // not hand out so small a block.
    constexpr std::size_t count = std::numeric_limits<std::size_t>::max() / sizeof(std::int64_t) + 2;
    NodeAllocator<std::int64_t> allocator;
    EXPECT_THROW(static_cast<void>(allocator.allocate(count)), std::bad_alloc);
}

#if defined(QUEUESIM_ADDRESS_SANITIZER)
TEST(NodeAllocatorDeathTest, SpareNodesArePoisoned) {
    // A node that waits on the free list is still caught when used.
    Allocator allocator;
    Node* const node = allocator.allocate(1);
    node->minute = 7;
    allocator.deallocate(node, 1);
    EXPECT_DEATH(static_cast<void>(*static_cast<volatile std::int32_t*>(&node->minute)), "use-after-poison");
}
#endif

}  // namespace
