// The library's steps in plain C++, without the JVM: the baseline for the Java figures.
// Run in a directory holding esig2046.dat; prints one "name value" line per figure:
//   sign_us, verify_us         one call's steps: load the key file, (check,) sign or verify
//   sign_unchecked_us          sign_us without the key check and the signature check
//   key_check_us, load_us      the key check alone, and loading the key file alone
//   sha1_16mib_mbs             Crypto++'s SHA-1 over 16 MiB, in MB/s
//   sign_16mib_mbs             signing a 16 MiB message (already in native memory), in MB/s
#include <cryptopp/osrng.h>
#include <cryptopp/sha.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <functional>
#include <vector>

#include "signature_core.h"

namespace {

using pellacor::NativeBuffer;
using pellacor::Scheme;
using Clock = std::chrono::steady_clock;

// Median over rounds of the mean time of one operation, in microseconds.
double median_us(int rounds, int per_round, const std::function<void()>& operation) {
    for (int i = 0; i < per_round; ++i) operation();  // warm-up
    std::vector<double> samples;
    for (int r = 0; r < rounds; ++r) {
        const auto start = Clock::now();
        for (int i = 0; i < per_round; ++i) operation();
        const std::chrono::duration<double, std::micro> spent = Clock::now() - start;
        samples.push_back(spent.count() / per_round);
    }
    std::sort(samples.begin(), samples.end());
    return samples[samples.size() / 2];
}

NativeBuffer filled(std::size_t size, unsigned char seed) {
    NativeBuffer buffer(size);
    for (std::size_t i = 0; i < size; ++i) buffer.data()[i] = static_cast<unsigned char>(seed + i * 7);
    return buffer;
}

}  // namespace

int main() {
    const NativeBuffer message = filled(32, 1);
    const NativeBuffer large = filled(16u << 20, 3);
    CryptoPP::AutoSeededRandomPool rng;
    volatile std::size_t sink = 0;

    const double sign_us = median_us(15, 400, [&] {
        const Scheme::Signer signer = pellacor::load_signer();
        NativeBuffer signature(signer.MaxSignatureLength());
        sink = sink + pellacor::sign_message(signer, message, signature);
    });
    const double sign_unchecked_us = median_us(15, 400, [&] {
        const Scheme::Signer signer = pellacor::load_signer();
        NativeBuffer signature(signer.MaxSignatureLength());
        sink = sink + signer.SignMessage(rng, message.data(), message.size(), signature.data());
    });
    const Scheme::Signer loaded = pellacor::load_signer();
    NativeBuffer signature(loaded.MaxSignatureLength());
    pellacor::sign_message(loaded, message, signature);
    const double verify_us = median_us(15, 400, [&] {
        const Scheme::Signer signer = pellacor::load_signer();
        const Scheme::Verifier verifier(signer);
        sink = sink + pellacor::verify_message(verifier, message, signature);
    });
    const double load_us = median_us(15, 400, [&] {
        const Scheme::Signer signer = pellacor::load_signer();
        sink = sink + signer.MaxSignatureLength();
    });
    const double key_check_us = median_us(15, 2000, [&] {
        sink = sink + loaded.GetKey().Validate(CryptoPP::NullRNG(), 1);
    });

    CryptoPP::byte digest[CryptoPP::SHA1::DIGESTSIZE];
    const double sha1_us = median_us(7, 3, [&] {
        CryptoPP::SHA1().CalculateDigest(digest, large.data(), large.size());
    });
    NativeBuffer large_signature(loaded.MaxSignatureLength());
    const double sign_large_us = median_us(7, 3, [&] {
        const Scheme::Signer signer = pellacor::load_signer();
        sink = sink + pellacor::sign_message(signer, large, large_signature);
    });
    const double mb = static_cast<double>(large.size()) / 1e6;

    std::printf("sign_us %.3f\n", sign_us);
    std::printf("sign_unchecked_us %.3f\n", sign_unchecked_us);
    std::printf("verify_us %.3f\n", verify_us);
    std::printf("load_us %.3f\n", load_us);
    std::printf("key_check_us %.3f\n", key_check_us);
    std::printf("sha1_16mib_mbs %.1f\n", mb / (sha1_us / 1e6));
    std::printf("sign_16mib_mbs %.1f\n", mb / (sign_large_us / 1e6));
    return sink == 0 ? 1 : 0;
}
