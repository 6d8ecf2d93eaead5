// The check of the OS random source: its kind and device numbers, asked through a descriptor.
#include "random_source.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

#include "describe.h"

namespace pellacor {
namespace {

// Crypto++'s AutoSeededRandomPool seeds itself from kRandomSource and reads it until it has every
// byte it asked for: a file that ends instead (/dev/null or a regular file mounted over it, as
// broken containers have) makes it read for ever, and every later first call wait for it. So the
// file is checked to be the kernel's device before the dependency opens it.
constexpr unsigned kRandomMajor = 1;
constexpr unsigned kRandomMinor = 9;

// Why the source at kRandomSource is not the kernel's device, or an empty string. Opened without
// blocking (a FIFO there returns at once) and asked through the descriptor.
std::string random_source_fault() {
    int fd;
    do {
        fd = open(kRandomSource, O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) return "cannot be opened: " + std::generic_category().message(errno);
    struct stat status;
    const int stat_result = fstat(fd, &status);
    const int stat_error = errno;
    close(fd);
    if (stat_result != 0) {
        return "cannot be examined: " + std::generic_category().message(stat_error);
    }
    if (!S_ISCHR(status.st_mode)) {
        return std::string("is not the kernel's random device (it is ") + kind_of(status.st_mode) +
               ")";
    }
    if (major(status.st_rdev) != kRandomMajor || minor(status.st_rdev) != kRandomMinor) {
        return "is not the kernel's random device (it is the character device " +
               std::to_string(major(status.st_rdev)) + ":" + std::to_string(minor(status.st_rdev)) +
               ", not 1:9)";
    }
    return std::string();
}

}  // namespace

std::string random_source_refusal() {
    const std::string fault = random_source_fault();
    if (fault.empty()) return fault;
    return std::string("the random source ") + kRandomSource + " " + fault +
           ", so the generator cannot be seeded";
}

}  // namespace pellacor
