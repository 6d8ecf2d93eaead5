// The process-wide generator: the one random generator that every signing call of the process
// draws from. Only signing uses it; verification never does.
//
// It is created and seeded from the operating system's random source by the first call that asks
// for it, and never destroyed (see generator.cpp). Safe from any number of threads: each draw
// holds its lock.
#pragma once

#include <cryptopp/osrng.h>

#include <cstddef>
#include <mutex>
#include <stdexcept>

namespace pellacor {

// The operating system's random source is missing or is not the kernel's; what() says which.
class RandomSourceFailure : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

class ProcessGenerator {
public:
    ProcessGenerator() = default;
    ProcessGenerator(const ProcessGenerator&) = delete;
    ProcessGenerator& operator=(const ProcessGenerator&) = delete;

    // Fills `output` with `size` random bytes under the generator's lock.
    void draw(CryptoPP::byte* output, std::size_t size);

private:
    std::mutex mutex_;
    CryptoPP::AutoSeededRandomPool pool_;
};

// Checks that the operating system's random source is the kernel's random device, the only file
// that seeding may read; throws RandomSourceFailure saying what is there instead. The generator
// runs it before it seeds; so does pellacor-keygen, which seeds a generator of its own.
void require_kernel_random_source();

// The generator of the process, created and seeded on the first call. Throws RandomSourceFailure
// when the random source cannot be trusted to answer, and then again on every later call (each one
// checks afresh), never waiting for it; or what the dependency's seeding throws.
ProcessGenerator& process_generator();

}  // namespace pellacor
