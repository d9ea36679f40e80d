// A library preloaded into the program by the clock tests: the C library's clock reads answer
// the second that QUEUESIM_FIXED_CLOCK gives, as the C library would at that second.
//
// It stands in for the C library's original `time` and `clock_gettime`, whose time_t is a
// long (32 bits on 32-bit targets), and for the 64-bit `__time64` and `__clock_gettime64`
// that 32-bit glibc targets have besides (glibc 2.34 and later; a 64-bit program never
// calls these two). So the C library's headers must declare the original functions here,
// whatever time_t the rest of the build chooses.
#undef _TIME_BITS
#undef _FILE_OFFSET_BITS

#include <dlfcn.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <ctime>
#include <limits>
#include <optional>

namespace {

/// What __clock_gettime64 fills in: a 64-bit second and the nanoseconds in a 32-bit field
/// padded to 64 bits, whose place in those 64 bits depends on the byte order.
struct Timespec64 {
    std::int64_t seconds;
    std::int64_t nanosecondsAndPadding;
};

/// The second given in QUEUESIM_FIXED_CLOCK, a decimal integer; nothing when it is unset or
/// not a whole number, and the clock is then the C library's own.
std::optional<std::int64_t> fixedSecond() {
    const char* const text = std::getenv("QUEUESIM_FIXED_CLOCK");
    if (text == nullptr || *text == '\0') {
        return std::nullopt;
    }
    char* end = nullptr;
    errno = 0;
    const long long second = std::strtoll(text, &end, 10);
    if (*end != '\0' || errno != 0) {
        return std::nullopt;
    }
    return second;
}

/// True when `second` fits in the original time_t.
bool fitsOriginalTime(std::int64_t second) {
    return second >= std::numeric_limits<std::time_t>::min() && second <= std::numeric_limits<std::time_t>::max();
}

/// The kernel's reading of `clock` into `out`, a timespec of the kernel's call `call`, asked
/// for without the C library: AddressSanitizer's allocator reads the monotonic clock while it
/// holds a lock that dlsym, which frees memory, would then wait for.
template <typename Timespec>
int kernelClock(long call, clockid_t clock, Timespec* out) {
    return static_cast<int>(syscall(call, clock, out));
}

/// The C library's own function `name`, which this library stands in front of; null when
/// the C library has none of that name.
template <typename Function>
Function* next(const char* name) {
    return reinterpret_cast<Function*>(dlsym(RTLD_NEXT, name));
}

}  // namespace

extern "C" {

// As glibc's own: a second beyond the range of the original time_t fails with EOVERFLOW.
// NOLINTNEXTLINE(readability-inconsistent-declaration-parameter-name): the C library names them its own way.
std::time_t time(std::time_t* out) {
    const std::optional<std::int64_t> second = fixedSecond();
    if (!second) {
        return next<std::time_t(std::time_t*)>("time")(out);
    }
    if (!fitsOriginalTime(*second)) {
        errno = EOVERFLOW;
        return -1;
    }
    const auto value = static_cast<std::time_t>(*second);
    if (out != nullptr) {
        *out = value;
    }
    return value;
}

// NOLINTNEXTLINE(bugprone-reserved-identifier,readability-identifier-naming): the C library's name.
std::int64_t __time64(std::int64_t* out) {
    const std::optional<std::int64_t> second = fixedSecond();
    if (!second) {
        return next<std::int64_t(std::int64_t*)>("__time64")(out);
    }
    if (out != nullptr) {
        *out = *second;
    }
    return *second;
}

// NOLINTNEXTLINE(readability-inconsistent-declaration-parameter-name): the C library names them its own way.
int clock_gettime(clockid_t clock, timespec* out) {
    if (clock != CLOCK_REALTIME) {
        return kernelClock(SYS_clock_gettime, clock, out);
    }
    const std::optional<std::int64_t> second = fixedSecond();
    if (!second) {
        return next<int(clockid_t, timespec*)>("clock_gettime")(clock, out);
    }
    if (!fitsOriginalTime(*second)) {
        errno = EOVERFLOW;
        return -1;
    }
    *out = timespec{static_cast<std::time_t>(*second), 0};
    return 0;
}

// NOLINTNEXTLINE(bugprone-reserved-identifier,readability-identifier-naming): the C library's name.
int __clock_gettime64(clockid_t clock, Timespec64* out) {
    if (clock != CLOCK_REALTIME) {
#ifdef SYS_clock_gettime64
        return kernelClock(SYS_clock_gettime64, clock, out);
#else
        return kernelClock(SYS_clock_gettime, clock, out);
#endif
    }
    const std::optional<std::int64_t> second = fixedSecond();
    if (!second) {
        return next<int(clockid_t, Timespec64*)>("__clock_gettime64")(clock, out);
    }
    *out = Timespec64{*second, 0};
    return 0;
}

}  // extern "C"
