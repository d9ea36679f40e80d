// Tests for the allocator that keeps the waiting line's spare nodes; the leak checker of the
// test build watches every node.
#include "simulation/node_allocator.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <new>

namespace {

/// The size and alignment of a node of the line: two links and an arrival minute.
struct Node {
    std::array<Node*, 2> links;
    std::int32_t minute;
};

using Allocator = NodeAllocator<Node>;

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
