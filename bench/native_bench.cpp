// The library's own functions against its floor, in plain C++ without a JVM.
//
// The floor is what any call of the library must do at the least, each step at its cheapest:
// the key file's text with three system calls (open, read, close), Crypto++'s HexDecoder over
// that text in memory into a string, the signer BER-decoded from a StringStore over the string,
// the key check (level-1 validation and p != q), then SignMessage with a generator the floor
// owns (no lock) and VerifyMessage of that signature, or, for verify, VerifyMessage alone. The
// library is timed through pellacor::sign and pellacor::verify, the functions its entry points
// call, with a copy-in step that copies from a native buffer.
//
// Run in a directory holding esig2046.dat. Prints one "name value" line per figure. Modes:
//   calls [ROUNDS]   sign_us, verify_us, their floors and the median of the ratios, interleaved
//   steps            the floor's steps one by one, and the library's key-file read
//   large            signing 64 MiB, and its floor (fresh pages, the copy, SHA-1), each
//                    interleaved with Crypto++'s SHA-1 of the same bytes
//   sha1             sha1_64mib_mbs alone, quickly, for a caller to interleave with its rounds
//   threads T...     throughput on T threads ÷ on one: the library's sign, the floor's, the
//                    floor's key read and key decoding, and busy work that shares nothing
//   run WHAT T MS    WHAT (sign, verify, floor-sign, floor-verify, floor-read, floor-decode,
//                    busy) on T threads for MS milliseconds, for a profiler to watch
//   count WHAT N     N calls of WHAT after one uncounted call, inside counted_calls, for
//                    `valgrind --tool=callgrind --toggle-collect=counted_calls`
#include <cryptopp/esign.h>
#include <cryptopp/filters.h>
#include <cryptopp/hex.h>
#include <cryptopp/osrng.h>
#include <cryptopp/sha.h>
#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <new>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "key_file.h"
#include "signature.h"

namespace {

using pellacor::NativeBuffer;
using Clock = std::chrono::steady_clock;
using Operation = std::function<void()>;
using Scheme = CryptoPP::ESIGN<CryptoPP::SHA1>;

// ---- the floor ----------------------------------------------------------------------------

// The key file's text, with open, one read and close. A key file is far below the buffer.
struct KeyText {
    char bytes[16384];
    std::size_t size;
};

void floor_read(KeyText& text) {
    const int fd = open(pellacor::kKeyFileName, O_RDONLY | O_CLOEXEC);
    if (fd < 0) throw std::runtime_error("cannot open the key file");
    const ssize_t got = read(fd, text.bytes, sizeof text.bytes);
    close(fd);
    if (got <= 0 || static_cast<std::size_t>(got) == sizeof text.bytes) {
        throw std::runtime_error("the key file is empty or larger than the floor's buffer");
    }
    text.size = static_cast<std::size_t>(got);
}

std::string floor_hex(const KeyText& text) {
    std::string der;
    der.reserve(text.size / 2);
    CryptoPP::StringSource(reinterpret_cast<const CryptoPP::byte*>(text.bytes), text.size,
                           /*pumpAll=*/true,
                           new CryptoPP::HexDecoder(new CryptoPP::StringSink(der)));
    return der;
}

Scheme::Signer floor_ber(const std::string& der) {
    CryptoPP::StringStore store(der);
    return Scheme::Signer(store);
}

void floor_check(const Scheme::Signer& signer) {
    const CryptoPP::InvertibleESIGNFunction& key = signer.GetKey();
    if (!key.Validate(CryptoPP::NullRNG(), 1) || key.GetPrime1() == key.GetPrime2()) {
        throw std::runtime_error("the key fails the key check");
    }
}

Scheme::Signer floor_load() {
    KeyText text;
    floor_read(text);
    Scheme::Signer signer = floor_ber(floor_hex(text));
    floor_check(signer);
    return signer;
}

// The floor's own generator: one per thread, so that floor calls share nothing and take no lock.
CryptoPP::AutoSeededRandomPool& floor_generator() {
    thread_local CryptoPP::AutoSeededRandomPool generator;
    return generator;
}

NativeBuffer floor_sign(const NativeBuffer& message) {
    const Scheme::Signer signer = floor_load();
    NativeBuffer signature(signer.MaxSignatureLength());
    const std::size_t length =
        signer.SignMessage(floor_generator(), message.data(), message.size(), signature.data());
    const Scheme::Verifier verifier(signer);
    if (!verifier.VerifyMessage(message.data(), message.size(), signature.data(), length)) {
        throw std::runtime_error("the floor's signature does not verify");
    }
    signature.shrink(length);
    return signature;
}

bool floor_verify(const NativeBuffer& message, const NativeBuffer& signature) {
    const Scheme::Verifier verifier(floor_load());
    return verifier.VerifyMessage(message.data(), message.size(), signature.data(),
                                  verifier.SignatureLength());
}

// ---- the library --------------------------------------------------------------------------

pellacor::CopyIn copy_of(const NativeBuffer& source) {
    return [&source] {
        NativeBuffer buffer(source.size());
        if (source.size() > 0) std::memcpy(buffer.data(), source.data(), source.size());
        return buffer;
    };
}

NativeBuffer filled(std::size_t size, unsigned char seed) {
    NativeBuffer buffer(size);
    for (std::size_t i = 0; i < size; ++i) {
        buffer.data()[i] = static_cast<unsigned char>(seed + i * 7);
    }
    return buffer;
}

// ---- timing -------------------------------------------------------------------------------

volatile std::size_t g_sink = 0;  // keeps results alive past the optimiser

double mean_us(int calls, const Operation& operation) {
    const auto start = Clock::now();
    for (int i = 0; i < calls; ++i) operation();
    const std::chrono::duration<double, std::micro> spent = Clock::now() - start;
    return spent.count() / calls;
}

double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    const std::size_t middle = values.size() / 2;
    return values.size() % 2 == 1 ? values[middle] : (values[middle - 1] + values[middle]) / 2;
}

struct Compared {
    double ours_us;
    double reference_us;
    double ratio;  // median over rounds of ours ÷ reference
};

// Rounds of `ours` and `reference` alternate, and which goes first alternates too, so that both
// see the machine in the same state; the ratio is the median of the per-round ratios.
Compared interleaved(int rounds, int calls, const Operation& ours, const Operation& reference) {
    mean_us(calls, ours);
    mean_us(calls, reference);
    std::vector<double> ours_us, reference_us, ratios;
    for (int round = 0; round < rounds; ++round) {
        double a, b;
        if (round % 2 == 0) {
            a = mean_us(calls, ours);
            b = mean_us(calls, reference);
        } else {
            b = mean_us(calls, reference);
            a = mean_us(calls, ours);
        }
        ours_us.push_back(a);
        reference_us.push_back(b);
        ratios.push_back(a / b);
    }
    return {median(ours_us), median(reference_us), median(ratios)};
}

double median_us(int rounds, int calls, const Operation& operation) {
    mean_us(calls, operation);
    std::vector<double> samples;
    for (int round = 0; round < rounds; ++round) samples.push_back(mean_us(calls, operation));
    return median(samples);
}

// Operations per second from `threads` threads running `operation` for `millis`, after each
// thread has run it a few times.
double throughput(unsigned threads, int millis, const Operation& operation) {
    std::atomic<bool> counting{false}, stop{false};
    std::atomic<long> count{0};
    std::vector<std::thread> workers;
    for (unsigned t = 0; t < threads; ++t) {
        workers.emplace_back([&] {
            long done = 0;
            while (!stop.load(std::memory_order_relaxed)) {
                operation();
                if (counting.load(std::memory_order_relaxed)) ++done;
            }
            count += done;
        });
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    counting = true;
    const auto start = Clock::now();
    std::this_thread::sleep_for(std::chrono::milliseconds(millis));
    counting = false;
    const std::chrono::duration<double> spent = Clock::now() - start;
    stop = true;
    for (std::thread& worker : workers) worker.join();
    return static_cast<double>(count) / spent.count();
}

// Busy work that shares nothing and touches no memory: the machine's own ceiling for threads.
void busy_work() {
    std::uint64_t x = static_cast<std::uint64_t>(Clock::now().time_since_epoch().count());
    for (int i = 0; i < 20000; ++i) {
        x = x * 6364136223846793005u + 1442695040888963407u;
        x ^= x >> 29;
    }
    g_sink = g_sink + (x == 42);
}

void print(const char* name, double value) { std::printf("%s %.4g\n", name, value); }

void print(const std::string& name, double value) { print(name.c_str(), value); }

// ---- modes --------------------------------------------------------------------------------

constexpr std::size_t kMessageSize = 32;
constexpr std::size_t kLargeSize = std::size_t{64} << 20;

void calls(int rounds) {
    const NativeBuffer message = filled(kMessageSize, 1);
    const NativeBuffer signature = pellacor::sign(copy_of(message));
    if (!floor_verify(message, signature) ||
        !pellacor::verify(copy_of(message), copy_of(signature))) {
        throw std::runtime_error("the key in the working directory does not round-trip");
    }
    const Compared sign = interleaved(
        rounds, 200, [&] { g_sink = g_sink + pellacor::sign(copy_of(message)).size(); },
        [&] { g_sink = g_sink + floor_sign(message).size(); });
    const Compared verify = interleaved(
        rounds, 400,
        [&] { g_sink = g_sink + pellacor::verify(copy_of(message), copy_of(signature)); },
        [&] { g_sink = g_sink + floor_verify(message, signature); });
    print("sign_us", sign.ours_us);
    print("sign_floor_us", sign.reference_us);
    print("sign_floor_ratio", sign.ratio);
    print("verify_us", verify.ours_us);
    print("verify_floor_us", verify.reference_us);
    print("verify_floor_ratio", verify.ratio);
}

void steps() {
    const NativeBuffer message = filled(kMessageSize, 1);
    KeyText text;
    floor_read(text);
    const std::string der = floor_hex(text);
    const Scheme::Signer signer = floor_ber(der);
    NativeBuffer signature(signer.MaxSignatureLength());
    signer.SignMessage(floor_generator(), message.data(), message.size(), signature.data());
    const int rounds = 11;

    print("floor_read_us", median_us(rounds, 2000, [&] {
              KeyText again;
              floor_read(again);
              g_sink = g_sink + again.size;
          }));
    print("library_read_us",
          median_us(rounds, 2000, [&] { g_sink = g_sink + pellacor::read_key_file().size(); }));
    print("hex_us", median_us(rounds, 2000, [&] { g_sink = g_sink + floor_hex(text).size(); }));
    print("ber_us", median_us(rounds, 2000, [&] {
              g_sink = g_sink + floor_ber(der).GetKey().GetModulus().ByteCount();
          }));
    print("key_check_us", median_us(rounds, 2000, [&] { floor_check(signer); }));
    print("sign_message_us", median_us(rounds, 300, [&] {
              g_sink = g_sink + signer.SignMessage(floor_generator(), message.data(),
                                                   message.size(), signature.data());
          }));
    print("verify_message_us", median_us(rounds, 1000, [&] {
              g_sink = g_sink + Scheme::Verifier(signer).VerifyMessage(
                                    message.data(), message.size(), signature.data(),
                                    signer.MaxSignatureLength());
          }));
}

// What signing a large message cannot skip, since the message gets one native buffer of its
// length: fresh pages from the kernel (huge pages where it allows; the kernel zeroes them as the
// copy faults them in), the copy, and SHA-1 over it.
std::size_t large_floor(const NativeBuffer& message, CryptoPP::byte* digest) {
    void* pages =
        mmap(nullptr, message.size(), PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (pages == MAP_FAILED) throw std::bad_alloc();
    madvise(pages, message.size(), MADV_HUGEPAGE);
    std::memcpy(pages, message.data(), message.size());
    CryptoPP::SHA1().CalculateDigest(digest, static_cast<const CryptoPP::byte*>(pages),
                                     message.size());
    munmap(pages, message.size());
    return message.size();
}

void large() {
    const NativeBuffer message = filled(kLargeSize, 3);
    CryptoPP::byte digest[CryptoPP::SHA1::DIGESTSIZE];
    const Operation sha1 = [&] {
        CryptoPP::SHA1().CalculateDigest(digest, message.data(), message.size());
    };
    const Compared sign = interleaved(
        9, 2, [&] { g_sink = g_sink + pellacor::sign(copy_of(message)).size(); }, sha1);
    const Compared floor = interleaved(
        9, 2, [&] { g_sink = g_sink + large_floor(message, digest); }, sha1);
    const double mb = static_cast<double>(kLargeSize) / 1e6;
    print("sign_64mib_mbs", mb / (sign.ours_us / 1e6));
    print("sha1_64mib_mbs", mb / (sign.reference_us / 1e6));
    print("sign_64mib_sha1_ratio", 1 / sign.ratio);
    print("floor_64mib_mbs", mb / (floor.ours_us / 1e6));
    print("floor_64mib_sha1_ratio", 1 / floor.ratio);
}

void sha1() {
    const NativeBuffer message = filled(kLargeSize, 3);
    CryptoPP::byte digest[CryptoPP::SHA1::DIGESTSIZE];
    const double us = median_us(
        3, 2, [&] { CryptoPP::SHA1().CalculateDigest(digest, message.data(), message.size()); });
    print("sha1_64mib_mbs", static_cast<double>(kLargeSize) / us);
}

// The operations a mode can name, over a 32-byte message and a signature of it. The message and
// the signature live as long as the program, so an operation may outlive the call that made it.
Operation operation_named(const std::string& what) {
    static const NativeBuffer message = filled(kMessageSize, 1);
    static const NativeBuffer signature = pellacor::sign(copy_of(message));
    if (what == "sign") {
        return [] { g_sink = g_sink + pellacor::sign(copy_of(message)).size(); };
    } else if (what == "verify") {
        return [] { g_sink = g_sink + pellacor::verify(copy_of(message), copy_of(signature)); };
    } else if (what == "floor-sign") {
        return [] { g_sink = g_sink + floor_sign(message).size(); };
    } else if (what == "floor-verify") {
        return [] { g_sink = g_sink + floor_verify(message, signature); };
    } else if (what == "floor-read") {
        return [] {
            KeyText text;
            floor_read(text);
            g_sink = g_sink + text.size;
        };
    } else if (what == "floor-decode") {
        static const std::string text = pellacor::read_key_file();
        return [] {
            KeyText copy;
            copy.size = text.size();
            std::memcpy(copy.bytes, text.data(), text.size());
            const Scheme::Signer signer = floor_ber(floor_hex(copy));
            floor_check(signer);
            g_sink = g_sink + signer.GetKey().GetModulus().ByteCount();
        };
    } else if (what == "busy") {
        return busy_work;
    }
    throw std::invalid_argument(
        "WHAT is sign, verify, floor-sign, floor-verify, floor-read, floor-decode or busy");
}

// Throughput on `count` threads ÷ on one, median over three repeats, for the library's sign, the
// floor's (a generator per thread, so nothing shared and no lock), the floor's two halves of a
// key load (reading the file; decoding and checking text already in memory) and busy work that
// shares nothing. They take turns within each repeat, so that they see the machine alike.
void threads(const std::vector<unsigned>& counts) {
    const char* const names[] = {"sign", "floor-sign", "floor-read", "floor-decode", "busy"};
    constexpr int kinds = sizeof names / sizeof names[0];
    const int millis = 400;
    for (const unsigned count : counts) {
        std::vector<double> scales[kinds];
        for (int repeat = 0; repeat < 3; ++repeat) {
            for (int k = 0; k < kinds; ++k) {
                const Operation operation = operation_named(names[k]);
                const double one = throughput(1, millis, operation);
                scales[k].push_back(throughput(count, millis, operation) / one);
            }
        }
        for (int k = 0; k < kinds; ++k) {
            std::string label = names[k];
            std::replace(label.begin(), label.end(), '-', '_');
            print(label + "_scale_" + std::to_string(count), median(scales[k]));
        }
    }
    if (!counts.empty()) print("threads", counts.back());
}

// One operation on `count` threads for `millis`, alone: for a profiler to watch.
void run(const std::string& what, unsigned count, int millis) {
    print(what + "_per_s_" + std::to_string(count),
          throughput(count, millis, operation_named(what)));
}

}  // namespace

// The calls callgrind counts: everything inside this function and nothing outside it.
extern "C" __attribute__((noinline)) void counted_calls(const Operation& operation, long n) {
    for (long i = 0; i < n; ++i) operation();
}

namespace {

void count(const std::string& what, long n) {
    const Operation operation = operation_named(what);
    operation();  // first-call work (seeding a generator, static objects) stays out of the count
    counted_calls(operation, n);
    print("calls", static_cast<double>(n));
}

int usage() {
    std::fprintf(stderr,
                 "usage: pellacor-native-bench calls [ROUNDS] | steps | large | sha1 | "
                 "threads T... | run WHAT T MILLIS | count WHAT N\n");
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) return usage();
    const std::string mode = argv[1];
    try {
        if (mode == "calls") {
            calls(argc > 2 ? std::atoi(argv[2]) : 15);
        } else if (mode == "steps") {
            steps();
        } else if (mode == "large") {
            large();
        } else if (mode == "sha1") {
            sha1();
        } else if (mode == "threads" && argc > 2) {
            std::vector<unsigned> counts;
            for (int i = 2; i < argc; ++i)
                counts.push_back(static_cast<unsigned>(std::atoi(argv[i])));
            threads(counts);
        } else if (mode == "run" && argc == 5) {
            run(argv[2], static_cast<unsigned>(std::atoi(argv[3])), std::atoi(argv[4]));
        } else if (mode == "count" && argc == 4) {
            count(argv[2], std::atol(argv[3]));
        } else {
            return usage();
        }
    } catch (const std::exception& failure) {
        std::fprintf(stderr, "pellacor-native-bench: %s\n", failure.what());
        return 1;
    }
    return 0;
}
