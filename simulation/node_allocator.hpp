// The allocator of the waiting line's nodes: spare nodes kept on a free list and handed out again.
#pragma once

#include <cstddef>
#include <cstdlib>
#include <limits>
#include <new>

#include "simulation/node_pool.hpp"

/// A type whose objects a block from `std::malloc` can hold: aligned no more strictly than
/// `std::max_align_t`.
template <typename T>
concept MallocAligned = alignof(T) <= alignof(std::max_align_t);

/// The allocator of the line's nodes. It hands out single nodes from its `NodePool` and
/// hands them back to it; only when the pool has none does it take a new block, and
/// requests for more than one element always take a new block and go back to `std::free`.
/// The memory a line keeps is thus at most the most nodes in use at once.
///
/// Its blocks come from the pool's block source, `std::malloc`'s alignment, so an element
/// type aligned beyond `std::max_align_t` is refused at compile time. When the block source
/// has no memory, `allocate` throws `std::bad_alloc`, and `std::bad_array_new_length` for a
/// count whose size in bytes does not fit in `std::size_t`.
///
/// Every copy of it, and every allocator converted from it for another element type,
/// shares its pool, as a standard list needs whatever copy it allocates through. Two
/// compare equal when they share a pool.
template <MallocAligned T>
class NodeAllocator {
public:
    using value_type = T;

    /// An allocator that keeps its spare nodes in `spareNodes`, which must outlive it.
    explicit NodeAllocator(NodePool& spareNodes) noexcept : pool(&spareNodes) {}
    template <MallocAligned U>
    explicit(false) NodeAllocator(const NodeAllocator<U>& other) noexcept : pool(other.pool) {}

    [[nodiscard]] T* allocate(std::size_t count) {
        if (count == 1) {
            if (void* node = pool->take(sizeof(T))) {
                return static_cast<T*>(node);
            }
        }
        if (count > std::numeric_limits<std::size_t>::max() / sizeof(T)) {
            throw std::bad_array_new_length();
        }
        return static_cast<T*>(pool->obtain(count * sizeof(T)));
    }

    void deallocate(T* node, std::size_t count) noexcept {
        if (count == 1) {
            pool->give(node, sizeof(T));
        } else {
            std::free(node);
        }
    }

    template <MallocAligned U>
    bool operator==(const NodeAllocator<U>& other) const noexcept {
        return pool == other.pool;
    }

private:
    template <MallocAligned U>
    friend class NodeAllocator;

    NodePool* pool;
};
