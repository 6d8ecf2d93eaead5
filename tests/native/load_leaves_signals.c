/* Loading the library must leave the process's SIGILL disposition exactly as it was: the JVM
 * installs its handler with SA_SIGINFO and a mask, and checks under -Xcheck:jni that nobody
 * changed it. With --no-probe, run with hwcap_without_crypto preloaded, loading must also ask the
 * kernel for the CPU's features and then run no SIGILL-guarded probe.
 * Usage: load_leaves_signals PATH-TO-libPellacor.so [--no-probe] */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <signal.h>
#include <stdio.h>
#include <string.h>

static void on_sigill(int sig, siginfo_t *info, void *context) {
    (void)sig;
    (void)info;
    (void)context;
}

static int same_disposition(const struct sigaction *a, const struct sigaction *b) {
    if (a->sa_sigaction != b->sa_sigaction || a->sa_flags != b->sa_flags) return 0;
    for (int sig = 1; sig < NSIG; ++sig) {
        if (sigismember(&a->sa_mask, sig) != sigismember(&b->sa_mask, sig)) return 0;
    }
    return 1;
}

int main(int argc, char **argv) {
    int no_probe = argc == 3 && strcmp(argv[2], "--no-probe") == 0;
    if (argc != 2 && !no_probe) {
        fprintf(stderr, "usage: %s LIBRARY [--no-probe]\n", argv[0]);
        return 2;
    }
    void (*counts)(long *, long *) = NULL;
    if (no_probe) {
        *(void **)&counts = dlsym(RTLD_DEFAULT, "hwcap_without_crypto_counts");
        if (counts == NULL) {
            fprintf(stderr, "--no-probe needs hwcap_without_crypto preloaded\n");
            return 2;
        }
    }
    long queries_before = 0, sigprocmasks_before = 0;
    struct sigaction installed;
    memset(&installed, 0, sizeof installed);
    installed.sa_sigaction = on_sigill;
    installed.sa_flags = SA_SIGINFO | SA_RESTART;
    sigemptyset(&installed.sa_mask);
    sigaddset(&installed.sa_mask, SIGUSR2);
    if (sigaction(SIGILL, &installed, NULL) != 0) {
        perror("sigaction");
        return 2;
    }
    struct sigaction before, after;
    sigaction(SIGILL, NULL, &before);
    if (counts != NULL) counts(&queries_before, &sigprocmasks_before);

    void *library = dlopen(argv[1], RTLD_NOW | RTLD_LOCAL);
    if (library == NULL) {
        fprintf(stderr, "dlopen: %s\n", dlerror());
        return 1;
    }
    sigaction(SIGILL, NULL, &after);
    if (!same_disposition(&before, &after)) {
        fprintf(stderr, "loading %s changed the SIGILL disposition: flags %#x -> %#x\n", argv[1],
                (unsigned)before.sa_flags, (unsigned)after.sa_flags);
        return 1;
    }
    if (counts != NULL) {
        long queries, sigprocmasks;
        counts(&queries, &sigprocmasks);
        if (queries == queries_before) {
            fprintf(stderr, "loading %s did not ask the kernel for the CPU's features\n", argv[1]);
            return 1;
        }
        if (sigprocmasks != sigprocmasks_before) {
            fprintf(stderr, "loading %s ran a SIGILL-guarded probe (%ld sigprocmask calls)\n",
                    argv[1], sigprocmasks - sigprocmasks_before);
            return 1;
        }
        printf("no probe ran while loading %s without crypto extensions\n", argv[1]);
    }
    printf("SIGILL disposition unchanged by loading %s\n", argv[1]);
    return 0;
}
