// The seccomp filter that makes chosen system calls of a child fail: one short rule a fault,
// each jumping only within itself, so that no jump's 8-bit offset can overflow.
#include "tests/support/fault_filter.hpp"

#include "tests/support/process_launcher.hpp"

#include <linux/audit.h>
#include <linux/bpf_common.h>
#include <linux/filter.h>
#include <linux/seccomp.h>

#include <bit>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

namespace {

/// Instructions of the filter besides its rules: the architecture's load, check and allowance
/// of a foreign call, and the final allowance.
constexpr std::size_t frameLength = 4;
/// Instructions of the longest rule, a fault on one descriptor: the call's load and check, the
/// descriptor's load and check, and the failure.
constexpr std::size_t longestRule = 5;
static_assert(frameLength + maxFaults * longestRule <= BPF_MAXINSNS &&
                  frameLength + (maxFaults + 1) * longestRule > BPF_MAXINSNS,
              "maxFaults is the most faults whose filter the kernel takes");

/// Loads the word at `offset` of the call's seccomp_data.
constexpr sock_filter load(std::uint32_t offset) { return sock_filter{BPF_LD | BPF_W | BPF_ABS, 0, 0, offset}; }

/// Goes on with the next instruction when the loaded word equals `value`, else skips `skip`.
constexpr sock_filter unlessEqual(std::uint32_t value, std::uint8_t skip) {
    return sock_filter{BPF_JMP | BPF_JEQ | BPF_K, 0, skip, value};
}

/// Skips the next instruction when the loaded word equals `value`.
constexpr sock_filter skipIfEqual(std::uint32_t value) { return sock_filter{BPF_JMP | BPF_JEQ | BPF_K, 1, 0, value}; }

/// Ends the filter's run with `action`.
constexpr sock_filter give(std::uint32_t action) { return sock_filter{BPF_RET | BPF_K, 0, 0, action}; }

}  // namespace

std::optional<std::uint32_t> auditArchitecture() {
#if defined(__x86_64__)
    return AUDIT_ARCH_X86_64;
#elif defined(__i386__)
    return AUDIT_ARCH_I386;
#elif defined(__aarch64__)
    return AUDIT_ARCH_AARCH64;
#elif defined(__s390x__)
    return AUDIT_ARCH_S390X;
#else
    return std::nullopt;
#endif
}

std::vector<sock_filter> faultFilter(const std::vector<SystemCallFault>& faults) {
    // The low 32 bits of the first argument, the descriptor.
    constexpr std::uint32_t lowHalf = std::endian::native == std::endian::little ? 0 : 4;
    std::vector<sock_filter> filter{load(offsetof(seccomp_data, arch)),
                                    skipIfEqual(auditArchitecture().value_or(0)), give(SECCOMP_RET_ALLOW)};
    for (const SystemCallFault& fault : faults) {
        const bool anyCall = fault.descriptor == anyDescriptor;
        filter.push_back(load(offsetof(seccomp_data, nr)));
        filter.push_back(unlessEqual(static_cast<std::uint32_t>(fault.call), anyCall ? 1 : 3));
        if (!anyCall) {
            filter.push_back(load(offsetof(seccomp_data, args) + lowHalf));
            filter.push_back(unlessEqual(static_cast<std::uint32_t>(fault.descriptor), 1));
        }
        filter.push_back(give(SECCOMP_RET_ERRNO | (static_cast<std::uint32_t>(fault.error) & SECCOMP_RET_DATA)));
    }
    filter.push_back(give(SECCOMP_RET_ALLOW));
    return filter;
}
