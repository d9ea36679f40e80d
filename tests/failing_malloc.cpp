// A library preloaded into the release program by the out-of-memory test: the first request
// to malloc after the program's first draw from rand fails, as when memory has run out.
#include <dlfcn.h>

#include <cerrno>
#include <cstddef>
#include <cstdlib>

namespace {

/// Set by the first draw; the next malloc then fails and clears it.
bool failNextMalloc = false;
/// Whether rand has been called yet.
bool drawn = false;

/// The C library's own function `name`, which this library stands in front of.
template <typename Function>
Function* next(const char* name) {
    return reinterpret_cast<Function*>(dlsym(RTLD_NEXT, name));
}

}  // namespace

extern "C" {

// NOLINTNEXTLINE(readability-inconsistent-declaration-parameter-name): the C library names it its own way.
void* malloc(std::size_t size) {
    if (failNextMalloc) {
        failNextMalloc = false;
        errno = ENOMEM;
        return nullptr;
    }
    static auto* const real = next<void*(std::size_t)>("malloc");
    return real(size);
}

int rand() {
    static auto* const real = next<int()>("rand");
    const int draw = real();
    if (!drawn) {
        drawn = true;
        failNextMalloc = true;
    }
    return draw;
}

}  // extern "C"
