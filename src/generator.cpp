// The process-wide generator, behind a plain mutex, and the view of it that one signature draws
// through.
//
// The lock is held only while one batch of random bytes is drawn, never around a whole
// signature, and waiters simply sleep on the mutex.
//
// A child process starts with a copy of the pool's state: drawing from it would repeat what the
// parent draws next, and two ESIGN signatures that share their random value give the key away.
// So the first draw in a new process reseeds from the OS source (Crypto++ mixes the fresh seed
// into the state). A new process is told by a mark in a page of its own that the kernel clears in
// every child (MADV_WIPEONFORK, Linux 4.14 and later), whatever made the child: fork() through
// the C library, the bare fork or clone system calls, clone3, a child that is PID 1 of a new PID
// namespace just as its parent was in its own. The generator's lock lives in that page too, and
// a page of zero bytes is an unlocked mutex, so a child never starts with the lock held by a
// thread it does not have (the C library's fork handlers do not run for the bare system calls).
// Such a child may hold a copy of the pool caught in the middle of another thread's draw: the
// reseed hashes the pool's seed with the fresh one and rekeys its cipher, so nothing of the copy
// is drawn unmixed.
//
// Where the kernel refuses to clear the page (before Linux 4.14), the mark stays set in every
// child, and a new process is told as before: by a process id other than the one that seeded,
// and by a fork handler, which runs for fork() through the C library only and takes the lock for
// the fork. There a child made by a bare system call is told by its process id alone (not when it
// is PID 1 of a new PID namespace, as its parent was in its own), and waits for ever on a lock
// another thread held when it was made (SECURITY.md).
#include "generator.h"

#include <pthread.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <new>
#include <stdexcept>

#include "random_source.h"

#ifndef MADV_WIPEONFORK
#define MADV_WIPEONFORK 18  // Linux 4.14; older kernels refuse it, and older headers lack it
#endif

namespace pellacor {
namespace {

void require_kernel_random_source() {
    const std::string refusal = random_source_refusal();
    if (!refusal.empty()) throw std::runtime_error("cannot sign: " + refusal);
}

// The generator, for the fork handlers; set before they are registered, never cleared.
ProcessGenerator* the_generator = nullptr;

ProcessGenerator* create_generator() {
    require_kernel_random_source();
    return new ProcessGenerator;
}

}  // namespace

// A page of its own for the mark, cleared in every child where the kernel can. The page is
// handed to the clearing only when the mutex's unlocked state is all zero bytes, as it is with
// glibc and musl; a refusal (an older kernel) leaves the page as any other memory.
ProcessGenerator::ProcessMark* ProcessGenerator::map_mark() {
    const long page_size = sysconf(_SC_PAGESIZE);
    const auto size = static_cast<std::size_t>(page_size > 0 ? page_size : 4096);
    void* const page =
        mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (page == MAP_FAILED) throw std::bad_alloc();
    auto* const mark = new (page) ProcessMark{};
    unsigned char unlocked[sizeof mark->mutex];
    std::memcpy(unlocked, &mark->mutex, sizeof unlocked);
    if (std::all_of(unlocked, unlocked + sizeof unlocked,
                    [](unsigned char byte) { return byte == 0; })) {
        madvise(page, size, MADV_WIPEONFORK);
    }
    return mark;
}

ProcessGenerator::ProcessGenerator() : mark_(map_mark()), seeded_in_(getpid()) {
    mark_->seeded = true;
    the_generator = this;
    // Its only failure is ENOMEM. The handlers stay registered for the life of the library.
    if (pthread_atfork(&before_fork, &after_fork_in_parent, &after_fork_in_child) != 0) {
        throw std::bad_alloc();
    }
}

void ProcessGenerator::draw(CryptoPP::byte* output, std::size_t size) {
    const std::lock_guard<std::mutex> hold(mark_->mutex);
    const pid_t process = getpid();
    if (!mark_->seeded || forked_ || process != seeded_in_) {
        require_kernel_random_source();
        pool_.Reseed();
        mark_->seeded = true;
        seeded_in_ = process;
        forked_ = false;
    }
    pool_.GenerateBlock(output, size);
}

void ProcessGenerator::before_fork() { the_generator->mark_->mutex.lock(); }

void ProcessGenerator::after_fork_in_parent() { the_generator->mark_->mutex.unlock(); }

// The child has one thread, this one, which took the lock in before_fork(). Where the kernel
// cleared the mark's page, the lock is free already and the mark says the pool was not seeded
// here; the page itself tells, not what madvise() answered (an emulator may answer yes to
// advice it does not follow).
void ProcessGenerator::after_fork_in_child() {
    the_generator->forked_ = true;
    if (the_generator->mark_->seeded) the_generator->mark_->mutex.unlock();
}

namespace {

// The scheme draws each candidate r with one GenerateBlock() call, and a candidate serves when it
// is below p * q (at least half of the draws) and when the distance w1 from
// (x * 2^(2k + 2) - r^e) mod n up to the next multiple of p * q is below 2^(2k + 1), k being
// bits(n) / 3 - 1. As r^e mod n is spread over its range, that holds for at least 1/8 of the
// candidates for any modulus whose primes have one size (at least 1/2 when bits(n) is a multiple
// of 3, as for every key pellacor-keygen makes). So each draw ends the search with probability at
// least 1/16, and a sound key needs more than kMaxDraws of them with probability at most
// (15/16)^1024 < 2^-95 (for the key tool's keys (3/4)^1024 < 2^-424): never. A key whose r^e mod n
// takes only a few values (e a multiple of p - 1 and q - 1) leaves some messages with no
// candidate that serves, and the dependency's loop would draw for ever; past the bound the call
// fails instead. The exception leaves the dependency's loop like any of its own: its state is
// local Integers and SecBlocks, freed on the way out, and no lock is held while it is thrown.
class TooManyDraws final : public CryptoPP::Exception {
public:
    TooManyDraws()
        : Exception(OTHER_ERROR, "no random value suited the key in " + std::to_string(kMaxDraws) +
                                     " draws, which a sound key never needs; make a new key") {}
};

}  // namespace

void CallGenerator::GenerateBlock(CryptoPP::byte* output, size_t size) {
    if (++draws_ > kMaxDraws) throw TooManyDraws();
    while (size > 0) {
        if (used_ == stock_.size()) {
            source_.draw(stock_.data(), stock_.size());
            used_ = 0;
        }
        const std::size_t take = std::min(size, stock_.size() - used_);
        std::memcpy(output, stock_.data() + used_, take);
        used_ += take;
        output += take;
        size -= take;
    }
}

// Created with new and never deleted: a static object would be destroyed by the exit handlers
// while threads the process has not stopped (a JVM leaves its threads running in native code
// through exit) still sign, and they would draw from freed memory. Its memory goes with the
// process; no other resource is held (the dependency closes the random source after seeding).
// C++ initialises the pointer once even when first calls overlap; an initialisation that throws
// leaves it unset, so the next call tries again.
ProcessGenerator& process_generator() {
    static ProcessGenerator* const generator = create_generator();
    return *generator;
}

}  // namespace pellacor
