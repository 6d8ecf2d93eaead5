/* Loading the library must leave the process's SIGILL disposition exactly as it was: the JVM
 * installs its handler with SA_SIGINFO and a mask, and checks under -Xcheck:jni that nobody
 * changed it. Usage: load_leaves_signals PATH-TO-libPellacor.so */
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
    if (argc != 2) {
        fprintf(stderr, "usage: %s LIBRARY\n", argv[0]);
        return 2;
    }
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
    printf("SIGILL disposition unchanged by loading %s\n", argv[1]);
    return 0;
}
