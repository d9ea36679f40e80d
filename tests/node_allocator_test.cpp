// Tests for the allocator that keeps the waiting line's spare nodes; reuse is counted in the
// blocks the pool takes from its block source, and the leak checker of the test build watches
// every node.
#include "simulation/node_allocator.hpp"
#include "simulation/node_pool.hpp"

#include <gtest/gtest.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <limits>
#include <new>

#if defined(__SANITIZE_ADDRESS__)
#define QUEUESIM_TEST_ADDRESS_SANITIZER 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define QUEUESIM_TEST_ADDRESS_SANITIZER 1
#endif
#endif

namespace {

#if defined(QUEUESIM_TEST_ADDRESS_SANITIZER)
constexpr bool addressSanitizer = true;
#else
constexpr bool addressSanitizer = false;
#endif

/// The size and alignment of a node of the line: two links and an arrival minute.
struct Node {
    std::array<Node*, 2> links;
    std::int32_t minute;
};

using Allocator = NodeAllocator<Node>;

/// True when the allocator can be named for `T`.
template <typename T>
concept Allocatable = requires { typename NodeAllocator<T>; };

/// The strictest alignment `std::malloc` promises, and one beyond it.
struct alignas(std::max_align_t) MostAligned {
    char byte;
};
struct alignas(2 * alignof(std::max_align_t)) OverAligned {
    char byte;
};
static_assert(Allocatable<Node> && Allocatable<MostAligned>);
static_assert(!Allocatable<OverAligned>, "malloc's blocks would misalign an over-aligned node");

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
    EXPECT_EQ(pool.obtained(), 3U);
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
    EXPECT_EQ(pool.obtained(), 2U);
    allocator.deallocate(array, 2);
    // The array went back to free, not onto the free list: the spare comes next, and then a
    // new block.
    EXPECT_EQ(allocator.allocate(1), spare);
    Node* const next = allocator.allocate(1);
    EXPECT_EQ(pool.obtained(), 3U);
    allocator.deallocate(next, 1);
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
    EXPECT_EQ(pool.obtained(), 1U);
    Allocator(original).deallocate(node, 1);

    // Another line's allocator has spare nodes of its own.
    NodePool otherPool;
    Allocator other(otherPool);
    Node* const otherNode = other.allocate(1);
    EXPECT_NE(otherNode, node);
    EXPECT_EQ(otherPool.obtained(), 1U);
    other.deallocate(otherNode, 1);
    EXPECT_TRUE(Allocator(original) == original);
    EXPECT_TRUE(NodeAllocator<std::int32_t>(original) == original);
    EXPECT_FALSE(other == original);
}

/// Hands back a `First` node, then allocates a `Second` node through a converted allocator:
/// the pool keeps nodes of the first size only, so the second gets a block of its own and is
/// not kept, while the first's spare still serves the next `First`.
template <typename First, typename Second>
void expectOneSize() {
    static_assert(sizeof(First) != sizeof(Second));
    NodePool pool;
    NodeAllocator<First> first(pool);
    First* const spare = first.allocate(1);
    first.deallocate(spare, 1);

    NodeAllocator<Second> second(first);
    Second* const node = second.allocate(1);
    EXPECT_EQ(pool.obtained(), 2U) << "a spare of " << sizeof(First) << " bytes served a request for "
                                         << sizeof(Second);
    second.deallocate(node, 1);
    EXPECT_EQ(first.allocate(1), spare);
    first.deallocate(spare, 1);
    Second* const another = second.allocate(1);
    EXPECT_EQ(pool.obtained(), 3U) << "a node of " << sizeof(Second) << " bytes was kept among those of "
                                         << sizeof(First);
    second.deallocate(another, 1);
}

TEST(NodeAllocator, KeepsNodesOfOneSize) {
    {
        SCOPED_TRACE("a smaller spare, a larger request");
        expectOneSize<std::int64_t, Node>();
    }
    {
        SCOPED_TRACE("a larger spare, a smaller request");
        expectOneSize<Node, std::int64_t>();
    }
}

TEST(NodeAllocator, NodeTooSmallForTheLinkLeavesReuseOn) {
    // A 1-byte node cannot hold the free list's link, so it is freed; the pool then keeps
    // the first node that can: one block serves 100 nodes in turn.
    NodePool pool;
    NodeAllocator<char> bytes(pool);
    bytes.deallocate(bytes.allocate(1), 1);
    Allocator allocator(bytes);
    for (int reuse = 0; reuse < 100; ++reuse) {
        allocator.deallocate(allocator.allocate(1), 1);
    }
    EXPECT_EQ(pool.obtained(), 2U);
}

TEST(NodeAllocator, RefusesACountWhoseSizeDoesNotFit) {
    // The byte count of this many 8-byte elements wraps around to 8; the allocator must
    // not hand out so small a block.
    constexpr std::size_t count = std::numeric_limits<std::size_t>::max() / sizeof(std::int64_t) + 2;
    NodePool pool;
    NodeAllocator<std::int64_t> allocator(pool);
    EXPECT_THROW(static_cast<void>(allocator.allocate(count)), std::bad_array_new_length);
    EXPECT_EQ(pool.obtained(), 0U);
}

/// Calls of `outOfMemoryOnce` so far.
int blockRequests = 0;

/// A block source that has no memory on its first call only, as when memory is freed
/// elsewhere meanwhile: an allocator that tried again would get a block and not throw.
void* outOfMemoryOnce(std::size_t bytes) {
    ++blockRequests;
    return blockRequests == 1 ? nullptr : std::malloc(bytes);
}

TEST(NodeAllocator, ThrowsWhenMemoryRunsOut) {
    blockRequests = 0;
    NodePool pool(outOfMemoryOnce);
    Allocator allocator(pool);
    EXPECT_THROW(static_cast<void>(allocator.allocate(1)), std::bad_alloc);
    EXPECT_EQ(blockRequests, 1);
    EXPECT_EQ(pool.obtained(), 0U);
    // The pool is still whole: the next request gets the memory that came back.
    allocator.deallocate(allocator.allocate(1), 1);
    EXPECT_EQ(pool.obtained(), 1U);
}

TEST(NodeAllocatorDeathTest, SpareNodesArePoisoned) {
    // A node that waits on the free list is still caught when used.
    if (!addressSanitizer) {
        GTEST_SKIP() << "AddressSanitizer is not in this build, so spare nodes are not poisoned";
    }
    NodePool pool;
    Allocator allocator(pool);
    Node* const node = allocator.allocate(1);
    node->minute = 7;
    allocator.deallocate(node, 1);
    EXPECT_DEATH(static_cast<void>(*static_cast<volatile std::int32_t*>(&node->minute)), "use-after-poison");
}

}  // namespace
