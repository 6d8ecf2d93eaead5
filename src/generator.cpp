// The process-wide generator, behind a plain mutex.
//
// The lock is held only while one batch of random bytes is drawn (about 1.5 microseconds), never
// around a whole signature, and waiters simply sleep on the mutex. Measured on 15 cores (shared,
// so as the median ratio of 1 s rounds that alternate): 60 threads sign at 0.97 to 1.47 of the
// throughput of 15 in four runs of 5 to 7 rounds, the spin-then-sleep lock it replaces at 0.85 to
// 1.09: spinning bought nothing.
#include "generator.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <system_error>

#include "key_file.h"

namespace pellacor {
namespace {

// Crypto++'s AutoSeededRandomPool seeds itself from this file and reads it until it has every byte
// it asked for: a file that ends instead (/dev/null or a regular file mounted over it, as broken
// containers have) makes it read for ever, and every later first call wait for it. So the file is
// checked to be the kernel's device before the dependency opens it.
constexpr char kRandomSource[] = "/dev/urandom";
constexpr unsigned kRandomMajor = 1;
constexpr unsigned kRandomMinor = 9;

RandomSourceFailure random_source_failure(const std::string& cause) {
    return RandomSourceFailure(std::string("the random source ") + kRandomSource + " " + cause +
                               ", so the generator cannot be seeded");
}

}  // namespace

// Opened without blocking (a FIFO there returns at once) and asked through the descriptor.
void require_kernel_random_source() {
    int fd;
    do {
        fd = open(kRandomSource, O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) {
        throw random_source_failure("cannot be opened: " + std::generic_category().message(errno));
    }
    struct stat status;
    const int stat_result = fstat(fd, &status);
    const int stat_error = errno;
    close(fd);
    if (stat_result != 0) {
        throw random_source_failure("cannot be examined: " +
                                    std::generic_category().message(stat_error));
    }
    if (!S_ISCHR(status.st_mode)) {
        throw random_source_failure(std::string("is not the kernel's random device (it is ") +
                                    kind_of(status.st_mode) + ")");
    }
    if (major(status.st_rdev) != kRandomMajor || minor(status.st_rdev) != kRandomMinor) {
        throw random_source_failure(
            "is not the kernel's random device (it is the character device " +
            std::to_string(major(status.st_rdev)) + ":" + std::to_string(minor(status.st_rdev)) +
            ", not 1:9)");
    }
}

namespace {

ProcessGenerator* create_generator() {
    try {
        require_kernel_random_source();
    } catch (const RandomSourceFailure& failure) {
        throw RandomSourceFailure(std::string("cannot sign: ") + failure.what());
    }
    return new ProcessGenerator;
}

}  // namespace

void ProcessGenerator::draw(CryptoPP::byte* output, std::size_t size) {
    const std::lock_guard<std::mutex> hold(mutex_);
    pool_.GenerateBlock(output, size);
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
