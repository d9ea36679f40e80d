// Signals' dispositions and mask read and set through the kernel's own calls, for the signals
// that the C library keeps for itself and refuses to let a program set.
#pragma once

#include <sys/syscall.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <csignal>
#include <cstddef>

/// A set of signals as the kernel takes it: one bit for each signal from 1, in words of the
/// kernel's unsigned long. (The C library's _NSIG counts signal 0 too.)
struct KernelSignalSet {
    std::array<unsigned long, _NSIG / 8 / sizeof(unsigned long)> words{};
};

/// Adds `signal`, which is at least 1 and below _NSIG, to `set`.
inline void addSignal(KernelSignalSet& set, int signal) {
    const auto bit = static_cast<std::size_t>(signal - 1);
    set.words[bit / (8 * sizeof(unsigned long))] |= 1UL << (bit % (8 * sizeof(unsigned long)));
}

/// A disposition as the kernel's rt_sigaction takes it, which is not the C library's struct
/// sigaction: its fields in the kernel's order for this architecture, a restorer only where
/// the kernel has one, and the kernel's signal set of one bit for each signal.
struct KernelDisposition {
#if defined(__mips__)
    unsigned int flags = 0;
    void (*handler)(int) = SIG_DFL;
#else
    void (*handler)(int) = SIG_DFL;
    unsigned long flags = 0;
#endif
#if defined(__x86_64__) || defined(__i386__) || defined(__arm__) || defined(__aarch64__) || defined(__powerpc__) || \
    defined(__s390__)
    void (*restorer)() = nullptr;
#endif
    KernelSignalSet mask{};
};

/// Whether this build knows the layout of the kernel's disposition for its architecture.
inline constexpr bool kernelDispositionKnown =
#if defined(__x86_64__) || defined(__i386__) || defined(__arm__) || defined(__aarch64__) || defined(__powerpc__) || \
    defined(__s390__) || defined(__riscv) || defined(__loongarch__) || defined(__mips__)
    true;
#else
    false;
#endif

/// The signals that the C library keeps for itself: from the kernel's first real-time signal
/// up to, not including, the first that it gives programs (SIGRTMIN).
inline constexpr int firstReservedSignal = __SIGRTMIN;

/// Reads signal `signal`'s disposition into `current` (when not null) and, when `wanted` is not
/// null, sets it, through the kernel itself; async-signal-safe. False, with errno set, when the
/// kernel refuses, or when this build does not know its layout (ENOSYS).
inline bool kernelSignalAction(int signal, const KernelDisposition* wanted, KernelDisposition* current) {
    if constexpr (!kernelDispositionKnown) {
        errno = ENOSYS;
        return false;
    }
    return syscall(SYS_rt_sigaction, signal, wanted, current, sizeof(KernelSignalSet)) == 0;
}

/// sigprocmask through the kernel itself, which also blocks the signals that the C library
/// keeps; `set` and `previous` may be null. False, with errno set, when the kernel refuses.
inline bool kernelSignalMask(int how, const KernelSignalSet* set, KernelSignalSet* previous) {
    return syscall(SYS_rt_sigprocmask, how, set, previous, sizeof(KernelSignalSet)) == 0;
}
