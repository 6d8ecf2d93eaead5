// The library's own functions against their floor in plain C++, on Google Benchmark.
//
// The floor is what a call cannot skip, each step at its cheapest: the key file with open, one
// read and close; HexDecoder::Put of that text into an ArraySink over a buffer of half its
// length; the signer BER-decoded from a StringStore over those bytes; the key check (level-1
// validation, p != q, and p and q further apart than 2^(bits(p) - 100)); the copy of each Java
// array into a native buffer of its length (the message for sign, the message and the signature
// for verify); then SignMessage with a generator of the floor's own (no lock) and VerifyMessage
// of that signature, or, for verify, VerifyMessage alone. The library is timed through
// pellacor::sign and pellacor::verify, the functions its JNI entry points call.
//
// Run in a directory holding esig2046.dat. Prints one "name value" line per repetition of each
// benchmark: NAME_us (microseconds a call), NAME_mbs (MB/s) or NAME_per_s_T (calls per second
// on T threads, T being 1, "all" for as many threads as cores, or "4x" for four times that).
// Use --benchmark_filter to pick, --benchmark_repetitions and
// --benchmark_enable_random_interleaving to interleave. `count WHAT N` instead makes N calls of
// WHAT inside counted_calls, for `valgrind --tool=callgrind --toggle-collect=counted_calls`.
#include <benchmark/benchmark.h>
#include <cryptopp/esign.h>
#include <cryptopp/filters.h>
#include <cryptopp/hex.h>
#include <cryptopp/osrng.h>
#include <cryptopp/sha.h>
#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <functional>
#include <map>
#include <new>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "key_file.h"
#include "signature.h"

namespace {

using pellacor::NativeBuffer;
using Scheme = CryptoPP::ESIGN<CryptoPP::SHA1>;

// ---- the floor ----------------------------------------------------------------------------

struct KeyText {
    char bytes[16384];  // a key file is far below this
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

// Decoded bytes: the DER of the key, at most half as many as the text's characters.
struct KeyBytes {
    CryptoPP::byte bytes[sizeof KeyText::bytes / 2];
    std::size_t size;
};

void floor_hex(const KeyText& text, KeyBytes& der) {
    CryptoPP::ArraySink* sink = new CryptoPP::ArraySink(der.bytes, text.size / 2);
    CryptoPP::HexDecoder decoder(sink);
    decoder.Put(reinterpret_cast<const CryptoPP::byte*>(text.bytes), text.size);
    decoder.MessageEnd();
    der.size = static_cast<std::size_t>(sink->TotalPutLength());
}

Scheme::Signer floor_ber(const KeyBytes& der) {
    CryptoPP::StringStore store(der.bytes, der.size);
    return Scheme::Signer(store);
}

const Scheme::Signer& floor_check(const Scheme::Signer& signer) {
    const CryptoPP::InvertibleESIGNFunction& key = signer.GetKey();
    const CryptoPP::Integer& p = key.GetPrime1();
    const CryptoPP::Integer& q = key.GetPrime2();
    if (!key.Validate(CryptoPP::NullRNG(), 1) || p == q ||
        (p - q).AbsoluteValue() <= CryptoPP::Integer::Power2(p.BitCount() - 100)) {
        throw std::runtime_error("the key fails the key check");
    }
    return signer;
}

Scheme::Signer floor_decode(const KeyText& text) {
    KeyBytes der;
    floor_hex(text, der);
    Scheme::Signer signer = floor_ber(der);
    floor_check(signer);
    return signer;
}

Scheme::Signer floor_load() {
    KeyText text;
    floor_read(text);
    return floor_decode(text);
}

NativeBuffer copy(const NativeBuffer& source) {
    NativeBuffer buffer(source.size());
    if (source.size() > 0) std::memcpy(buffer.data(), source.data(), source.size());
    return buffer;
}

CryptoPP::AutoSeededRandomPool& floor_generator() {
    thread_local CryptoPP::AutoSeededRandomPool generator;
    return generator;
}

std::size_t floor_sign(const NativeBuffer& java_message) {
    const Scheme::Signer signer = floor_load();
    const NativeBuffer message = copy(java_message);
    NativeBuffer signature(signer.MaxSignatureLength());
    const std::size_t length =
        signer.SignMessage(floor_generator(), message.data(), message.size(), signature.data());
    if (!Scheme::Verifier(signer).VerifyMessage(message.data(), message.size(), signature.data(),
                                                length)) {
        throw std::runtime_error("the floor's signature does not verify");
    }
    return length;
}

bool floor_verify(const NativeBuffer& java_message, const NativeBuffer& java_signature) {
    const Scheme::Verifier verifier(floor_load());
    const NativeBuffer message = copy(java_message);
    const NativeBuffer signature = copy(java_signature);
    return verifier.VerifyMessage(message.data(), message.size(), signature.data(),
                                  signature.size());
}

// ---- what is measured ---------------------------------------------------------------------

NativeBuffer filled(std::size_t size, unsigned char seed) {
    NativeBuffer buffer(size);
    for (std::size_t i = 0; i < size; ++i)
        buffer.data()[i] = static_cast<unsigned char>(seed + i * 7);
    return buffer;
}

pellacor::CopyIn copy_of(const NativeBuffer& source) {
    return [&source] { return copy(source); };
}

const NativeBuffer& message() {
    static const NativeBuffer bytes = filled(32, 1);
    return bytes;
}

const NativeBuffer& signature() {
    static const NativeBuffer bytes = pellacor::sign(copy_of(message()));
    return bytes;
}

const KeyText& key_text() {
    static const KeyText text = [] {
        KeyText read;
        floor_read(read);
        return read;
    }();
    return text;
}

const KeyBytes& key_bytes() {
    static const KeyBytes der = [] {
        KeyBytes decoded;
        floor_hex(key_text(), decoded);
        return decoded;
    }();
    return der;
}

// Busy work that shares nothing and touches no memory: the machine's own ceiling for threads.
std::uint64_t busy_work() {
    std::uint64_t x = static_cast<std::uint64_t>(reinterpret_cast<std::uintptr_t>(&x));
    for (int i = 0; i < 20000; ++i) {
        x = x * 6364136223846793005u + 1442695040888963407u;
        x ^= x >> 29;
    }
    return x;
}

// The operations by name; each returns something for DoNotOptimize to keep.
const std::map<std::string, std::function<std::size_t()>>& operations() {
    static const std::map<std::string, std::function<std::size_t()>> named = {
        {"sign", [] { return pellacor::sign(copy_of(message())).size(); }},
        {"verify",
         [] { return std::size_t{pellacor::verify(copy_of(message()), copy_of(signature()))}; }},
        {"floor_sign", [] { return floor_sign(message()); }},
        {"floor_verify", [] { return std::size_t{floor_verify(message(), signature())}; }},
        {"floor_read",
         [] {
             KeyText text;
             floor_read(text);
             return text.size;
         }},
        {"floor_decode", [] { return floor_decode(key_text()).GetKey().GetModulus().ByteCount(); }},
        {"hex",
         [] {
             KeyBytes der;
             floor_hex(key_text(), der);
             return der.size;
         }},
        {"ber", [] { return floor_ber(key_bytes()).GetKey().GetModulus().ByteCount(); }},
        {"key_check",
         [] {
             static const Scheme::Signer signer = floor_ber(key_bytes());
             return floor_check(signer).GetKey().GetModulus().ByteCount();
         }},
        {"floor_load", [] { return floor_load().GetKey().GetModulus().ByteCount(); }},
        // SignMessage, and building a verifier plus VerifyMessage, on a key already in memory.
        {"sign_message",
         [] {
             static const Scheme::Signer signer = floor_load();
             static NativeBuffer out(signer.MaxSignatureLength());
             return signer.SignMessage(floor_generator(), message().data(), message().size(),
                                       out.data());
         }},
        {"verify_message",
         [] {
             static const Scheme::Signer signer = floor_load();
             return std::size_t{Scheme::Verifier(signer).VerifyMessage(
                 message().data(), message().size(), signature().data(), signature().size())};
         }},
        {"library_read", [] { return pellacor::read_key_file().text.size(); }},
        {"busy", [] { return static_cast<std::size_t>(busy_work()); }},
    };
    return named;
}

void calls_of(benchmark::State& state, const std::function<std::size_t()>& operation) {
    for (auto _ : state) benchmark::DoNotOptimize(operation());
    state.SetItemsProcessed(state.iterations());
}

constexpr std::size_t kLargeSize = std::size_t{64} << 20;

const NativeBuffer& large_message() {
    static const NativeBuffer bytes = filled(kLargeSize, 3);
    return bytes;
}

// What signing a large message cannot skip, since the message gets one native buffer of its
// length: fresh pages from the kernel (huge pages where it allows; the kernel zeroes them as the
// copy faults them in), the copy, and SHA-1 over it.
void large_floor(benchmark::State& state) {
    CryptoPP::byte digest[CryptoPP::SHA1::DIGESTSIZE];
    for (auto _ : state) {
        void* pages =
            mmap(nullptr, kLargeSize, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (pages == MAP_FAILED) throw std::bad_alloc();
        madvise(pages, kLargeSize, MADV_HUGEPAGE);
        std::memcpy(pages, large_message().data(), kLargeSize);
        CryptoPP::SHA1().CalculateDigest(digest, static_cast<const CryptoPP::byte*>(pages),
                                         kLargeSize);
        munmap(pages, kLargeSize);
    }
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(kLargeSize));
}

void large_sign(benchmark::State& state) {
    for (auto _ : state) benchmark::DoNotOptimize(pellacor::sign(copy_of(large_message())).size());
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(kLargeSize));
}

void sha1(benchmark::State& state) {
    CryptoPP::byte digest[CryptoPP::SHA1::DIGESTSIZE];
    for (auto _ : state) {
        CryptoPP::SHA1().CalculateDigest(digest, large_message().data(), kLargeSize);
        benchmark::DoNotOptimize(digest);
    }
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(kLargeSize));
}

void register_all() {
    for (const char* name :
         {"sign", "verify", "floor_sign", "floor_verify", "floor_read", "library_read", "hex",
          "ber", "key_check", "floor_load", "sign_message", "verify_message"}) {
        benchmark::RegisterBenchmark(name, calls_of, operations().at(name))
            ->Unit(benchmark::kMicrosecond);
    }
    for (auto* large : {benchmark::RegisterBenchmark("large_sign", large_sign),
                        benchmark::RegisterBenchmark("large_floor", large_floor),
                        benchmark::RegisterBenchmark("sha1", sha1)}) {
        large->Unit(benchmark::kMillisecond)->MinTime(0.2)->Setup([](const benchmark::State&) {
            large_message();
        });  // filled before it is timed
    }
    // Throughput on one thread, on as many as cores, and (for sign) on four times as many.
    const int cores = static_cast<int>(std::max(1u, std::thread::hardware_concurrency()));
    for (const char* name : {"sign", "floor_sign", "floor_read", "floor_decode", "busy"}) {
        auto* threads = benchmark::RegisterBenchmark((std::string("threads_") + name).c_str(),
                                                     calls_of, operations().at(name));
        threads->UseRealTime()->MinTime(0.3)->Threads(1)->Threads(cores);
        if (std::string(name) == "sign") threads->Threads(4 * cores);
    }
}

// Prints each repetition of each benchmark as "name value", for the report to read.
class Lines : public benchmark::BenchmarkReporter {
public:
    bool ReportContext(const Context&) override { return true; }

    void ReportRuns(const std::vector<Run>& runs) override {
        const int cores = static_cast<int>(std::max(1u, std::thread::hardware_concurrency()));
        for (const Run& run : runs) {
            if (run.run_type != Run::RT_Iteration) continue;
            if (run.error_occurred) throw std::runtime_error(run.error_message);
            const std::string name = run.run_name.function_name;
            const auto bytes = run.counters.find("bytes_per_second");
            if (name.rfind("threads_", 0) == 0) {
                const std::string t = run.threads == 1 ? "1" : run.threads == cores ? "all" : "4x";
                std::printf("%s_per_s_%s %.6g\n", name.substr(8).c_str(), t.c_str(),
                            double(run.counters.at("items_per_second")));
            } else if (bytes != run.counters.end()) {
                std::printf("%s_mbs %.6g\n", name.c_str(), double(bytes->second) / 1e6);
            } else {
                std::printf("%s_us %.6g\n", name.c_str(),
                            run.GetAdjustedRealTime());  // in the benchmark's unit
            }
        }
        std::fflush(stdout);
    }
};

}  // namespace

// The calls callgrind counts: everything inside this function and nothing outside it.
extern "C" __attribute__((noinline)) void counted_calls(const std::function<std::size_t()>& call,
                                                        long n) {
    for (long i = 0; i < n; ++i) benchmark::DoNotOptimize(call());
}

int main(int argc, char** argv) {
    try {
        if (argc == 4 && std::string(argv[1]) == "count") {
            const auto& operation = operations().at(argv[2]);
            operation();  // first-call work (seeding a generator, statics) stays out of the count
            counted_calls(operation, std::atol(argv[3]));
            return 0;
        }
        signature();  // fails here, before any figure, when the key does not round-trip
        if (!floor_verify(message(), signature())) throw std::runtime_error("floor verify fails");
        benchmark::Initialize(&argc, argv);
        if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 2;
        register_all();
        Lines lines;
        benchmark::RunSpecifiedBenchmarks(&lines);
        benchmark::Shutdown();
    } catch (const std::exception& failure) {
        std::fprintf(stderr, "pellacor-native-bench: %s\n", failure.what());
        return 1;
    }
    return 0;
}
