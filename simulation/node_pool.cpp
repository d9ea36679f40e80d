// The spare nodes of one waiting line, and their poisoning under AddressSanitizer.
#include "simulation/node_pool.hpp"

#include <cstddef>
#include <cstdlib>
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

namespace {

void* fromMalloc(std::size_t bytes) { return std::malloc(bytes); }

}  // namespace

NodePool::NodePool() noexcept : source(fromMalloc) {}

NodePool::NodePool(BlockSource blockSource) noexcept : source(blockSource) {}

NodePool::~NodePool() {
    while (spare != nullptr) {
        // takeSpare reads the link before the node is freed, so the walk never touches released
        // memory.
        std::free(takeSpare());
    }
}

void* NodePool::take(std::size_t size) noexcept {
    if (spare == nullptr || size != nodeSize) {
        return nullptr;
    }
    return takeSpare();
}

void* NodePool::obtain(std::size_t bytes) {
    void* const block = source(bytes);
    if (block == nullptr) {
        throw std::bad_alloc();
    }
    // Counted only once the source has delivered, so a failed request leaves the count unchanged.
    ++blocks;
    return block;
}

void NodePool::give(void* node, std::size_t size) noexcept {
    // With 8-byte pointers, a 4-byte node is freed; if a 24-byte node then sets nodeSize, a later
    // 32-byte one is freed too.
    if (size < sizeof(Spare) || (nodeSize != 0 && size != nodeSize)) {
        std::free(node);
        return;
    }
    nodeSize = size;
    // The initializer reads the old head before the assignment replaces it, so the last node given
    // is the first taken.
    spare = ::new (node) Spare{spare};
#if defined(QUEUESIM_ADDRESS_SANITIZER)
    ASAN_POISON_MEMORY_REGION(node, size);
#endif
}

void* NodePool::takeSpare() noexcept {
    Spare* const node = spare;
#if defined(QUEUESIM_ADDRESS_SANITIZER)
    // The link lies inside the poisoned node, so this must come before node->next is read.
    ASAN_UNPOISON_MEMORY_REGION(node, nodeSize);
#endif
    spare = node->next;
    return node;
}
