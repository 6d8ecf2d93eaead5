// Crypto++'s own ESIGN<SHA1> verifier, built from nothing but the text that
// pellacor-keygen --public writes, accepts the library's signatures and refuses changed ones.
//
// Usage: public-key-verifies KEYGEN DIR. For each key size it makes a key file in DIR with KEYGEN,
// exports its public key, signs random messages with the library's sign and checks each with
// the verifier. Exit status 0 when every verdict is right, 1 otherwise.
#include <cryptopp/esign.h>
#include <cryptopp/filters.h>
#include <cryptopp/hex.h>
#include <cryptopp/sha.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "signature.h"

namespace {

std::string quoted(const std::string& word) {
    std::string out = "'";
    for (const char c : word) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return out + "'";
}

bool run(const std::string& command) {
    if (std::system(command.c_str()) == 0) return true;
    std::fprintf(stderr, "FAILED: %s\n", command.c_str());
    return false;
}

// The standard output of `command`, or an empty string when it fails.
std::string output_of(const std::string& command) {
    std::string text;
    FILE* pipe = popen(command.c_str(), "r");
    if (pipe == nullptr) return text;
    char chunk[4096];
    for (std::size_t got; (got = std::fread(chunk, 1, sizeof chunk, pipe)) > 0;) {
        text.append(chunk, got);
    }
    if (pclose(pipe) != 0) text.clear();
    return text;
}

pellacor::CopyIn copy_of(const std::vector<unsigned char>& bytes) {
    return [&bytes] {
        pellacor::NativeBuffer buffer(bytes.size());
        if (!bytes.empty()) std::memcpy(buffer.data(), bytes.data(), bytes.size());
        return buffer;
    };
}

// Returns the number of wrong verdicts for a key of `bits` bits.
int check_size(const std::string& keygen, unsigned bits, int messages) {
    const std::string options = " --force --bits " + std::to_string(bits) +
                                (bits < 1536 ? " --insecure-test-key" : "") + " esig2046.dat";
    if (!run(quoted(keygen) + options)) return 1;
    const std::string text = output_of(quoted(keygen) + " --public esig2046.dat");
    if (text.empty() || text.back() != '\n') {
        std::fprintf(stderr, "FAILED: no public key text for the %u-bit key\n", bits);
        return 1;
    }
    CryptoPP::StringSource source(text, true, new CryptoPP::HexDecoder);
    const CryptoPP::ESIGN<CryptoPP::SHA1>::Verifier verifier(source);

    std::mt19937 random(bits);
    int wrong = 0;
    for (int i = 0; i < messages; ++i) {
        std::vector<unsigned char> message(random() % 200);
        for (auto& byte : message) byte = static_cast<unsigned char>(random());
        const pellacor::NativeBuffer signature = pellacor::sign(copy_of(message));
        if (signature.size() != verifier.SignatureLength()) {
            std::fprintf(stderr, "FAILED: %u bits: a signature of %zu bytes, not %zu\n", bits,
                         signature.size(), static_cast<std::size_t>(verifier.SignatureLength()));
            return wrong + 1;
        }
        if (!verifier.VerifyMessage(message.data(), message.size(), signature.data(),
                                    signature.size())) {
            std::fprintf(stderr, "FAILED: %u bits: message %d does not verify\n", bits, i);
            ++wrong;
        }
        std::vector<unsigned char> changed(signature.data(), signature.data() + signature.size());
        changed[random() % changed.size()] ^= static_cast<unsigned char>(1u << (random() % 8));
        if (verifier.VerifyMessage(message.data(), message.size(), changed.data(),
                                   changed.size())) {
            std::fprintf(stderr, "FAILED: %u bits: a changed signature of message %d verifies\n",
                         bits, i);
            ++wrong;
        }
    }
    std::printf("%u bits: %d messages, %d wrong verdicts\n", bits, messages, wrong);
    return wrong;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: public-key-verifies KEYGEN DIR\n");
        return 2;
    }
    const std::string keygen = argv[1];
    if (chdir(argv[2]) != 0) {
        std::perror(argv[2]);
        return 2;
    }
    int wrong = 0;
    wrong += check_size(keygen, 96, 200);
    wrong += check_size(keygen, 2046, 300);
    wrong += check_size(keygen, 4095, 50);
    return wrong == 0 ? 0 : 1;
}
