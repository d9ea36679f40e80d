// A library preloaded into the program by the clock tests: the C library's clock reads answer
// the second that QUEUESIM_FIXED_CLOCK gives, as the C library would at that second.
//
// It declares the clock functions itself rather than through <ctime>, whose declarations
// follow the build's choice of time_t: `time` and `clock_gettime` here are the C library's
// original ones, whose time_t is a long (32 bits on 32-bit targets), and `__time64` and
// `__clock_gettime64` the 64-bit ones that 32-bit glibc targets have besides (glibc 2.34 and
// later); a 64-bit program never calls these two.
#include <dlfcn.h>

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <limits>
#include <optional>

namespace {

/// The clock whose second is fixed: CLOCK_REALTIME, the same number on every Linux target.
constexpr int realtimeClock = 0;

/// What the C library's original clock_gettime fills in.
struct LegacyTimespec {
    long seconds;
    long nanoseconds;
};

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

/// True when `second` fits in a long, the original time_t.
bool fitsLegacyTime(std::int64_t second) {
    return second >= std::numeric_limits<long>::min() && second <= std::numeric_limits<long>::max();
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
long time(long* out) {
    const std::optional<std::int64_t> second = fixedSecond();
    if (!second) {
        return next<long(long*)>("time")(out);
    }
    if (!fitsLegacyTime(*second)) {
        errno = EOVERFLOW;
        return -1;
    }
    const long value = static_cast<long>(*second);
    if (out != nullptr) {
        *out = value;
    }
    return value;
}

std::int64_t __time64(std::int64_t* out) {  // NOLINT(bugprone-reserved-identifier): the C library's name.
    const std::optional<std::int64_t> second = fixedSecond();
    if (!second) {
        return next<std::int64_t(std::int64_t*)>("__time64")(out);
    }
    if (out != nullptr) {
        *out = *second;
    }
    return *second;
}

int clock_gettime(int clock, LegacyTimespec* out) {
    const std::optional<std::int64_t> second = fixedSecond();
    if (clock != realtimeClock || !second) {
        return next<int(int, LegacyTimespec*)>("clock_gettime")(clock, out);
    }
    if (!fitsLegacyTime(*second)) {
        errno = EOVERFLOW;
        return -1;
    }
    *out = LegacyTimespec{static_cast<long>(*second), 0};
    return 0;
}

int __clock_gettime64(int clock, Timespec64* out) {  // NOLINT(bugprone-reserved-identifier): the C library's name.
    const std::optional<std::int64_t> second = fixedSecond();
    if (clock != realtimeClock || !second) {
        return next<int(int, Timespec64*)>("__clock_gettime64")(clock, out);
    }
    *out = Timespec64{*second, 0};
    return 0;
}

}  // extern "C"
