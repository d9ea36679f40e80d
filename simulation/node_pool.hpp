// The spare nodes of one waiting line: blocks handed back, kept on a free list to be handed out again.
#pragma once

#include <cstddef>

/// The memory of one line: it takes every block from its block source (`std::malloc` by
/// default) and keeps the single nodes handed back to it, to hand them out again.
///
/// It keeps nodes of one size only, that of the first node handed back that can hold its
/// free-list link (a pointer); a node too small for that, or of another size, goes back to
/// `std::free`, and a request of another size is never served from the kept ones.
/// Destroying it returns every node it keeps to `std::free`, so it must outlive every
/// allocator made from it. Under AddressSanitizer a spare node is poisoned while it waits,
/// so a use after it was handed back is reported.
class NodePool {
public:
    /// A source of blocks with `std::malloc`'s contract: a block of at least the given number
    /// of bytes, aligned for any standard type and released by `std::free`, or null.
    using BlockSource = void* (*)(std::size_t);

    /// A pool that takes its blocks from `std::malloc`.
    NodePool() noexcept;
    /// A pool that takes its blocks from `blockSource`, which must not be null.
    explicit NodePool(BlockSource blockSource) noexcept;
    NodePool(const NodePool&) = delete;
    NodePool& operator=(const NodePool&) = delete;
    NodePool(NodePool&&) = delete;
    NodePool& operator=(NodePool&&) = delete;
    ~NodePool();

    /// A spare node of `size` bytes, or null when the pool keeps none of that size.
    [[nodiscard]] void* take(std::size_t size) noexcept;

    /// A new block of `bytes` bytes from the block source. Throws `std::bad_alloc` when the
    /// source has none.
    [[nodiscard]] void* obtain(std::size_t bytes);

    /// Keeps `node`, a block of `size` bytes that this pool obtained, to hand it out again;
    /// frees it when it cannot hold the link or is not of the size the pool keeps.
    void give(void* node, std::size_t size) noexcept;

    /// The blocks obtained from the block source so far, nodes and arrays alike: the nodes
    /// kept are reused, not counted again.
    [[nodiscard]] std::size_t obtained() const noexcept { return blocks; }

private:
    /// A node on the free list: its memory holds the link to the next spare node.
    struct Spare {
        Spare* next;
    };

    /// Takes the first spare node off the free list. There must be one.
    void* takeSpare() noexcept;

    Spare* spare = nullptr;
    /// The size of the nodes kept, in bytes; 0 until the first that can be kept comes back.
    std::size_t nodeSize = 0;
    std::size_t blocks = 0;
    BlockSource source;
};
