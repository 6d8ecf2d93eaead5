// The process-wide generator: the one random generator that every signing call of the process
// draws from. Only signing uses it; verification never does.
//
// It is created and seeded from the operating system's random source by the first call that asks
// for it, and never destroyed (see generator.cpp). A process made from one that holds it, by
// fork() or by any clone the kernel offers, gets a copy of it, which reseeds from the random
// source before its first draw, so that parent and child never draw the same bytes; the parent's
// stream goes on unchanged. Safe from any number of threads: each draw holds its lock, and a
// child never waits for a lock held by a thread it does not have.
#pragma once

#include <cryptopp/osrng.h>
#include <cryptopp/secblock.h>
#include <sys/types.h>

#include <cstddef>
#include <mutex>
#include <string>

#include "random_source.h"

namespace pellacor {

class ProcessGenerator {
public:
    ProcessGenerator();
    ProcessGenerator(const ProcessGenerator&) = delete;
    ProcessGenerator& operator=(const ProcessGenerator&) = delete;

    // Fills `output` with `size` random bytes under the generator's lock; reseeds first when
    // this is a new process. Throws std::runtime_error when a new process's random source cannot
    // be trusted.
    void draw(CryptoPP::byte* output, std::size_t size);

private:
    // What marks the process whose seed the pool holds, in a page of its own.
    struct ProcessMark {
        std::mutex mutex;  // held while a draw is made
        bool seeded;       // the pool holds a seed drawn in this process
    };

    static ProcessMark* map_mark();
    static void before_fork();
    static void after_fork_in_parent();
    static void after_fork_in_child();

    ProcessMark* mark_;  // never unmapped; cleared in every child where the kernel can
    CryptoPP::AutoSeededRandomPool pool_;
    pid_t seeded_in_;     // the process whose seed the pool holds
    bool forked_{false};  // a fork() made this process from the one that seeded the pool
};

// The bound on the draws of one signature (see CallGenerator).
inline constexpr unsigned kMaxDraws = 1024;

// What one signature draws from the process-wide generator. The bytes are taken in batches under
// one lock each; a batch covers three draws of the scheme's random value, more than a signature
// takes on average (the scheme draws again when a value is above its range or does not suit the
// key), so most signatures take the lock once. The batch is wiped when the call ends.
//
// It also bounds the draws: past kMaxDraws calls of GenerateBlock() it throws a CryptoPP::Exception
// ("no random value suited the key in 1024 draws, ..."). See generator.cpp for why a sound key
// never gets there. Not shared between threads.
class CallGenerator final : public CryptoPP::RandomNumberGenerator {
public:
    CallGenerator(ProcessGenerator& source, std::size_t batch)
        : source_(source), stock_(batch), used_(batch) {}

    void GenerateBlock(CryptoPP::byte* output, size_t size) override;

private:
    ProcessGenerator& source_;
    CryptoPP::SecByteBlock stock_;
    std::size_t used_;
    unsigned draws_{0};
};

// The generator of the process, created and seeded on the first call. Throws std::runtime_error
// when the random source cannot be trusted to answer, and then again on every later call (each one
// checks afresh), never waiting for it; or what the dependency's seeding throws.
ProcessGenerator& process_generator();

}  // namespace pellacor
