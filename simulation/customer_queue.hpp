// The line of waiting customers in front of the server, first in, first out.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <limits>
#include <list>
#include <memory>

/// Takes the line's nodes straight from `std::malloc` and returns them to `std::free`,
/// without the extra calls of the global `operator new` and `operator delete`. When memory
/// runs out, the standard allocator signals it with its exception, which ends the program.
template <typename T>
struct NodeAllocator {
    using value_type = T;

    NodeAllocator() = default;
    template <typename U>
    explicit(false) NodeAllocator(const NodeAllocator<U>& /*other*/) {}

    [[nodiscard]] T* allocate(std::size_t count) {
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

    void deallocate(T* node, std::size_t /*count*/) { std::free(node); }

    template <typename U>
    bool operator==(const NodeAllocator<U>& /*other*/) const {
        return true;
    }
};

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
    /// Allocates one node; running out of memory ends the program.
    void push(std::int32_t minute);

    /// Removes the customer at the front. The line must not be empty.
    void pop();

    /// The arrival minute of the earliest customer still waiting.
    /// The line must not be empty.
    [[nodiscard]] const std::int32_t& front() const;

    /// True when nobody is waiting.
    [[nodiscard]] bool empty() const;

private:
    std::list<std::int32_t, NodeAllocator<std::int32_t>> customers;
};
