// The allocator of the waiting line's nodes: spare nodes kept on a free list and handed out again.
#pragma once

#include <cstddef>
#include <cstdlib>
#include <limits>
#include <memory>
#include <new>

#if defined(__SANITIZE_ADDRESS__)
#define QUEUESIM_ADDRESS_SANITIZER 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define QUEUESIM_ADDRESS_SANITIZER 1
#endif
#endif
#if defined(QUEUESIM_ADDRESS_SANITIZER)
#include <sanitizer/asan_interface.h>
#endif

/// The spare nodes of one line: nodes handed back by its allocators, kept to be handed out
/// again. It keeps nodes of one size, that of the first node handed back to it; a node of
/// another size goes back to `std::free`. Destroying it returns every node it keeps to
/// `std::free`, so it must outlive every allocator made from it. Under AddressSanitizer a
/// spare node is poisoned while it waits, so a use after it was handed back is reported.
class NodePool {
public:
    NodePool() = default;
    NodePool(const NodePool&) = delete;
    NodePool& operator=(const NodePool&) = delete;
    NodePool(NodePool&&) = delete;
    NodePool& operator=(NodePool&&) = delete;
    ~NodePool() {
        while (spare != nullptr) {
            std::free(takeSpare());
        }
    }

    /// A spare node of `size` bytes, or null when the pool has none of that size.
    [[nodiscard]] void* take(std::size_t size) {
        if (spare == nullptr || size != nodeSize) {
            return nullptr;
        }
        return takeSpare();
    }

    /// Keeps `node`, a block of `size` bytes from `std::malloc`, to hand it out again.
    void give(void* node, std::size_t size) {
        if (nodeSize == 0) {
            nodeSize = size;
        }
        if (size != nodeSize || size < sizeof(Spare)) {
            std::free(node);
            return;
        }
        spare = ::new (node) Spare{spare};
#if defined(QUEUESIM_ADDRESS_SANITIZER)
        ASAN_POISON_MEMORY_REGION(node, size);
#endif
    }

private:
    /// A node on the free list: its memory holds the link to the next spare node.
    struct Spare {
        Spare* next;
    };

    /// Takes the first spare node off the free list. There must be one.
    void* takeSpare() {
        Spare* const node = spare;
#if defined(QUEUESIM_ADDRESS_SANITIZER)
        ASAN_UNPOISON_MEMORY_REGION(node, nodeSize);
#endif
        spare = node->next;
        return node;
    }

    Spare* spare = nullptr;
    /// The size of the nodes kept, in bytes; 0 until the first is handed back.
    std::size_t nodeSize = 0;
};

/// The allocator of the line's nodes. It hands out single nodes from its `NodePool` and
/// hands them back to it; only when the pool has none does it ask `std::malloc`, and
/// requests for more than one element always go to `std::malloc` and back to `std::free`.
/// When memory runs out, the standard allocator signals it with its exception, which ends
/// the program. The memory a line keeps is thus at most the most nodes in use at once.
///
/// Every copy of it, and every allocator converted from it for another element type,
/// shares its pool, as a standard list needs whatever copy it allocates through. Two
/// compare equal when they share a pool.
template <typename T>
class NodeAllocator {
public:
    using value_type = T;

    /// An allocator that keeps its spare nodes in `spareNodes`, which must outlive it.
    explicit NodeAllocator(NodePool& spareNodes) noexcept : pool(&spareNodes) {}
    template <typename U>
    explicit(false) NodeAllocator(const NodeAllocator<U>& other) noexcept : pool(other.pool) {}

    [[nodiscard]] T* allocate(std::size_t count) {
        if (count == 1) {
            if (void* node = pool->take(sizeof(T))) {
                return static_cast<T*>(node);
            }
        }
        constexpr std::size_t largestCount = std::numeric_limits<std::size_t>::max() / sizeof(T);
        for (;;) {
            if (count <= largestCount) {
                if (void* node = std::malloc(count * sizeof(T))) {
                    return static_cast<T*>(node);
                }
            }
            // Where malloc failed, the standard allocator throws std::bad_alloc (or
            // std::bad_array_new_length for a count too large); should it find memory after
            // all, the memory is handed back and malloc tried again.
            std::allocator<T> standard;
            standard.deallocate(standard.allocate(count), count);
        }
    }

    void deallocate(T* node, std::size_t count) {
        if (count == 1) {
            pool->give(node, sizeof(T));
        } else {
            std::free(node);
        }
    }

    template <typename U>
    bool operator==(const NodeAllocator<U>& other) const {
        return pool == other.pool;
    }

private:
    template <typename U>
    friend class NodeAllocator;

    NodePool* pool;
};
