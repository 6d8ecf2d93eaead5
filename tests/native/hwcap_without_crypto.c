/* Preloaded into a test process to stand for a core without the features that Crypto++ asks the
 * kernel for and would otherwise probe with a test instruction under a SIGILL handler: on aarch64
 * getauxval(AT_HWCAP) reports none of the crypto extensions (AES, PMULL, SHA-1, SHA-2, CRC32,
 * SHA-3, SM3, SM4, SHA-512); on ppc64le AT_HWCAP and AT_HWCAP2 report no AltiVec, no ISA 2.06,
 * 2.07 or 3.0 (POWER7, POWER8, POWER9), no vector crypto and no DARN; on armhf no NEON, no ARMv7
 * and none of the ARMv8 crypto extensions. That makes Crypto++ consider
 * probing for each. It also counts what a check needs to tell whether a probe ran: the queries of
 * those entries, and the calls of sigprocmask(), with which every SIGILL-guarded probe of Crypto++
 * saves and restores the signal mask around its test instruction. A check finds the counts with
 * dlsym(RTLD_DEFAULT, "hwcap_without_crypto_counts"). */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <signal.h>
#include <stdatomic.h>
#include <sys/auxv.h>

#if defined(__aarch64__)
#define HIDDEN_HWCAP                                                                            \
    (HWCAP_AES | HWCAP_PMULL | HWCAP_SHA1 | HWCAP_SHA2 | HWCAP_CRC32 | HWCAP_SHA3 | HWCAP_SM3 | \
     HWCAP_SM4 | HWCAP_SHA512)
#define HIDDEN_HWCAP2 0UL
#elif defined(__powerpc64__)
#define HIDDEN_HWCAP (PPC_FEATURE_HAS_ALTIVEC | PPC_FEATURE_ARCH_2_06)
#define HIDDEN_HWCAP2                                                                \
    (PPC_FEATURE2_ARCH_2_07 | PPC_FEATURE2_ARCH_3_00 | PPC_FEATURE2_HAS_VEC_CRYPTO | \
     PPC_FEATURE2_DARN)
#elif defined(__arm__)
/* NEON, and the bit Crypto++ reads as ARMv7 (29), in AT_HWCAP; AES, PMULL, SHA-1, SHA-2 and
 * CRC32 in AT_HWCAP2. */
#define HIDDEN_HWCAP (HWCAP_ARM_NEON | (1UL << 29))
#define HIDDEN_HWCAP2 0x1fUL
#else
#error "the features Crypto++ probes for are known for aarch64, ppc64le and armhf only"
#endif

static atomic_long hwcap_queries;
static atomic_long sigprocmask_calls;

void hwcap_without_crypto_counts(long *queries, long *sigprocmasks) {
    *queries = atomic_load(&hwcap_queries);
    *sigprocmasks = atomic_load(&sigprocmask_calls);
}

unsigned long getauxval(unsigned long type) {
    static unsigned long (*next)(unsigned long);
    if (next == NULL) next = (unsigned long (*)(unsigned long))dlsym(RTLD_NEXT, "getauxval");
    unsigned long value = next(type);
    if (type != AT_HWCAP && type != AT_HWCAP2) return value;
    atomic_fetch_add(&hwcap_queries, 1);
    return value & ~(unsigned long)(type == AT_HWCAP ? HIDDEN_HWCAP : HIDDEN_HWCAP2);
}

int sigprocmask(int how, const sigset_t *set, sigset_t *old) {
    static int (*next)(int, const sigset_t *, sigset_t *);
    if (next == NULL)
        next = (int (*)(int, const sigset_t *, sigset_t *))dlsym(RTLD_NEXT, "sigprocmask");
    atomic_fetch_add(&sigprocmask_calls, 1);
    return next(how, set, old);
}
