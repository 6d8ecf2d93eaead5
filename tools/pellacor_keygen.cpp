// pellacor-keygen: writes a new private ESIGN key in the key-file format the library reads, the
// hexadecimal text of the DER SEQUENCE { n, e, p, q }, or exports the public key of a key file.
// This file holds the command line; key_directory.cpp the rules for the key's directory,
// key_install.cpp the writing of the key, public_key.cpp the export.
//
// Nothing it did not check is trusted. The random source must be the kernel's device before the
// generator is seeded. A modulus small enough to be factored is refused unless
// --insecure-test-key says the key is for tests, and so is one the library would refuse.
#include <getopt.h>
#include <grp.h>
#include <pwd.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "key_bounds.h"
#include "key_directory.h"
#include "key_file_name.h"
#include "key_install.h"
#include "public_key.h"

#ifndef PELLACOR_VERSION
#error "PELLACOR_VERSION must be defined by the build"
#endif

namespace pellacor::keygen {
namespace {

constexpr unsigned kMinBits = pellacor::kMinModulusBits;
// The dependency makes moduli of a multiple of 3 bits only.
constexpr unsigned kMaxBits = pellacor::kMaxModulusBits / 3 * 3;
// Below this a modulus p*p*q has primes small enough for a patient attacker to factor.
constexpr unsigned kMinTrustedBits = 1536;
constexpr char kTestKeyFlag[] = "--insecure-test-key";
constexpr char kSynopsis[] =
    "pellacor-keygen [--bits N] [--insecure-test-key] [--force] [--owner USER[:GROUP]] [PATH]\n"
    "       pellacor-keygen --public KEYFILE";
// The usual name of an exported public key.
constexpr char kPublicKeyFileName[] = "esig2046.pub";

std::string format(const char* pattern, unsigned a, unsigned b) {
    char text[128];
    std::snprintf(text, sizeof text, pattern, a, b);
    return text;
}

std::string bits_rule() { return format("a multiple of 3 from %u to %u", kMinBits, kMaxBits); }

void print_help() {
    std::printf(
        "usage: %s\n"
        "Writes a new private ESIGN key for Pellacor to PATH (default %s).\n"
        "\n"
        "  --bits N              modulus size in bits, %s (default %u)\n"
        "  %s   allow a modulus below %u bits, for a key that is only for tests\n"
        "  --force               replace PATH if it exists\n"
        "  --owner USER[:GROUP]  give the new key to USER and GROUP (root only)\n"
        "  --public KEYFILE      write the public key of the private key file KEYFILE to\n"
        "                        standard output, for those who only verify (usually kept as\n"
        "                        %s: pellacor-keygen --public %s > %s)\n"
        "  -h, --help            print this help\n"
        "  --version             print the version\n"
        "\n"
        "The manual page, man pellacor-keygen, says which owners, modes and directories are\n"
        "accepted, what --force keeps, and the exit status.\n",
        kSynopsis, pellacor::kKeyFileName, bits_rule().c_str(), kDefaultBits, kTestKeyFlag,
        kMinTrustedBits, kPublicKeyFileName, pellacor::kKeyFileName, kPublicKeyFileName);
}

int usage_error(const std::string& message) {
    std::fprintf(
        stderr,
        "pellacor-keygen: %s\n"
        "usage: %s\n"
        "Run 'pellacor-keygen --help' for the options, 'man pellacor-keygen' for details.\n",
        message.c_str(), kSynopsis);
    return 2;
}

bool parse_id(const std::string& text, unsigned long& id) {
    if (text.empty() || text.find_first_not_of("0123456789") != std::string::npos) return false;
    errno = 0;
    id = std::strtoul(text.c_str(), nullptr, 10);
    // (uid_t)-1 means "leave unchanged" to fchown, so it names no one.
    return errno == 0 && id < static_cast<unsigned long>(static_cast<uid_t>(-1));
}

// Resolves USER[:GROUP] as chown does: a name first, else a number. Returns an error message, or
// an empty string with `owner` set.
std::string parse_owner(const std::string& text, Owner& owner) {
    const auto colon = text.find(':');
    const std::string user = text.substr(0, colon);
    const bool group_given = colon != std::string::npos;
    const std::string group_text = group_given ? text.substr(colon + 1) : std::string();
    if (user.empty()) return "--owner needs a USER";
    if (group_given && group_text.empty()) return "--owner " + text + ": the GROUP is empty";

    unsigned long id = 0;
    const passwd* user_entry = getpwnam(user.c_str());
    if (user_entry != nullptr) {
        owner.uid = user_entry->pw_uid;
    } else if (parse_id(user, id)) {
        owner.uid = static_cast<uid_t>(id);
        user_entry = getpwuid(owner.uid);
    } else {
        return "--owner " + text + ": no such user " + user;
    }
    if (!group_given) {
        if (user_entry == nullptr) {
            return "--owner " + text + ": uid " + user +
                   " has no entry in the user database, so give its GROUP too";
        }
        owner.gid = user_entry->pw_gid;
        return {};
    }
    const group* group_entry = getgrnam(group_text.c_str());
    if (group_entry != nullptr) {
        owner.gid = group_entry->gr_gid;
    } else if (parse_id(group_text, id)) {
        owner.gid = static_cast<gid_t>(id);
    } else {
        return "--owner " + text + ": no such group " + group_text;
    }
    return {};
}

// Accepts what the dependency can make and the library will use: a multiple of 3 bits from
// kMinBits to kMaxBits. Returns an empty string, or what is wrong.
std::string parse_bits(const char* text, unsigned& bits) {
    char* end = nullptr;
    errno = 0;
    const unsigned long value = std::strtoul(text, &end, 10);
    if (errno != 0 || end == text || *end != '\0' || text[0] == '-' || value < kMinBits ||
        value % 3 != 0) {
        return "--bits must be " + bits_rule();
    }
    if (value > kMaxBits) {
        return "--bits must be " + bits_rule() + ": the library refuses a modulus above " +
               std::to_string(pellacor::kMaxModulusBits) + " bits";
    }
    bits = static_cast<unsigned>(value);
    return {};
}

enum LongOnly { kBits = CHAR_MAX + 1, kTestKey, kForce, kOwner, kVersion, kPublic };

const option kOptions[] = {
    {"bits", required_argument, nullptr, kBits},
    {kTestKeyFlag + 2, no_argument, nullptr, kTestKey},
    {"force", no_argument, nullptr, kForce},
    {"owner", required_argument, nullptr, kOwner},
    {"help", no_argument, nullptr, 'h'},
    {"version", no_argument, nullptr, kVersion},
    {"public", required_argument, nullptr, kPublic},
    {nullptr, 0, nullptr, 0},
};

// What getopt_long refused: the argument it stopped at, or the short option.
std::string refused_option(char** argv) {
    if (optopt == 0 || optopt > CHAR_MAX || optopt == 'h') return argv[optind - 1];
    return std::string("-") + static_cast<char>(optopt);
}

// Writes the public key of the key file at `path` to standard output. Returns 0, or prints why
// not and returns 1.
int export_public_key(const char* path) {
    std::string refusal;
    const std::string text = pellacor::public_key_text(path, refusal);
    if (!refusal.empty()) {
        std::fprintf(stderr, "pellacor-keygen: cannot export the public key of %s: %s\n",
                     absolute(path).c_str(), refusal.c_str());
        return 1;
    }
    if (std::fwrite(text.data(), 1, text.size(), stdout) != text.size() ||
        std::fflush(stdout) != 0) {
        std::fprintf(stderr,
                     "pellacor-keygen: cannot write the public key to standard output: %s\n",
                     std::strerror(errno));
        return 1;
    }
    return 0;
}

}  // namespace
}  // namespace pellacor::keygen

int main(int argc, char** argv) {
    using namespace pellacor::keygen;
    unsigned bits = kDefaultBits;
    bool force = false;
    bool test_key = false;
    const char* owner_text = nullptr;
    const char* public_of = nullptr;
    bool makes_key = false;  // an option that only making a key takes was given
    opterr = 0;              // the messages below say it, with the usage
    int choice;
    while ((choice = getopt_long(argc, argv, ":h", kOptions, nullptr)) != -1) {
        switch (choice) {
            case 'h':
                print_help();
                return 0;
            case kVersion:
                std::printf("pellacor-keygen %s\n", PELLACOR_VERSION);
                return 0;
            case kForce:
                force = makes_key = true;
                break;
            case kTestKey:
                test_key = makes_key = true;
                break;
            case kBits: {
                const std::string wrong = parse_bits(optarg, bits);
                if (!wrong.empty()) return usage_error(wrong);
                makes_key = true;
                break;
            }
            case kOwner:
                owner_text = optarg;
                makes_key = true;
                break;
            case kPublic:
                public_of = optarg;
                break;
            case ':':
                return usage_error(optopt == kBits     ? "--bits needs a number"
                                   : optopt == kPublic ? "--public needs a KEYFILE"
                                                       : "--owner needs USER[:GROUP]");
            default:
                return usage_error("unknown option " + refused_option(argv));
        }
    }
    if (public_of != nullptr) {
        if (makes_key || argc - optind > 0) {
            return usage_error(
                "--public writes the public key of KEYFILE to standard output, and takes no "
                "other option and no PATH");
        }
        if (*public_of == '\0') return usage_error("KEYFILE is empty");
        return export_public_key(public_of);
    }
    if (argc - optind > 1) return usage_error("only one PATH may be given");
    std::string path = pellacor::kKeyFileName;
    if (argc - optind == 1) {
        path = argv[optind];
        if (path.empty()) return usage_error("PATH is empty");
    }
    if (bits < kMinTrustedBits && !test_key) {
        return usage_error(format("a %u-bit modulus can be factored; use at least %u bits", bits,
                                  kMinTrustedBits) +
                           ", or " + kTestKeyFlag + " for a key that is only for tests");
    }
    Owner owner{};
    if (owner_text != nullptr) {
        if (geteuid() != 0) {
            return usage_error(
                "--owner is for root only: only root may give a file to another "
                "user");
        }
        const std::string why = parse_owner(owner_text, owner);
        if (!why.empty()) return usage_error(why);
    }
    return install_key(path, bits, force, owner_text != nullptr ? &owner : nullptr);
}
