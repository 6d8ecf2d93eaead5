// Several threads sign and verify at once through libPellacor.so, each with a JNIEnv of its own as
// JVM threads have, released together so that even their first calls overlap. Under valgrind's
// helgrind (tests/native/CMakeLists.txt) any state the threads share without a lock ordering their
// accesses, such as the process-wide generator, is reported, whatever the scheduling of a run.
// Before the threads, the main thread signs and verifies one message: the process's first sign,
// all that runs with THREADS 0 (signing_syscalls.sh watches its system calls).
//
// Helgrind judges by the order that locks and thread starts and joins give the accesses, not by
// the timing of a run: a draw on any path that skips the generator's lock is reported although
// its threads, which helgrind runs one at a time, seldom find the lock held.
//
// Reads the key file from the working directory. Prints what failed and exits 1 when a call
// throws, misuses JNI or yields a signature that does not verify.
// Usage: threads_sign THREADS SIGNATURES-PER-THREAD
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "fake_jni.h"

namespace {

using pellacor::testing::Bytes;
using pellacor::testing::FakeJni;

// Holds every thread until all exist, so that their first calls into the library overlap.
class StartGate {
public:
    void wait() {
        std::unique_lock<std::mutex> hold(mutex_);
        opened_.wait(hold, [this] { return open_; });
    }
    void open() {
        const std::lock_guard<std::mutex> hold(mutex_);
        open_ = true;
        opened_.notify_all();
    }

private:
    std::mutex mutex_;
    std::condition_variable opened_;
    bool open_ = false;
};

// Returns what went wrong, or an empty string.
std::string sign_and_verify(StartGate& gate, int thread, int signatures) {
    FakeJni jni;
    gate.wait();
    for (int i = 0; i < signatures; ++i) {
        const std::string text =
            "thread " + std::to_string(thread) + " message " + std::to_string(i);
        const Bytes message(text.begin(), text.end());
        const jbyteArray signature = jni.sign(jni.array(message));
        if (jni.pending() || signature == nullptr) {
            return "sign threw " + jni.pending_class() + ": " + jni.pending_message();
        }
        if (jni.verify(jni.array(message), signature) != JNI_TRUE) {
            return jni.pending()
                       ? "verify threw " + jni.pending_class() + ": " + jni.pending_message()
                       : "a fresh signature does not verify";
        }
        if (!jni.misuse().empty()) return "JNI misuse: " + jni.misuse().front();
        jni.release_local_refs();
    }
    return "";
}

}  // namespace

int main(int argc, char** argv) {
    const int threads = argc == 3 ? std::atoi(argv[1]) : -1;
    const int signatures = argc == 3 ? std::atoi(argv[2]) : 0;
    if (threads < 0 || signatures < 1) {
        std::fprintf(stderr, "usage: %s THREADS SIGNATURES-PER-THREAD\n", argv[0]);
        return 2;
    }
    // The process's first sign builds the process-wide generator and the dependency's one-time
    // objects. It runs before the threads exist: helgrind cannot see the order that C++'s
    // thread-safe statics give (their waits are futex calls it does not model) and would report
    // their construction against every later use, even under the generator's lock.
    StartGate gate;
    gate.open();
    const std::string first = sign_and_verify(gate, -1, 1);
    if (!first.empty()) {
        std::fprintf(stderr, "first signature: %s\n", first.c_str());
        return 1;
    }

    StartGate start;
    std::vector<std::string> outcomes(threads);
    std::vector<std::thread> running;
    for (int t = 0; t < threads; ++t) {
        running.emplace_back([&, t] { outcomes[t] = sign_and_verify(start, t, signatures); });
    }
    start.open();
    for (auto& thread : running) thread.join();

    int failed = 0;
    for (int t = 0; t < threads; ++t) {
        if (outcomes[t].empty()) continue;
        std::fprintf(stderr, "thread %d: %s\n", t, outcomes[t].c_str());
        ++failed;
    }
    if (failed != 0) return 1;
    std::printf("signed and verified one message, then %d from each of %d threads at once\n",
                threads == 0 ? 0 : signatures, threads);
    return 0;
}
