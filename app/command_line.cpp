// Reading the duration of a run from the command line.
#include "app/command_line.hpp"

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <limits>
#include <optional>
#include <ostream>

// Separates an absent argument, which gives the default, from a rejected one, which gives nullopt.
std::optional<std::int32_t> parseDuration(int argc, const char* const* argv) {
    if (argc < 2) {
        return defaultDuration;
    }
    const char* const text = argv[1];
    char* end = nullptr;
    // strtol sets errno on overflow but never clears it, so an old ERANGE would reject a good
    // number.
    errno = 0;
    const long value = std::strtol(text, &end, 10);
    const bool converted = end != text && errno != ERANGE;
    // With a 64-bit long, 2147483648 converts without ERANGE; the upper bound rejects it before
    // the cast.
    if (!converted || value > std::numeric_limits<std::int32_t>::max() || value < minimumDuration) {
        return std::nullopt;
    }
    return static_cast<std::int32_t>(value);
}

void printRejection(std::ostream& out, const char* programName) {
    out << "Invalid duration." << std::endl;
    out << "Usage: " << programName << " minutes (min " << minimumDuration << ")" << std::endl;
}
