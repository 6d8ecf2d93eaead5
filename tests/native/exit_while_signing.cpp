// A process that exits while its threads sign must not crash. A JVM waits a while at exit for
// threads in native code, but not for ever, and a host that embeds the library may call exit()
// at any time: the library's objects that outlive a call (the process-wide generator) must stay
// usable while exit handlers run.
//
// Forks RUNS children; each signs once (creating the generator), starts 8 threads that sign
// without pause, and calls exit() 50 ms later. Exits 1, saying how many, when any child died
// another way than exit(0). Reads the key file from the working directory.
// Usage: exit_while_signing RUNS
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>

#include "fake_jni.h"

namespace {

using pellacor::testing::Bytes;
using pellacor::testing::FakeJni;

[[noreturn]] void sign_until_exit() {
    FakeJni jni;
    const Bytes message{'e', 'x', 'i', 't'};
    for (;;) {
        jni.sign(jni.array(message));
        jni.release_local_refs();
    }
}

[[noreturn]] void child() {
    {
        FakeJni first;
        if (first.sign(first.array(Bytes{'1'})) == nullptr) {
            std::fprintf(stderr, "the first sign failed: %s\n", first.pending_message().c_str());
            std::_Exit(2);
        }
    }
    for (int t = 0; t < 8; ++t) std::thread(sign_until_exit).detach();
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    std::exit(0);
}

}  // namespace

int main(int argc, char** argv) {
    const int runs = argc == 2 ? std::atoi(argv[1]) : 0;
    if (runs < 1) {
        std::fprintf(stderr, "usage: %s RUNS\n", argv[0]);
        return 2;
    }
    int crashed = 0;
    for (int run = 0; run < runs; ++run) {
        const pid_t pid = fork();
        if (pid < 0) return 2;
        if (pid == 0) child();
        int status = 0;
        if (waitpid(pid, &status, 0) != pid) return 2;
        if (WIFEXITED(status) && WEXITSTATUS(status) == 2) return 2;
        if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
            ++crashed;
            if (WIFSIGNALED(status)) {
                std::fprintf(stderr, "run %d: killed by signal %d\n", run, WTERMSIG(status));
            } else {
                std::fprintf(stderr, "run %d: exit status %d\n", run, WEXITSTATUS(status));
            }
        }
    }
    if (crashed != 0) {
        std::fprintf(stderr, "%d of %d processes crashed while exiting with threads signing\n",
                     crashed, runs);
        return 1;
    }
    std::printf("%d processes exited cleanly while their threads signed\n", runs);
    return 0;
}
