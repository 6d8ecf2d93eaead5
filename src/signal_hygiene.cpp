// Keeps the library from ever changing a signal disposition of the process it is loaded into.
//
// Crypto++ detects CPU features while its static objects are initialised, and on x86 it guards
// each CPUID probe by installing a SIGILL handler with signal() and putting the old one back with
// signal() again. Inside a JVM that is harmful twice over: the round trip drops the SA_SIGINFO
// flag and the mask of the JVM's own handler (a JIT that relies on SIGILL can then crash), and
// even a handler put back exactly is seen as "modified" by the JVM's watcher thread under
// -Xcheck:jni if it looks during the probe, which happens while another thread is loading us.
//
// The library is therefore linked with --wrap=signal: Crypto++'s calls to signal() land here and
// change nothing. CPUID exists on every x86-64 processor and never raises SIGILL, so the guard
// is not needed there. Nothing else in the library installs signal handlers.
#include <cerrno>
#include <csignal>

#if !defined(__x86_64__)
#error "signal() is wrapped on the grounds that CPUID cannot fault; check the probes of this target"
#endif

extern "C" __attribute__((visibility("hidden"))) sighandler_t __wrap_signal(int signal_number,
                                                                            sighandler_t) {
    if (signal_number == SIGILL) {
        return SIG_DFL;  // any value but SIG_ERR: the probe goes ahead and "restores" this
    }
    errno = EINVAL;
    return SIG_ERR;
}
