// pellacor-keygen: writes a new private ESIGN key in the key-file format the library reads, the
// hexadecimal text of the DER SEQUENCE { n, e, p, q }.
//
// The key is written to a temporary file (mode 0600) in the target's directory, synced, moved
// into place in one step and the directory synced after the move: a service reading the key file
// never sees half a key, and after a crash the name holds either the old file or the whole new
// key. An existing file is kept unless --force is given; with it, the new file takes the owner,
// group and permission bits of the one it replaces where the process may set them. A modulus
// small enough to be factored is refused unless --insecure-test-key says the key is for tests.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <string>
#include <vector>

#include "key_file_name.h"
#include "key_text.h"

namespace {

constexpr unsigned kDefaultBits = 2046;
constexpr unsigned kMinBits = 96;
constexpr unsigned kMaxBits = 16383;
// Below this a modulus p*p*q has primes small enough for a patient attacker to factor.
constexpr unsigned kMinTrustedBits = 1536;
constexpr char kTestKeyFlag[] = "--insecure-test-key";
constexpr char kSynopsis[] = "pellacor-keygen [--bits N] [--insecure-test-key] [--force] [PATH]";

std::string format(const char* pattern, unsigned a, unsigned b) {
    char text[128];
    std::snprintf(text, sizeof text, pattern, a, b);
    return text;
}

std::string bits_rule() { return format("a multiple of 3 from %u to %u", kMinBits, kMaxBits); }

void print_help() {
    std::printf(
        "NAME\n"
        "    pellacor-keygen - write a new private key file for Pellacor\n"
        "\n"
        "SYNOPSIS\n"
        "    %s\n"
        "\n"
        "DESCRIPTION\n"
        "    Writes a new private ESIGN key, one line of hexadecimal text of the DER SEQUENCE\n"
        "    { n, e, p, q }, to PATH (default %s in the working directory; an empty\n"
        "    PATH is wrong usage, never the default).\n"
        "\n"
        "    The key goes to a temporary file of mode 0600 beside PATH, which is synced to disk "
        "and\n"
        "    then moved to PATH in one step; the directory is synced after the move. A reader of\n"
        "    PATH never sees half a key, and after a crash PATH holds the old file or the whole\n"
        "    new key. An existing PATH is never replaced without --force.\n"
        "\n"
        "OPTIONS\n"
        "    --bits N\n"
        "        Modulus size in bits, %s (default %u).\n"
        "        A modulus below %u bits can be factored, so it is refused unless\n"
        "        %s is given too.\n"
        "\n"
        "    %s\n"
        "        Allow a modulus below %u bits. Such a key is for tests only: it protects\n"
        "        nothing, since its signatures can be forged by anyone who factors it.\n"
        "\n"
        "    --force\n"
        "        Replace PATH if it exists. The new file takes the owner, group and permission\n"
        "        bits of the file it replaces, as far as this process may set them (only root may\n"
        "        give a file to another owner); whatever cannot be kept is said on standard "
        "error,\n"
        "        and the group's permission bits are dropped when the group cannot be kept.\n"
        "        If PATH is a symbolic link, the link itself is replaced by the new file, as mv\n"
        "        would do: the file it pointed to is left as it was, and the new file takes that\n"
        "        file's owner, group and permission bits.\n"
        "\n"
        "    -h, --help\n"
        "        Print this text.\n"
        "\n"
        "EXIT STATUS\n"
        "    0  the key was written (warnings, if any, are on standard error)\n"
        "    1  the key could not be generated, written or synced; the message says which\n"
        "    2  wrong usage; nothing was written\n",
        kSynopsis, pellacor::kKeyFileName, bits_rule().c_str(), kDefaultBits, kMinTrustedBits,
        kTestKeyFlag, kTestKeyFlag, kMinTrustedBits);
}

int usage_error(const std::string& message) {
    std::fprintf(stderr,
                 "pellacor-keygen: %s\n"
                 "usage: %s\n"
                 "Run 'pellacor-keygen --help' for details.\n",
                 message.c_str(), kSynopsis);
    return 2;
}

std::string directory_of(const std::string& path) {
    const auto slash = path.rfind('/');
    if (slash == std::string::npos) return ".";
    if (slash == 0) return "/";
    return path.substr(0, slash);
}

bool write_all(int fd, const std::string& text) {
    const char* next = text.data();
    std::size_t left = text.size();
    while (left > 0) {
        const ssize_t written = write(fd, next, left);
        if (written < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        next += written;
        left -= static_cast<std::size_t>(written);
    }
    return true;
}

// A new file of mode 0600 with a unique name in a directory; removed again when this object goes
// unless forget() says its name was moved elsewhere.
class TemporaryFile {
public:
    explicit TemporaryFile(const std::string& directory) {
        const std::string pattern = directory + "/.pellacor-keygen-XXXXXX";
        std::vector<char> name(pattern.begin(), pattern.end());
        name.push_back('\0');
        fd_ = mkostemp(name.data(), O_CLOEXEC);
        if (fd_ >= 0) name_.assign(name.data());
    }
    TemporaryFile(const TemporaryFile&) = delete;
    TemporaryFile& operator=(const TemporaryFile&) = delete;
    ~TemporaryFile() {
        if (fd_ >= 0) ::close(fd_);
        remove();
    }

    bool created() const { return fd_ >= 0; }
    int fd() const { return fd_; }
    const std::string& name() const { return name_; }

    bool close() {
        const int fd = fd_;
        fd_ = -1;
        return ::close(fd) == 0;
    }
    void remove() {
        if (!name_.empty()) unlink(name_.c_str());
        forget();
    }
    void forget() { name_.clear(); }

private:
    int fd_ = -1;
    std::string name_;
};

// Gives the new key at `fd` the owner, group and permission bits of the file that `path` names
// now (through a symbolic link, the file it points to), so that whoever could read the old key
// can read the new one. What cannot be kept is said on stderr; the key is written all the same.
void keep_attributes(const std::string& path, int fd) {
    struct stat old {};
    if (stat(path.c_str(), &old) != 0) {
        if (errno != ENOENT) {
            std::fprintf(stderr,
                         "pellacor-keygen: warning: cannot read the owner and mode of %s (%s); "
                         "the new key gets this process's owner and mode 0600\n",
                         path.c_str(), std::strerror(errno));
        }
        return;
    }
    if (!S_ISREG(old.st_mode)) return;

    struct stat mine {};
    fstat(fd, &mine);
    mode_t mode = old.st_mode & 0777;
    int why = 0;
    if ((old.st_uid != mine.st_uid || old.st_gid != mine.st_gid) &&
        fchown(fd, old.st_uid, old.st_gid) != 0) {
        why = errno;
        // A process that may not give a file away may still set the group to one of its own.
        if (old.st_gid != mine.st_gid && fchown(fd, static_cast<uid_t>(-1), old.st_gid) != 0) {
            mode &= ~static_cast<mode_t>(070);  // the group's bits were meant for another group
        }
    }
    if (fchmod(fd, mode) != 0 && why == 0) why = errno;

    struct stat now {};
    fstat(fd, &now);
    if (now.st_uid != old.st_uid || now.st_gid != old.st_gid ||
        (now.st_mode & 0777) != (old.st_mode & 0777)) {
        std::fprintf(stderr,
                     "pellacor-keygen: warning: cannot give the new key the owner %u:%u and mode "
                     "%03o of the file it replaces (%s); it gets %u:%u and mode %03o\n",
                     static_cast<unsigned>(old.st_uid), static_cast<unsigned>(old.st_gid),
                     static_cast<unsigned>(old.st_mode & 0777), std::strerror(why),
                     static_cast<unsigned>(now.st_uid), static_cast<unsigned>(now.st_gid),
                     static_cast<unsigned>(now.st_mode & 0777));
    }
}

// A name lives in its directory: until the directory is synced, a crash can lose a new name even
// though the file's own data reached the disk.
bool sync_directory(const std::string& directory) {
    const int fd = open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return false;
    // EINVAL: a file system that keeps nothing to sync for a directory.
    const bool synced = fsync(fd) == 0 || errno == EINVAL;
    const int sync_errno = errno;
    close(fd);
    errno = sync_errno;
    return synced;
}

// Returns 0 on success, or prints why not and returns 1.
int install_key(const std::string& path, const std::string& text, bool force) {
    const std::string directory = directory_of(path);
    TemporaryFile temp(directory);
    if (!temp.created()) {
        std::fprintf(stderr, "pellacor-keygen: cannot create a file in %s: %s\n", directory.c_str(),
                     std::strerror(errno));
        return 1;
    }
    if (force) keep_attributes(path, temp.fd());
    if (!write_all(temp.fd(), text) || fsync(temp.fd()) != 0 || !temp.close()) {
        std::fprintf(stderr, "pellacor-keygen: cannot write %s: %s\n", temp.name().c_str(),
                     std::strerror(errno));
        return 1;
    }
    // link() refuses an existing target, so "never overwrite" holds even against a racing writer.
    // rename() replaces a symbolic link itself, never the file it points to.
    if ((force ? rename(temp.name().c_str(), path.c_str())
               : link(temp.name().c_str(), path.c_str())) != 0) {
        if (errno == EEXIST) {
            std::fprintf(stderr, "pellacor-keygen: %s exists; use --force to replace it\n",
                         path.c_str());
        } else {
            std::fprintf(stderr, "pellacor-keygen: cannot write %s: %s\n", path.c_str(),
                         std::strerror(errno));
        }
        return 1;
    }
    if (force) {
        temp.forget();
    } else {
        temp.remove();  // before the sync, so that no second name of the key survives a crash
    }
    if (!sync_directory(directory)) {
        std::fprintf(stderr,
                     "pellacor-keygen: the new key is at %s, but syncing %s failed (%s): after a "
                     "crash the name may be missing or hold the old file\n",
                     path.c_str(), directory.c_str(), std::strerror(errno));
        return 1;
    }
    return 0;
}

bool parse_bits(const char* text, unsigned& bits) {
    char* end = nullptr;
    errno = 0;
    const unsigned long value = std::strtoul(text, &end, 10);
    if (errno != 0 || end == text || *end != '\0' || text[0] == '-') return false;
    if (value < kMinBits || value > kMaxBits || value % 3 != 0) return false;
    bits = static_cast<unsigned>(value);
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    unsigned bits = kDefaultBits;
    bool force = false;
    bool test_key = false;
    bool path_given = false;
    std::string path = pellacor::kKeyFileName;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--help" || arg == "-h") {
            print_help();
            return 0;
        } else if (arg == "--force") {
            force = true;
        } else if (arg == kTestKeyFlag) {
            test_key = true;
        } else if (arg == "--bits" || arg.rfind("--bits=", 0) == 0) {
            const char* value = nullptr;
            if (arg == "--bits") {
                if (i + 1 == argc) return usage_error("--bits needs a number");
                value = argv[++i];
            } else {
                value = argv[i] + std::strlen("--bits=");
            }
            if (!parse_bits(value, bits)) return usage_error("--bits must be " + bits_rule());
        } else if (!arg.empty() && arg[0] == '-') {
            return usage_error("unknown option " + arg);
        } else if (path_given) {
            return usage_error("only one PATH may be given");
        } else if (arg.empty()) {
            return usage_error("PATH is empty");
        } else {
            path = arg;
            path_given = true;
        }
    }
    if (bits < kMinTrustedBits && !test_key) {
        return usage_error(format("a %u-bit modulus can be factored; use at least %u bits", bits,
                                  kMinTrustedBits) +
                           ", or " + kTestKeyFlag + " for a key that is only for tests");
    }

    try {
        return install_key(path, pellacor::generate_key_text(bits), force);
    } catch (const std::exception& failure) {
        std::fprintf(stderr, "pellacor-keygen: cannot generate a key: %s\n", failure.what());
        return 1;
    }
}
