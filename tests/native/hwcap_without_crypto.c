/* Preloaded into a test process on aarch64 to stand for a core without the crypto extensions:
 * getauxval(AT_HWCAP) reports none of them (AES, PMULL, SHA-1, SHA-2, CRC32, SHA-3, SM3, SM4,
 * SHA-512), which makes Crypto++ consider probing for each. It also counts what a check needs to
 * tell whether a probe ran: the queries of AT_HWCAP, and the calls of sigprocmask(), with which
 * every SIGILL-guarded probe of Crypto++ saves and restores the signal mask around its test
 * instruction. A check finds the counts with dlsym(RTLD_DEFAULT, "hwcap_without_crypto_counts"). */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <signal.h>
#include <stdatomic.h>
#include <sys/auxv.h>

#define CRYPTO_HWCAPS                                                                           \
    (HWCAP_AES | HWCAP_PMULL | HWCAP_SHA1 | HWCAP_SHA2 | HWCAP_CRC32 | HWCAP_SHA3 | HWCAP_SM3 | \
     HWCAP_SM4 | HWCAP_SHA512)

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
    if (type != AT_HWCAP) return value;
    atomic_fetch_add(&hwcap_queries, 1);
    return value & ~(unsigned long)CRYPTO_HWCAPS;
}

int sigprocmask(int how, const sigset_t *set, sigset_t *old) {
    static int (*next)(int, const sigset_t *, sigset_t *);
    if (next == NULL)
        next = (int (*)(int, const sigset_t *, sigset_t *))dlsym(RTLD_NEXT, "sigprocmask");
    atomic_fetch_add(&sigprocmask_calls, 1);
    return next(how, set, old);
}
