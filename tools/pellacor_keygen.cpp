// pellacor-keygen: writes a new private ESIGN key in the key-file format the library reads, the
// hexadecimal text of the DER SEQUENCE { n, e, p, q }.
//
// The key is written to a temporary file (mode 0600) in the target's directory and then moved
// into place in one step, so a service reading the key file never sees half a key. An existing
// file is kept unless --force is given.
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

int usage(const char* message) {
    if (message != nullptr) {
        std::fprintf(stderr, "pellacor-keygen: %s\n", message);
    }
    std::fprintf(stderr,
                 "usage: pellacor-keygen [--bits N] [--force] [PATH]\n"
                 "  Writes a new private ESIGN key as hexadecimal DER text to PATH\n"
                 "  (default %s in the working directory).\n"
                 "  --bits N  modulus size in bits, a multiple of 3 from %u to %u (default %u)\n"
                 "  --force   replace PATH if it exists\n",
                 pellacor::kKeyFileName, kMinBits, kMaxBits, kDefaultBits);
    return message != nullptr ? 2 : 0;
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

// Returns 0 on success, or prints why not and returns 1.
int install_key(const std::string& path, const std::string& text, bool force) {
    std::string temp = directory_of(path) + "/.pellacor-keygen-XXXXXX";
    std::vector<char> name(temp.begin(), temp.end());
    name.push_back('\0');
    const int fd = mkstemp(name.data());  // creates the file with mode 0600
    if (fd < 0) {
        std::fprintf(stderr, "pellacor-keygen: cannot create a file in %s: %s\n",
                     directory_of(path).c_str(), std::strerror(errno));
        return 1;
    }
    temp.assign(name.data());
    const bool written = write_all(fd, text) && fsync(fd) == 0;
    const int write_errno = errno;
    if (close(fd) != 0 || !written) {
        std::fprintf(stderr, "pellacor-keygen: cannot write %s: %s\n", temp.c_str(),
                     std::strerror(written ? errno : write_errno));
        unlink(temp.c_str());
        return 1;
    }
    // link() refuses an existing target, so "never overwrite" holds even against a racing writer.
    const int placed =
        force ? rename(temp.c_str(), path.c_str()) : link(temp.c_str(), path.c_str());
    const int place_errno = errno;
    if (!force || placed != 0) {
        unlink(temp.c_str());
    }
    if (placed != 0) {
        if (place_errno == EEXIST) {
            std::fprintf(stderr, "pellacor-keygen: %s exists; use --force to replace it\n",
                         path.c_str());
        } else {
            std::fprintf(stderr, "pellacor-keygen: cannot write %s: %s\n", path.c_str(),
                         std::strerror(place_errno));
        }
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
    std::string path;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--help" || arg == "-h") {
            return usage(nullptr);
        } else if (arg == "--force") {
            force = true;
        } else if (arg == "--bits") {
            if (i + 1 == argc) return usage("--bits needs a number");
            if (!parse_bits(argv[++i], bits)) {
                return usage("--bits must be a multiple of 3 from 96 to 16383");
            }
        } else if (arg.rfind("--bits=", 0) == 0) {
            if (!parse_bits(arg.c_str() + 7, bits)) {
                return usage("--bits must be a multiple of 3 from 96 to 16383");
            }
        } else if (!arg.empty() && arg[0] == '-') {
            return usage(("unknown option " + arg).c_str());
        } else if (!path.empty()) {
            return usage("only one PATH may be given");
        } else {
            path = arg;
        }
    }
    if (path.empty()) path = pellacor::kKeyFileName;

    try {
        return install_key(path, pellacor::generate_key_text(bits), force);
    } catch (const std::exception& failure) {
        std::fprintf(stderr, "pellacor-keygen: cannot generate a key: %s\n", failure.what());
        return 1;
    }
}
