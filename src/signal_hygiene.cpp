// Keeps loading the library from changing the process's SIGILL handler.
//
// Crypto++ detects CPU features while its static objects are initialised, and on x86 it guards
// each CPUID probe by installing a SIGILL handler with signal() and putting the old one back with
// signal() again. That round trip loses the SA_SIGINFO flag and the mask of the handler the JVM
// installed, which the JVM reports under -Xcheck:jni and which can crash it where the JIT relies
// on SIGILL. Crypto++ is linked into this library, so its initialisers run in the library's own
// init array, ordered by priority: the disposition is saved before Crypto++'s first initialiser
// (priority 250 and up) and restored after its last one, and the CPU detection is forced inside
// that window so that no probe runs later during a call.
//
// This is the only code of the library that runs at load time.
#include <cryptopp/cpu.h>

#include <csignal>

namespace {

struct sigaction saved_sigill;
bool sigill_saved = false;

__attribute__((constructor(101))) void save_sigill() {
    sigill_saved = sigaction(SIGILL, nullptr, &saved_sigill) == 0;
}

__attribute__((constructor(1000))) void restore_sigill() {
#if defined(__x86_64__) || defined(__i386__)
    (void)CryptoPP::HasSSE2();  // runs the detection now if no initialiser has yet
#endif
    if (sigill_saved) {
        sigaction(SIGILL, &saved_sigill, nullptr);
    }
}

}  // namespace
