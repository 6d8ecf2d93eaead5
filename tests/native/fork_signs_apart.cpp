// A process that has signed, and a child it makes by any means, must never draw the same random
// value: two ESIGN signatures that share it give the key away. With the clock held still (the
// only thing besides the seed that the dependency's pool mixes into a draw), a child that went on
// from a copy of its parent's generator would sign exactly as the parent does next; a child that
// reseeds from the OS random source signs differently.
//
// Pairs: the parent signs once (creating the process-wide generator), then for each pair makes a
// child, and both sign the same message; the child signs a second message too and sends back its
// first signature and how often it opened the random source, and the parent verifies the
// signature and compares it with its own. A child must reseed exactly once, as the parent seeded
// once: opening the source as often as the parent's first signature did. Exits 1 when any pair is
// equal, a child's signature does not verify, a child reseeds more or less than once, a child
// hangs, or the clock was never read (the stilled clock did not take).
//
// While signing: two threads sign without a pause while the main thread makes FORKS children,
// each of which signs once; a child that has not ended after a generous wait is killed and counted
// as hung, and any hung child fails the run.
//
// How a child is made (MAKER):
//   fork           fork() through the C library, which runs the library's fork handler
//   sys-fork       the bare fork system call, which runs no handler
//   alternate      fork and sys-fork by turns
//   clone-newpid   the bare clone system call with CLONE_NEWPID: the child is PID 1 of a new PID
//                  namespace, as its parent is with --pid-1, and no handler runs
//   clone3-newpid  the same through clone3
//   unshare-fork   unshare(CLONE_NEWPID), then fork(): the handler runs, and the child is PID 1
//                  of a new PID namespace
// --pid-1 first makes this process PID 1 of a new PID namespace, as `unshare -pf` would (as a JVM
// is as a container's first process). --no-wipe makes the kernel refuse MADV_WIPEONFORK, as a
// kernel before 4.14 does, so that the library falls back to the process id and the fork handler.
// Needs root (CAP_SYS_ADMIN) for --pid-1 and the PID-namespace makers, and exits 77 without it.
// Reads the key file from the working directory.
// Usage: fork_signs_apart [--no-wipe] [--pid-1] [--while-signing] MAKER COUNT
//        fork_signs_apart PAIRS   (alternate)
// This file stands in for the C library's open and open64 both: with 64-bit file offsets the
// headers would make the one a name for the other.
#undef _FILE_OFFSET_BITS
#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <stdarg.h>
#include <sys/mman.h>
#include <sys/syscall.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#ifdef __has_include
#if __has_include(<linux/sched.h>)
#include <linux/sched.h>
#endif
#endif

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "fake_jni.h"

#ifndef MADV_WIPEONFORK
#define MADV_WIPEONFORK 18
#endif

namespace {

std::atomic<long> clock_reads{0};
constexpr time_t kStillSeconds = 1700000000;
constexpr char kRandomSource[] = "/dev/urandom";

std::atomic<long> source_opens{0};
bool refuse_wipe = false;
std::atomic<long> wipes_refused{0};

int open_counted(const char* path, int flags, mode_t mode) {
    if (std::strcmp(path, kRandomSource) == 0) ++source_opens;
    return static_cast<int>(syscall(SYS_openat, AT_FDCWD, path, flags, mode));
}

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

// Counts the opens of the random source (the library's check and the dependency's seeding).
extern "C" int open(const char* path, int flags, ...) {
    mode_t mode = 0;
    if ((flags & O_CREAT) != 0) {
        va_list rest;
        va_start(rest, flags);
        mode = static_cast<mode_t>(va_arg(rest, int));
        va_end(rest);
    }
    return open_counted(path, flags, mode);
}

extern "C" int open64(const char* path, int flags, ...) {
    mode_t mode = 0;
    if ((flags & O_CREAT) != 0) {
        va_list rest;
        va_start(rest, flags);
        mode = static_cast<mode_t>(va_arg(rest, int));
        va_end(rest);
    }
    return open_counted(path, flags, mode);
}

// With --no-wipe, refuses MADV_WIPEONFORK as a kernel before 4.14 does.
extern "C" int madvise(void* address, size_t length, int advice) {
    if (refuse_wipe && advice == MADV_WIPEONFORK) {
        ++wipes_refused;
        errno = EINVAL;
        return -1;
    }
    return static_cast<int>(syscall(SYS_madvise, address, length, advice));
}

namespace {

using pellacor::testing::Bytes;
using pellacor::testing::FakeJni;

const Bytes kMessage{'f', 'o', 'r', 'k'};
const Bytes kOtherMessage{'o', 't', 'h', 'e', 'r'};

// The signature of `message`, or an empty one with the reason in `failure`.
Bytes sign(const Bytes& message, std::string& failure) {
    FakeJni jni;
    const jbyteArray signature = jni.sign(jni.array(message));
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

enum class Maker { kFork, kSysFork, kAlternate, kCloneNewPid, kClone3NewPid, kUnshareFork };

bool parse_maker(const std::string& name, Maker& maker) {
    const struct {
        const char* name;
        Maker maker;
    } makers[] = {{"fork", Maker::kFork},
                  {"sys-fork", Maker::kSysFork},
                  {"alternate", Maker::kAlternate},
                  {"clone-newpid", Maker::kCloneNewPid},
                  {"clone3-newpid", Maker::kClone3NewPid},
                  {"unshare-fork", Maker::kUnshareFork}};
    for (const auto& known : makers) {
        if (name == known.name) {
            maker = known.maker;
            return true;
        }
    }
    return false;
}

// The bare clone system call with `flags`, fork-like (no new stack).
pid_t raw_clone(unsigned long flags) {
#if defined(__s390__)
    return static_cast<pid_t>(syscall(SYS_clone, 0, flags | SIGCHLD, 0, 0, 0));
#else
    return static_cast<pid_t>(syscall(SYS_clone, flags | SIGCHLD, 0, 0, 0, 0));
#endif
}

// The descriptor of this process's own PID namespace, to undo an unshare(CLONE_NEWPID) before
// the next one.
int own_pid_namespace = -1;

// A child, made as `maker` says (kAlternate: by the turn `i`); -1 with errno on failure.
pid_t make_child(Maker maker, int i) {
    switch (maker) {
        case Maker::kFork:
            return fork();
        case Maker::kAlternate:
            if (i % 2 == 0) return fork();
            [[fallthrough]];
        case Maker::kSysFork:
#ifdef SYS_fork
            return static_cast<pid_t>(syscall(SYS_fork));
#else  // aarch64 has clone only
            return raw_clone(0);
#endif
        case Maker::kCloneNewPid:
            return raw_clone(CLONE_NEWPID);
        case Maker::kClone3NewPid: {
#if defined(SYS_clone3) && defined(CLONE_ARGS_SIZE_VER0)
            struct clone_args args;
            std::memset(&args, 0, sizeof args);
            args.flags = CLONE_NEWPID;
            args.exit_signal = SIGCHLD;
            return static_cast<pid_t>(syscall(SYS_clone3, &args, CLONE_ARGS_SIZE_VER0));
#else
            errno = ENOSYS;
            return -1;
#endif
        }
        case Maker::kUnshareFork:
            if (own_pid_namespace < 0) {
                own_pid_namespace = ::open("/proc/self/ns/pid", O_RDONLY | O_CLOEXEC);
                if (own_pid_namespace < 0) return -1;
            }
            if (setns(own_pid_namespace, CLONE_NEWPID) != 0 || unshare(CLONE_NEWPID) != 0) {
                return -1;
            }
            return fork();
    }
    errno = EINVAL;
    return -1;
}

bool write_all(int fd, const void* data, std::size_t size) {
    const auto* bytes = static_cast<const std::uint8_t*>(data);
    std::size_t done = 0;
    while (done < size) {
        const ssize_t put = write(fd, bytes + done, size - done);
        if (put <= 0) return false;
        done += static_cast<std::size_t>(put);
    }
    return true;
}

// The real monotonic clock, in milliseconds, past the stilled clock_gettime above.
long long real_ms() {
    struct timespec now;
    syscall(SYS_clock_gettime, CLOCK_MONOTONIC, &now);
    return static_cast<long long>(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
}

// A child signs in well under a second; this only ends a child that never would.
constexpr long long kChildLimitMs = 10000;

int remaining_ms(long long deadline) {
    const long long left = deadline - real_ms();
    return left > 0 ? static_cast<int>(left) : 0;
}

// Everything until end of file, or false when the deadline passes first.
bool read_all(int fd, Bytes& bytes, long long deadline) {
    std::uint8_t chunk[512];
    for (;;) {
        struct pollfd ready = {fd, POLLIN, 0};
        if (poll(&ready, 1, remaining_ms(deadline)) <= 0) return false;
        const ssize_t got = read(fd, chunk, sizeof chunk);
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) return got == 0;
        bytes.insert(bytes.end(), chunk, chunk + got);
    }
}

// Waits for `child` until the deadline; then kills it. Returns its status, or -1 when it hung.
int wait_bounded(pid_t child, long long deadline) {
    for (;;) {
        int status = 0;
        const pid_t done = waitpid(child, &status, WNOHANG);
        if (done == child) return status;
        if (done < 0 && errno != EINTR) return -1;
        if (real_ms() >= deadline) {
            kill(child, SIGKILL);
            waitpid(child, &status, 0);
            return -1;
        }
        usleep(1000);
    }
}

bool namespace_refused(int error) { return error == EPERM || error == EINVAL || error == ENOSYS; }

// The pairs run; its exit status.
int run_pairs(Maker maker, int pairs) {
    std::string failure;
    const long opens_before = source_opens.load();
    if (sign(kMessage, failure).empty()) {
        std::fprintf(stderr, "first signature: %s\n", failure.c_str());
        return 1;
    }
    const long seeding_opens = source_opens.load() - opens_before;
    int equal = 0;
    for (int i = 0; i < pairs; ++i) {
        int channel[2];
        if (pipe(channel) != 0) {
            std::perror("pipe");
            return 1;
        }
        const pid_t child = make_child(maker, i);
        if (child < 0) {
            const int error = errno;
            std::fprintf(stderr, "cannot make a child: %s\n", std::strerror(error));
            return i == 0 && namespace_refused(error) ? 77 : 1;
        }
        if (child == 0) {
            close(channel[0]);
            const long opens_at_start = source_opens.load();
            const Bytes signature = sign(kMessage, failure);
            const bool second = !signature.empty() && !sign(kOtherMessage, failure).empty();
            const long opens = source_opens.load() - opens_at_start;
            if (!second) std::fprintf(stderr, "child: %s\n", failure.c_str());
            _exit(second && write_all(channel[1], &opens, sizeof opens) &&
                          write_all(channel[1], signature.data(), signature.size())
                      ? 0
                      : 1);
        }
        close(channel[1]);
        const auto deadline = real_ms() + kChildLimitMs;
        const Bytes mine = sign(kMessage, failure);
        Bytes reply;
        const bool replied = read_all(channel[0], reply, deadline);
        close(channel[0]);
        const int status = wait_bounded(child, deadline);
        if (status == -1 || !replied) {
            std::fprintf(stderr, "pair %d: the child hung\n", i);
            return 1;
        }
        if (mine.empty() || !WIFEXITED(status) || WEXITSTATUS(status) != 0 ||
            reply.size() < sizeof(long)) {
            std::fprintf(stderr, "pair %d: %s\n", i,
                         mine.empty() ? failure.c_str() : "the child could not sign");
            return 1;
        }
        long child_opens = 0;
        std::memcpy(&child_opens, reply.data(), sizeof child_opens);
        const Bytes childs(reply.begin() + sizeof(long), reply.end());
        if (child_opens != seeding_opens) {
            std::fprintf(stderr,
                         "pair %d: the child opened %s %ld times over two signatures; seeding "
                         "opened it %ld times, and a child reseeds once\n",
                         i, kRandomSource, child_opens, seeding_opens);
            return 1;
        }
        if (!verifies(childs)) {
            std::fprintf(stderr, "pair %d: the child's signature does not verify\n", i);
            return 1;
        }
        if (childs == mine) ++equal;
    }
    std::printf("%d pairs: %d equal; seeding opened %s %ld times; the clock read %ld times\n",
                pairs, equal, kRandomSource, seeding_opens, clock_reads.load());
    if (clock_reads.load() == 0) {
        std::fprintf(stderr, "the library never read the stilled clock: the test proves nothing\n");
        return 1;
    }
    return equal == 0 ? 0 : 1;
}

// The while-signing run; its exit status.
int run_while_signing(Maker maker, int forks) {
    std::string failure;
    if (sign(kMessage, failure).empty()) {
        std::fprintf(stderr, "first signature: %s\n", failure.c_str());
        return 1;
    }
    std::atomic<bool> stop{false};
    std::atomic<long> signed_by_threads{0};
    std::vector<std::thread> signers;
    for (int t = 0; t < 2; ++t) {
        signers.emplace_back([&] {
            std::string thread_failure;
            while (!stop.load()) {
                if (sign(kMessage, thread_failure).empty()) break;
                ++signed_by_threads;
            }
        });
    }
    int hung = 0;
    int failed = 0;
    for (int i = 0; i < forks; ++i) {
        const pid_t child = make_child(maker, i);
        if (child < 0) {
            const int error = errno;
            std::fprintf(stderr, "cannot make a child: %s\n", std::strerror(error));
            if (i == 0 && namespace_refused(error)) return 77;
            ++failed;
            break;
        }
        if (child == 0) _exit(sign(kMessage, failure).empty() ? 1 : 0);
        const int status = wait_bounded(child, real_ms() + kChildLimitMs);
        if (status == -1) {
            ++hung;
        } else if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
            ++failed;
        }
    }
    stop = true;
    for (auto& signer : signers) signer.join();
    std::printf("%d children made while two threads signed (%ld signatures): %d hung, %d failed\n",
                forks, signed_by_threads.load(), hung, failed);
    return hung == 0 && failed == 0 ? 0 : 1;
}

// Whether the kernel clears a MADV_WIPEONFORK page in a child (Linux 4.14 and later; an emulator
// may accept the advice and not follow it).
bool kernel_wipes_on_fork() {
    const long page_size = sysconf(_SC_PAGESIZE);
    const auto size = static_cast<std::size_t>(page_size > 0 ? page_size : 4096);
    void* const page =
        mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (page == MAP_FAILED) return false;
    auto* const byte = static_cast<volatile unsigned char*>(page);
    *byte = 1;
    bool wipes = false;
    if (syscall(SYS_madvise, page, size, MADV_WIPEONFORK) == 0) {
        const pid_t child = fork();
        if (child == 0) _exit(*byte == 0 ? 0 : 1);
        int status = 0;
        wipes = child > 0 && waitpid(child, &status, 0) == child && WIFEXITED(status) &&
                WEXITSTATUS(status) == 0;
    }
    munmap(page, size);
    return wipes;
}

// Makes this process PID 1 of a new PID namespace: the parent waits for that child and exits
// with its status. Returns in the child only.
void become_pid_1() {
    if (unshare(CLONE_NEWPID) != 0) {
        std::fprintf(stderr, "cannot make a PID namespace: %s (needs root)\n",
                     std::strerror(errno));
        std::exit(namespace_refused(errno) ? 77 : 1);
    }
    const pid_t child = fork();
    if (child < 0) {
        std::perror("fork");
        std::exit(1);
    }
    if (child == 0) return;
    int status = 0;
    while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    std::exit(WIFEXITED(status) ? WEXITSTATUS(status) : 1);
}

}  // namespace

int main(int argc, char** argv) {
    bool pid_1 = false;
    bool while_signing = false;
    int arg = 1;
    for (; arg < argc && std::strncmp(argv[arg], "--", 2) == 0; ++arg) {
        const std::string option = argv[arg];
        if (option == "--no-wipe") {
            refuse_wipe = true;
        } else if (option == "--pid-1") {
            pid_1 = true;
        } else if (option == "--while-signing") {
            while_signing = true;
        } else {
            arg = argc + 1;
        }
    }
    Maker maker = Maker::kAlternate;
    const bool maker_named = argc - arg == 2;
    const int count = arg < argc ? std::atoi(argv[argc - 1]) : 0;
    if (count < 1 || (argc - arg != 1 && !maker_named) ||
        (maker_named && !parse_maker(argv[arg], maker))) {
        std::fprintf(stderr,
                     "usage: %s [--no-wipe] [--pid-1] [--while-signing] MAKER COUNT\n"
                     "MAKER: fork, sys-fork, alternate, clone-newpid, clone3-newpid, "
                     "unshare-fork\n",
                     argv[0]);
        return 2;
    }
    // A child with its parent's process id, or one made by a bare system call while other threads
    // draw, is told only by the cleared page.
    const bool needs_wipe =
        maker == Maker::kCloneNewPid || maker == Maker::kClone3NewPid ||
        (while_signing && maker != Maker::kFork && maker != Maker::kUnshareFork);
    if (!refuse_wipe && needs_wipe && !kernel_wipes_on_fork()) {
        std::fprintf(stderr,
                     "the kernel does not clear MADV_WIPEONFORK pages in a child (before "
                     "Linux 4.14, or an emulator): the library cannot tell this child\n");
        return 77;
    }
    if (pid_1) {
        become_pid_1();
        if (getpid() != 1) {
            std::fprintf(stderr, "the new namespace's first process is not PID 1\n");
            return 1;
        }
    }
    const int status = while_signing ? run_while_signing(maker, count) : run_pairs(maker, count);
    if (refuse_wipe && wipes_refused.load() == 0) {
        std::fprintf(stderr,
                     "the library never asked for MADV_WIPEONFORK: --no-wipe proves "
                     "nothing\n");
        return 1;
    }
    return status;
}
