// The seccomp filter that makes chosen system calls of a child fail.
#pragma once

#include "tests/support/process_launcher.hpp"

#include <linux/filter.h>

#include <cstdint>
#include <optional>
#include <vector>

/// The seccomp audit architecture of this build's target, when the launcher knows it.
[[nodiscard]] std::optional<std::uint32_t> auditArchitecture();

/// A seccomp filter that makes each of `faults` fail as it says and allows every other call,
/// also every call of another architecture. `faults` holds at most `maxFaults` entries and
/// auditArchitecture() knows this target; the filter is then no longer than the kernel takes.
[[nodiscard]] std::vector<sock_filter> faultFilter(const std::vector<SystemCallFault>& faults);
