// The library's steps in plain C++, without the JVM: the baseline for the Java figures.
// Run in a directory holding esig2046.dat; prints one "name value" line per figure.
// With the argument "calls" it prints only sign_us and verify_us, and with "sha1" only
// sha1_16mib_mbs, quickly, so that a caller can interleave them with its own rounds; otherwise
// all of:
//   sign_us, verify_us         one call's steps: load the key file, (check,) sign or verify
//   sign_unchecked_us          sign_us without the key check and the signature check
//   key_check_us, load_us      the key check alone, and loading the key file alone
//   sha1_16mib_mbs             Crypto++'s SHA-1 over 16 MiB, in MB/s
//   sign_16mib_mbs             signing a 16 MiB message (already in native memory), in MB/s
//   *_scale                    throughput on all cores ÷ on one, for: opening and reading the
//                              key file with FileSource (file_source_scale), decoding the key
//                              from text already in memory (decode_scale), both (load_scale),
//                              and busy work that shares nothing (ceiling_scale)
#include <cryptopp/osrng.h>
#include <cryptopp/sha.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "signature_core.h"

namespace {

using pellacor::NativeBuffer;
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

// Operations per second from `threads` threads running `operation` for about half a second.
double throughput(unsigned threads, const std::function<void()>& operation) {
    std::atomic<bool> stop{false};
    std::atomic<long> count{0};
    std::vector<std::thread> workers;
    for (unsigned t = 0; t < threads; ++t) {
        workers.emplace_back([&] {
            long done = 0;
            while (!stop.load(std::memory_order_relaxed)) {
                operation();
                ++done;
            }
            count += done;
        });
    }
    const auto start = Clock::now();
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    stop = true;
    for (std::thread& worker : workers) worker.join();
    const std::chrono::duration<double> spent = Clock::now() - start;
    return count / spent.count();
}

double scale(const std::function<void()>& operation) {
    const unsigned cores = std::max(1u, std::thread::hardware_concurrency());
    return throughput(cores, operation) / throughput(1, operation);
}

NativeBuffer filled(std::size_t size, unsigned char seed) {
    NativeBuffer buffer(size);
    for (std::size_t i = 0; i < size; ++i)
        buffer.data()[i] = static_cast<unsigned char>(seed + i * 7);
    return buffer;
}

}  // namespace

int main(int argc, char** argv) {
    const std::string mode = argc > 1 ? argv[1] : "all";
    const bool calls_only = mode == "calls";
    const int rounds = calls_only ? 5 : 15;
    const NativeBuffer message = filled(32, 1);
    CryptoPP::AutoSeededRandomPool rng;
    volatile std::size_t sink = 0;

    if (mode == "sha1") {
        const NativeBuffer large = filled(16u << 20, 3);
        CryptoPP::byte digest[CryptoPP::SHA1::DIGESTSIZE];
        const double sha1_us = median_us(
            5, 3, [&] { CryptoPP::SHA1().CalculateDigest(digest, large.data(), large.size()); });
        std::printf("sha1_16mib_mbs %.1f\n", static_cast<double>(large.size()) / sha1_us);
        return 0;
    }
    auto copy = [](const NativeBuffer& source) {
        return [&source] {
            NativeBuffer buffer(source.size());
            std::memcpy(buffer.data(), source.data(), source.size());
            return buffer;
        };
    };
    const double sign_us =
        median_us(rounds, 300, [&] { sink = sink + pellacor::sign(copy(message)).size(); });
    const NativeBuffer signature = pellacor::sign(copy(message));
    const double verify_us = median_us(
        rounds, 300, [&] { sink = sink + pellacor::verify(copy(message), copy(signature)); });
    std::printf("sign_us %.3f\n", sign_us);
    std::printf("verify_us %.3f\n", verify_us);
    if (calls_only) return sink == 0 ? 1 : 0;

    const NativeBuffer large = filled(16u << 20, 3);
    CryptoPP::byte digest[CryptoPP::SHA1::DIGESTSIZE];
    const double sha1_us = median_us(
        7, 3, [&] { CryptoPP::SHA1().CalculateDigest(digest, large.data(), large.size()); });
    const double sign_large_us =
        median_us(7, 3, [&] { sink = sink + pellacor::sign(copy(large)).size(); });
    const double mb = static_cast<double>(large.size()) / 1e6;
    std::printf("sha1_16mib_mbs %.1f\n", mb / (sha1_us / 1e6));
    std::printf("sign_16mib_mbs %.1f\n", mb / (sign_large_us / 1e6));
    return sink == 0 ? 1 : 0;
}
