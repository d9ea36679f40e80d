// Reading the duration of a run from the command line, and the answer to one it rejects.
#pragma once

#include <cstdint>
#include <optional>
#include <ostream>

/// Duration of a run when the command line gives none, in minutes (one day).
inline constexpr std::int32_t defaultDuration = 1440;
/// Shortest duration accepted from the command line, in minutes.
inline constexpr std::int32_t minimumDuration = 30;

/// The duration in minutes, or nothing when the command line's is rejected.
/// With fewer than two arguments (0 included) it is `defaultDuration`. Otherwise only
/// `argv[1]` is read: leading white space, an optional sign and decimal digits, anything
/// after the digits ignored. It is rejected when it has no digit there, when the number
/// does not fit a 32-bit signed integer, or when it is below `minimumDuration`.
/// Writes nothing.
[[nodiscard]] std::optional<std::int32_t> parseDuration(int argc, const char* const* argv);

/// Writes the two lines that answer a rejected duration, naming the program as
/// `programName`; each line ends with a newline and a flush.
void printRejection(std::ostream& out, const char* programName);
