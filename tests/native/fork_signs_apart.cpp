// A process that has signed, and a child it makes by fork(), must never draw the same random
// value: two ESIGN signatures that share it give the key away. With the clock held still (the
// only thing besides the seed that the dependency's pool mixes into a draw), a child that went on
// from a copy of its parent's generator would sign exactly as the parent does next; a child that
// reseeds from the OS random source signs differently.
//
// The parent signs once (creating the process-wide generator), then for each pair makes a child,
// and both sign the same message; the child sends its signature back, and the parent verifies it
// and compares it with its own. Half the children come from fork(), which runs the library's fork
// handler; half from the bare system call, which runs no handler, so that only the changed
// process id tells the library. Prints the counts, and exits 1 when any pair is equal, a child's
// signature does not verify, or the clock was never read (the stilled clock did not take).
// Reads the key file from the working directory.
// Usage: fork_signs_apart PAIRS
#include <signal.h>
#include <sys/syscall.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "fake_jni.h"

namespace {

std::atomic<long> clock_reads{0};
constexpr time_t kStillSeconds = 1700000000;

}  // namespace

// Defined in the executable, so that they stand in for the C library's for libPellacor.so too:
// every clock says the same instant, in parent and child.
extern "C" int clock_gettime(clockid_t, struct timespec* now) {
    ++clock_reads;
    now->tv_sec = kStillSeconds;
    now->tv_nsec = 0;
    return 0;
}

extern "C" int gettimeofday(struct timeval* now, void*) {
    ++clock_reads;
    now->tv_sec = kStillSeconds;
    now->tv_usec = 0;
    return 0;
}

extern "C" time_t time(time_t* now) {
    ++clock_reads;
    if (now != nullptr) *now = kStillSeconds;
    return kStillSeconds;
}

namespace {

using pellacor::testing::Bytes;
using pellacor::testing::FakeJni;

const Bytes kMessage{'f', 'o', 'r', 'k'};

// The signature of kMessage, or an empty one with the reason in `failure`.
Bytes sign(std::string& failure) {
    FakeJni jni;
    const jbyteArray signature = jni.sign(jni.array(kMessage));
    if (jni.pending() || signature == nullptr) {
        failure = "sign threw " + jni.pending_class() + ": " + jni.pending_message();
        return Bytes();
    }
    return jni.bytes(signature);
}

bool verifies(const Bytes& signature) {
    FakeJni jni;
    return jni.verify(jni.array(kMessage), jni.array(signature)) == JNI_TRUE;
}

// A child process: by fork(), or by the bare system call, which runs no fork handler.
pid_t make_child(bool bare) {
    if (!bare) return fork();
#ifdef SYS_fork
    return static_cast<pid_t>(syscall(SYS_fork));
#else  // aarch64 has clone only; its flags come first, as on every target without fork
    return static_cast<pid_t>(syscall(SYS_clone, SIGCHLD, 0, 0, 0, 0));
#endif
}

bool write_all(int fd, const Bytes& bytes) {
    std::size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t put = write(fd, bytes.data() + done, bytes.size() - done);
        if (put <= 0) return false;
        done += static_cast<std::size_t>(put);
    }
    return true;
}

Bytes read_all(int fd) {
    Bytes bytes;
    std::uint8_t chunk[512];
    for (ssize_t got; (got = read(fd, chunk, sizeof chunk)) > 0;) {
        bytes.insert(bytes.end(), chunk, chunk + got);
    }
    return bytes;
}

}  // namespace

int main(int argc, char** argv) {
    const int pairs = argc == 2 ? std::atoi(argv[1]) : 0;
    if (pairs < 1) {
        std::fprintf(stderr, "usage: %s PAIRS\n", argv[0]);
        return 2;
    }
    std::string failure;
    if (sign(failure).empty()) {
        std::fprintf(stderr, "first signature: %s\n", failure.c_str());
        return 1;
    }
    int equal[2] = {0, 0};
    for (int i = 0; i < pairs; ++i) {
        const bool bare = i % 2 == 1;
        int channel[2];
        if (pipe(channel) != 0) {
            std::perror("pipe");
            return 1;
        }
        const pid_t child = make_child(bare);
        if (child < 0) {
            std::perror("fork");
            return 1;
        }
        if (child == 0) {
            close(channel[0]);
            const Bytes signature = sign(failure);
            if (signature.empty()) std::fprintf(stderr, "child: %s\n", failure.c_str());
            _exit(!signature.empty() && write_all(channel[1], signature) ? 0 : 1);
        }
        close(channel[1]);
        const Bytes mine = sign(failure);
        const Bytes childs = read_all(channel[0]);
        close(channel[0]);
        int status = 0;
        waitpid(child, &status, 0);
        if (mine.empty() || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
            std::fprintf(stderr, "pair %d: %s\n", i,
                         mine.empty() ? failure.c_str() : "the child could not sign");
            return 1;
        }
        if (!verifies(childs)) {
            std::fprintf(stderr, "pair %d: the child's signature does not verify\n", i);
            return 1;
        }
        if (childs == mine) ++equal[bare ? 1 : 0];
    }
    std::printf(
        "%d pairs: %d equal after fork(), %d after the bare system call; the clock read %ld "
        "times\n",
        pairs, equal[0], equal[1], clock_reads.load());
    if (clock_reads.load() == 0) {
        std::fprintf(stderr, "the library never read the stilled clock: the test proves nothing\n");
        return 1;
    }
    return equal[0] + equal[1] == 0 ? 0 : 1;
}
