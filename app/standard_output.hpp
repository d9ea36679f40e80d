// Closing standard output at the end of a run, and reporting output that was lost.
#pragma once

/// Name the diagnostic uses when the program was invoked under none.
inline constexpr const char* fallbackProgramName = "queuesim";
/// Exit status when standard output could not be written.
inline constexpr int outputFailedStatus = 1;

/// Flushes and closes standard output, and returns the exit status: 0 when everything
/// written to `std::cout` reached its file, `outputFailedStatus` otherwise. On failure it
/// writes one line to standard error: `invokedName` (`fallbackProgramName` when it is null
/// or empty), ": write error" and, when the C library gave one, ": " and its reason.
/// Call it once, last: afterwards `std::cout` and `std::wcout` are detached and write nothing.
[[nodiscard]] int closeStandardOutput(const char* invokedName);
