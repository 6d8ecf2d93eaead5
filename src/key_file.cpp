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
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <system_error>

#include "describe.h"
#include "wipe.h"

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

int open_key_file(const char* name) {
    int fd;
    do {
        fd = open(name, O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    } while (fd < 0 && errno == EINTR);
    return fd;
}

// The file's text into `content`, sized for the `size` fstat gave; or why it cannot be had, with
// what was read so far left in `content`.
std::string read_into(int fd, std::size_t size, std::string& content) {
    // Room for the size fstat gave and one byte more, which shows whether the file grew.
    content.assign(size + 1, '\0');
    std::size_t filled = 0;
    for (;;) {
        if (filled == content.size()) {
            if (filled > kKeyFileBound) return too_large("grew");
            grow(content, filled);
        }
        const ssize_t got = read(fd, content.data() + filled, content.size() - filled);
        if (got < 0) {
            if (errno == EINTR) continue;
            return "cannot be read: " + describe(errno);
        }
        filled += static_cast<std::size_t>(got);
        // A read that ends at the size fstat gave left room unfilled: the file ends there.
        if (got == 0 || filled == size) break;
    }
    content.resize(filled);  // never reallocates: shorter
    return std::string();
}

}  // namespace

KeyFileContent::~KeyFileContent() { wipe(text.data(), text.size()); }

KeyFileContent read_key_file(const char* name) {
    KeyFileContent result;
    const int fd = open_key_file(name);
    if (fd < 0) {
        result.missing = errno == ENOENT;
        result.refusal = describe(errno);
        return result;
    }
    const OpenFile file(fd);
    struct stat status;
    if (fstat(file.fd(), &status) != 0) {
        result.refusal = describe(errno);
    } else if (!S_ISREG(status.st_mode)) {
        result.refusal =
            std::string("is not a regular file (it is ") + kind_of(status.st_mode) + ")";
    } else if (const auto size = static_cast<std::size_t>(std::max<off_t>(status.st_size, 0));
               size > kKeyFileBound) {
        result.refusal = too_large("is " + std::to_string(size) + " bytes");
    } else {
        result.refusal = read_into(file.fd(), size, result.text);
    }
    return result;
}

}  // namespace pellacor
