// Opening and reading the key file without blocking and without reading past a bound.
//
// Rules kept here:
// - The name is opened once and everything after that asks the descriptor, so the file judged
//   is the file read, however the name changes meanwhile.
// - O_NONBLOCK: opening a FIFO that has no writer returns at once (and is then refused) instead
//   of waiting for one. O_NOCTTY: a terminal named by the key file never becomes ours.
// - At most kKeyFileBound + 1 bytes are ever read, so a file that grows while it is read is
//   still refused rather than read without end.
#include "key_file.h"

#include <fcntl.h>
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <system_error>

namespace pellacor {
namespace {

std::string describe(int error) { return std::generic_category().message(error); }

// Closes the descriptor when the read ends, by whatever path.
class OpenFile {
public:
    explicit OpenFile(int fd) : fd_(fd) {}
    ~OpenFile() { close(fd_); }
    OpenFile(const OpenFile&) = delete;
    OpenFile& operator=(const OpenFile&) = delete;
    int fd() const { return fd_; }

private:
    int fd_;
};

std::string too_large(const std::string& how) {
    return how + ", more than the " + std::to_string(kKeyFileBound) + " bytes a key file may have";
}

// Copies key text one byte at a time through volatile pointers. memcpy and memmove may use the
// widest vector registers the processor has, and glibc's lazy symbol binding saves every vector
// register on the calling thread's stack: a copy of key text would then outlive the wipe of its
// buffers in a register save area that nothing clears. The volatile accesses keep the compiler
// from turning the loop back into a vector copy.
void copy_key_text(char* to, const char* from, std::size_t size) noexcept {
    volatile char* const out = to;
    const volatile char* const in = from;
    for (std::size_t i = 0; i < size; ++i) out[i] = in[i];
}

// Doubles the room for the text (up to one byte past the bound), and wipes the storage given up.
void grow(std::string& content, std::size_t filled) {
    std::string larger(std::min(content.size() * 2, kKeyFileBound + 1), '\0');
    copy_key_text(larger.data(), content.data(), filled);
    content.swap(larger);
    wipe(larger.data(), larger.size());
}

int open_key_file() {
    int fd;
    do {
        fd = open(kKeyFileName, O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) throw KeyFileUnreadable(describe(errno));
    return fd;
}

}  // namespace

const char* kind_of(mode_t mode) {
    if (S_ISREG(mode)) return "a regular file";
    if (S_ISDIR(mode)) return "a directory";
    if (S_ISFIFO(mode)) return "a FIFO";
    if (S_ISCHR(mode)) return "a character device";
    if (S_ISBLK(mode)) return "a block device";
    if (S_ISSOCK(mode)) return "a socket";
    return "of an unknown kind";
}

std::string read_key_file() {
    const OpenFile file(open_key_file());
    struct stat status;
    if (fstat(file.fd(), &status) != 0) throw KeyFileUnreadable(describe(errno));
    if (!S_ISREG(status.st_mode)) {
        throw KeyFileUnreadable(std::string("is not a regular file (it is ") +
                                kind_of(status.st_mode) + ")");
    }
    const auto size = static_cast<std::size_t>(std::max<off_t>(status.st_size, 0));
    if (size > kKeyFileBound) {
        throw KeyFileUnreadable(too_large("is " + std::to_string(size) + " bytes"));
    }

    // Room for the size fstat gave and one byte more, which shows whether the file grew.
    std::string content(size + 1, '\0');
    std::size_t filled = 0;
    try {
        for (;;) {
            if (filled == content.size()) {
                if (filled > kKeyFileBound) throw KeyFileUnreadable(too_large("grew"));
                grow(content, filled);
            }
            const ssize_t got = read(file.fd(), content.data() + filled, content.size() - filled);
            if (got < 0) {
                if (errno == EINTR) continue;
                throw KeyFileUnreadable("cannot be read: " + describe(errno));
            }
            filled += static_cast<std::size_t>(got);
            // A read that ends at the size fstat gave left room unfilled: the file ends there.
            if (got == 0 || filled == size) break;
        }
    } catch (...) {
        wipe(content.data(), content.size());
        throw;
    }
    content.resize(filled);  // never reallocates: shorter
    return content;
}

std::string working_directory() {
    char path[PATH_MAX];
    if (getcwd(path, sizeof path) != nullptr) return path;
    // Removed (or too long to name): the kernel still describes it, as "/old/path (deleted)".
    const ssize_t length = readlink("/proc/self/cwd", path, sizeof path - 1);
    if (length > 0) return std::string(path, static_cast<std::size_t>(length));
    return "a working directory the system cannot name (" + describe(errno) + ")";
}

}  // namespace pellacor
