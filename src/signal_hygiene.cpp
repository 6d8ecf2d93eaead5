// Keeps the library from ever changing a signal disposition of the process it is loaded into,
// and from running an instruction that can fault while it detects CPU features.
//
// Crypto++ detects CPU features while its static objects are initialised. Where it guards a probe,
// it installs a SIGILL handler with signal(), runs one instruction of the feature, and puts the
// old handler back with signal() again. Inside a JVM that is harmful twice over: the round trip
// drops the SA_SIGINFO flag and the mask of the JVM's own handler (a JIT that relies on SIGILL can
// then crash), and even a handler put back exactly is seen as "modified" by the JVM's watcher
// thread under -Xcheck:jni if it looks during the probe, which happens while another thread is
// loading us.
//
// The library is therefore linked with --wrap=signal: Crypto++'s calls to signal() land here and
// never change a handler. What the call answers depends on what the probe runs:
//   x86-64   the probe runs CPUID, which exists on every x86-64 processor and never raises SIGILL.
//            The call is answered as if it had succeeded, so the probe goes ahead and finds every
//            feature the processor has.
//   aarch64  Crypto++ first asks the kernel (getauxval(AT_HWCAP)) and probes only a feature the
//            kernel did not report, by running an instruction that raises SIGILL on a core
//            without it. The call is refused, so the probe gives up at once and the feature is
//            taken as absent. Linux reports every feature the core has, so nothing is lost, and no
//            instruction that can fault ever runs inside a JVM.
//   ppc64le  the same: Crypto++ asks the kernel (AT_HWCAP, AT_HWCAP2) first and probes a POWER7,
//            POWER8 or POWER9 feature only if it was not reported; the call is refused.
//   s390x, riscv64  Crypto++ has no CPU-feature code there and never calls signal(); a call
//            would be refused.
//   i386     the processor's CPUID answers, but SSE2, which not every 32-bit x86 processor has,
//            is probed by running one of its instructions: the call is refused, so SSE2 is taken
//            as absent and Crypto++ keeps to its plain code.
//   armhf    as on aarch64: the kernel reports NEON and the ARMv7 and ARMv8 features (AT_HWCAP,
//            AT_HWCAP2), and the probe of a feature it did not report is refused.
// Nothing else in the library installs signal handlers. Another target has other probes: check
// them before adding it here.
#include <cerrno>
#include <csignal>

#if !defined(__x86_64__) && !defined(__aarch64__) &&                                  \
    !(defined(__powerpc64__) && defined(__LITTLE_ENDIAN__)) && !defined(__s390x__) && \
    !defined(__i386__) && !(defined(__arm__) && defined(__ARM_PCS_VFP)) &&            \
    !(defined(__riscv) && __riscv_xlen == 64)
#error "Crypto++'s SIGILL-guarded probes are not known for this architecture"
#endif

extern "C" __attribute__((visibility("hidden"))) sighandler_t __wrap_signal(int signal_number,
                                                                            sighandler_t) {
#if defined(__x86_64__)
    if (signal_number == SIGILL) {
        return SIG_DFL;  // any value but SIG_ERR: the CPUID probe goes ahead and "restores" this
    }
#else
    static_cast<void>(signal_number);  // every probe on the other targets is refused
#endif
    errno = EINVAL;
    return SIG_ERR;
}
