// Old glibc symbol versions for libPellacor.so, so that the library, built on a new glibc, loads on
// every glibc from the oldest one its row of cmake/platforms.txt names (2.17; 2.4 on s390x, 2.11
// on i386, 2.27 on riscv64).
//
// The C++ runtime and Crypto++ are linked in statically, but they were compiled against this
// machine's glibc, and so is our own code: left alone, the link records symbol versions as new as
// the glibc of the build machine, and the dynamic linker of an older system refuses the library
// ("version `GLIBC_2.3x' not found"). Each piece below replaces one such reference with one that
// the oldest glibc already has, without adding a library to what the file needs (glibc's and
// libgcc_s.so.1, which every glibc system has). The build links with --wrap for each wrapped name
// (CMakeLists.txt, pellacor_old_glibc_symbols), so a call to NAME anywhere in the link lands in
// __wrap_NAME here, whichever file makes it. __libc_single_threaded, which glibc itself must not
// supply, and on ppc64le one function of libstdc++ are defined here outright.
//
//   __libc_single_threaded (2.32)   libstdc++ reads it to skip atomic operations while a process
//       has one thread. A hidden definition that stays 0 keeps libstdc++ on its atomic paths, which
//       it must take anyway inside a JVM, where other threads always exist.
//   pthread_once (2.34)   glibc 2.34 moved it from libpthread into libc under a new version; the
//       old version, which every glibc has, is the same function. On a glibc older than 2.34 the
//       old version is found in libpthread.so.0, which every JVM has loaded and made global. The
//       reference is strong on purpose: where no libpthread is in reach, loading fails and says
//       which symbol is missing, rather than the library running unlocked among threads it cannot
//       see.
//   fstat, fstat64 (2.33)   before 2.33 glibc exported only __fxstat(version, fd, buf) and
//       __fxstat64, which the headers wrapped; they are still there and are what fstat and fstat64
//       were, with the same struct stat.
//   log, pow (2.29)   the versions of 2.29 only dropped the old error handling through matherr;
//       the results are the same.
//   __strtoieee128_l, __vsnprintfieee128 (2.32, ppc64le)   the library is compiled, as Debian's
//       ppc64el is, with IBM's double-double long double, and so is every stream it uses. Each
//       std::locale of libstdc++ also gets the number and money facets of programs compiled with
//       IEEE 128-bit long double, which read and print through these two. No code in the library
//       is such a program, and its libstdc++ is hidden inside it, so no code could ever ask for
//       those facets: the function that adds them to a locale is defined here to add none (a
//       lookup of one would throw std::bad_cast), which keeps them, and the two, out of the link.
// (__tls_get_addr_opt, 2.22 on ppc64le, is kept out by the linker: --no-tls-get-addr-optimize.)
#include <pthread.h>
#include <sys/stat.h>

#include <locale>

// The oldest version of each symbol on this architecture (its first glibc release; on i386, whose
// port is older than symbol versions, __fxstat64 came in 2.2), and the version argument of __fxstat
// that stands for the struct stat of the headers (_STAT_VER).
#define PELLACOR_FXSTAT64_GLIBC PELLACOR_OLDEST_GLIBC
#if defined(__x86_64__)
#define PELLACOR_OLDEST_GLIBC "GLIBC_2.2.5"
#define PELLACOR_STAT_VERSION 1
#elif defined(__aarch64__)
#define PELLACOR_OLDEST_GLIBC "GLIBC_2.17"
#define PELLACOR_STAT_VERSION 0
#elif defined(__powerpc64__) && defined(__LITTLE_ENDIAN__)
#define PELLACOR_OLDEST_GLIBC "GLIBC_2.17"
#define PELLACOR_STAT_VERSION 1
#elif defined(__s390x__)
#define PELLACOR_OLDEST_GLIBC "GLIBC_2.2"
#define PELLACOR_STAT_VERSION 1
#elif defined(__i386__)
#define PELLACOR_OLDEST_GLIBC "GLIBC_2.0"
#undef PELLACOR_FXSTAT64_GLIBC
#define PELLACOR_FXSTAT64_GLIBC "GLIBC_2.2"
#define PELLACOR_STAT_VERSION 3
#elif defined(__arm__) && defined(__ARM_PCS_VFP)
#define PELLACOR_OLDEST_GLIBC "GLIBC_2.4"
#define PELLACOR_STAT_VERSION 3
#elif defined(__riscv) && __riscv_xlen == 64
#define PELLACOR_OLDEST_GLIBC "GLIBC_2.27"
#define PELLACOR_STAT_VERSION 0
#else
#error "no oldest glibc symbol versions are known for this architecture"
#endif

#define PELLACOR_HIDDEN __attribute__((visibility("hidden")))
#define PELLACOR_OLDEST(local, name) __asm__(".symver " #local "," #name "@" PELLACOR_OLDEST_GLIBC)

extern "C" {

// ---- the old versions called ----
int oldest_pthread_once(pthread_once_t*, void (*)());
int oldest_fxstat(int, int, struct stat*);
int oldest_fxstat64(int, int, struct stat64*);
double oldest_log(double);
double oldest_pow(double, double);
PELLACOR_OLDEST(oldest_pthread_once, pthread_once);
PELLACOR_OLDEST(oldest_fxstat, __fxstat);
__asm__(".symver oldest_fxstat64,__fxstat64@" PELLACOR_FXSTAT64_GLIBC);
PELLACOR_OLDEST(oldest_log, log);
PELLACOR_OLDEST(oldest_pow, pow);

// ---- libstdc++ ----
PELLACOR_HIDDEN char __libc_single_threaded = 0;

// ---- threads ----
PELLACOR_HIDDEN int __wrap_pthread_once(pthread_once_t* once, void (*init)()) {
    return oldest_pthread_once(once, init);
}

// ---- files, maths ----
PELLACOR_HIDDEN int __wrap_fstat(int fd, struct stat* status) {
    return oldest_fxstat(PELLACOR_STAT_VERSION, fd, status);
}

PELLACOR_HIDDEN int __wrap_fstat64(int fd, struct stat64* status) {
    return oldest_fxstat64(PELLACOR_STAT_VERSION, fd, status);
}

PELLACOR_HIDDEN double __wrap_log(double x) { return oldest_log(x); }

PELLACOR_HIDDEN double __wrap_pow(double x, double y) { return oldest_pow(x, y); }

}  // extern "C"

#if defined(_GLIBCXX_LONG_DOUBLE_ALT128_COMPAT)
// ---- the IEEE 128-bit long double facets ----
void std::locale::_Impl::_M_init_extra_ldbl128(bool) {}
#endif
