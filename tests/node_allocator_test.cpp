// Tests for the allocator that keeps the waiting line's spare nodes; the leak checker of the
// test build watches every node.
#include "simulation/node_allocator.hpp"

#include <gtest/gtest.h>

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
    NodePool pool;
    Allocator allocator(pool);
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
    NodePool pool;
    Allocator allocator(pool);
    Node* const spare = allocator.allocate(1);
    allocator.deallocate(spare, 1);

    Node* const array = allocator.allocate(2);
    EXPECT_NE(array, spare) << "a spare node is too small for two";
    allocator.deallocate(array, 2);
    // The array went back to free, not onto the free list: the spare comes next.
    EXPECT_EQ(allocator.allocate(1), spare);
    allocator.deallocate(spare, 1);
}

TEST(NodeAllocator, CopiesShareTheSpareNodes) {
    // A standard list may allocate through a copy of its allocator, or one converted for
    // its node type, that lives only for the call: what the copy hands out and takes back
    // must reach the same spare nodes.
    NodePool pool;
    const Allocator original(pool);
    Node* const node = Allocator(original).allocate(1);
    Allocator(original).deallocate(node, 1);
    EXPECT_EQ(Allocator(NodeAllocator<std::int32_t>(original)).allocate(1), node);
    Allocator(original).deallocate(node, 1);

    // Another line's allocator has spare nodes of its own.
    NodePool otherPool;
    Allocator other(otherPool);
    Node* const otherNode = other.allocate(1);
    EXPECT_NE(otherNode, node);
    other.deallocate(otherNode, 1);
    EXPECT_TRUE(Allocator(original) == original);
    EXPECT_TRUE(NodeAllocator<std::int32_t>(original) == original);
    EXPECT_FALSE(other == original);
}

TEST(NodeAllocator, KeepsNodesOfOneSize) {
    // The pool keeps the size of the first node handed back: an allocator converted for a
    // larger type must not get a spare too small for it, nor leave its nodes among them.
    NodePool pool;
    NodeAllocator<std::int64_t> small(pool);
    std::int64_t* const spare = small.allocate(1);
    small.deallocate(spare, 1);

    Allocator large(small);
    Node* const node = large.allocate(1);
    EXPECT_NE(static_cast<void*>(node), static_cast<void*>(spare)) << "an 8-byte spare is too small for a node";
    large.deallocate(node, 1);
    EXPECT_EQ(small.allocate(1), spare);
    small.deallocate(spare, 1);
}

TEST(NodeAllocator, RefusesACountWhoseSizeDoesNotFit) {
    // The byte count of this many 8-byte elements wraps around to 8; the allocator must
    // not hand out so small a block.
    constexpr std::size_t count = std::numeric_limits<std::size_t>::max() / sizeof(std::int64_t) + 2;
    NodePool pool;
    NodeAllocator<std::int64_t> allocator(pool);
    EXPECT_THROW(static_cast<void>(allocator.allocate(count)), std::bad_alloc);
}

#if defined(QUEUESIM_ADDRESS_SANITIZER)
TEST(NodeAllocatorDeathTest, SpareNodesArePoisoned) {
    // A node that waits on the free list is still caught when used.
    NodePool pool;
    Allocator allocator(pool);
    Node* const node = allocator.allocate(1);
    node->minute = 7;
    allocator.deallocate(node, 1);
    EXPECT_DEATH(static_cast<void>(*static_cast<volatile std::int32_t*>(&node->minute)), "use-after-poison");
}
#endif

}  // namespace
