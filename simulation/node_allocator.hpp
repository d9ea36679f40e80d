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

/// The allocator of the line's nodes. It keeps the single nodes handed back to it on a
/// free list of its own and hands them out again; only when it has none left does it ask
/// `std::malloc`, and requests for more than one element always go to `std::malloc` and
/// back to `std::free`. When memory runs out, the standard allocator signals it with its
/// exception, which ends the program. Destroying it returns every node it holds to
/// `std::free`, so the memory it keeps is at most the most nodes in use at once.
///
/// It is meant for one list that is never copied, moved or spliced. A copy, and an
/// allocator converted from one of another element type, starts with no spare nodes, so
/// no node is ever freed twice. Any two compare equal: every node comes from `std::malloc`,
/// so each can take back what the other handed out. Under AddressSanitizer a spare node is
/// poisoned while it waits, so a use after it was handed back is reported.
template <typename T>
class NodeAllocator {
public:
    using value_type = T;

    NodeAllocator() = default;
    NodeAllocator(const NodeAllocator& /*other*/) noexcept {}
    template <typename U>
    explicit(false) NodeAllocator(const NodeAllocator<U>& /*other*/) noexcept {}
    NodeAllocator& operator=(const NodeAllocator&) = delete;
    ~NodeAllocator() {
        while (spare != nullptr) {
            std::free(takeSpare());
        }
    }

    [[nodiscard]] T* allocate(std::size_t count) {
        if (count == 1 && spare != nullptr) {
            return static_cast<T*>(takeSpare());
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
        if (count != 1) {
            std::free(node);
            return;
        }
        static_assert(sizeof(T) >= sizeof(Spare), "a spare node must have room for the link to the next one");
        static_assert(alignof(T) >= alignof(Spare), "a spare node must be aligned for the link to the next one");
        spare = ::new (static_cast<void*>(node)) Spare{spare};
#if defined(QUEUESIM_ADDRESS_SANITIZER)
        ASAN_POISON_MEMORY_REGION(node, sizeof(T));
#endif
    }

    template <typename U>
    bool operator==(const NodeAllocator<U>& /*other*/) const {
        return true;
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
        ASAN_UNPOISON_MEMORY_REGION(node, sizeof(T));
#endif
        spare = node->next;
        return node;
    }

    Spare* spare = nullptr;
};
