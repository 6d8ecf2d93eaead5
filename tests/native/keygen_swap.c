// Preloaded into pellacor-keygen by its test: just before the tool links or renames a file into
// place, runs the shell command in PELLACOR_SWAP_COMMAND with the path of the file about to be
// moved as $1. It stands for a process that replaces the temporary file at that very moment, the
// one step no outside timing can hit reliably.
#define _GNU_SOURCE
#include <dlfcn.h>
#include <fcntl.h>
#include <limits.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

static void run_swap(int directory, const char* name) {
    const char* command = getenv("PELLACOR_SWAP_COMMAND");
    if (command == NULL) return;
    char where[PATH_MAX] = ".";
    if (directory != AT_FDCWD && name[0] != '/') {
        char link[64];
        snprintf(link, sizeof link, "/proc/self/fd/%d", directory);
        const ssize_t length = readlink(link, where, sizeof where - 1);
        if (length < 0) return;
        where[length] = '\0';
    }
    char path[2 * PATH_MAX];
    snprintf(path, sizeof path, "%s/%s", name[0] == '/' ? "" : where, name);
    const pid_t child = fork();
    if (child == 0) {
        execl("/bin/sh", "sh", "-c", command, "sh", name[0] == '/' ? name : path, (char*)NULL);
        _exit(127);
    }
    if (child > 0) waitpid(child, NULL, 0);
}

int renameat(int old_directory, const char* old_name, int new_directory, const char* new_name) {
    run_swap(old_directory, old_name);
    int (*real)(int, const char*, int, const char*) =
        (int (*)(int, const char*, int, const char*))dlsym(RTLD_NEXT, "renameat");
    return real(old_directory, old_name, new_directory, new_name);
}

int linkat(int old_directory, const char* old_name, int new_directory, const char* new_name,
           int flags) {
    run_swap(old_directory, old_name);
    int (*real)(int, const char*, int, const char*, int) =
        (int (*)(int, const char*, int, const char*, int))dlsym(RTLD_NEXT, "linkat");
    return real(old_directory, old_name, new_directory, new_name, flags);
}

int rename(const char* old_name, const char* new_name) {
    return renameat(AT_FDCWD, old_name, AT_FDCWD, new_name);
}

int link(const char* old_name, const char* new_name) {
    return linkat(AT_FDCWD, old_name, AT_FDCWD, new_name, 0);
}
