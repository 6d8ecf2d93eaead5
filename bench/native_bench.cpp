// The shipped library's entry points, loaded with dlopen and called through a JNIEnv of this file,
// against their floor: entry points of the same shape made of the plain signing and verifying
// steps, each at its cheapest (docs/benchmark-goals.md), on Google Benchmark. In a directory
// holding esig2046.dat, `pellacor-native-bench LIBRARY [BENCHMARK-FLAGS...]` prints "name value"
// a repetition: NAME_us (microseconds a call), sha1_mbs (MB/s), NAME_per_s_T (calls a second on T
// threads: 1, "all" as many as cores, "4x" four times as many). `pellacor-native-bench LIBRARY
// count WHAT N` makes N calls of WHAT (sign, verify, floor_sign, floor_verify) inside
// counted_calls, after three uncounted ones, for callgrind's --toggle-collect=counted_calls.
#include <benchmark/benchmark.h>
#include <cryptopp/esign.h>
#include <cryptopp/filters.h>
#include <cryptopp/hex.h>
#include <cryptopp/osrng.h>
#include <cryptopp/sha.h>
#include <dlfcn.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "edu_tarvik_signature_Pellacor.h"

namespace {

using Scheme = CryptoPP::ESIGN<CryptoPP::SHA1>;
using SignEntry = decltype(&Java_edu_tarvik_signature_Pellacor_sign);
using VerifyEntry = decltype(&Java_edu_tarvik_signature_Pellacor_verify);

// Java arrays are vectors; a thread has one pending exception, as in a JVM.
struct Array {
    std::vector<jbyte> bytes;
};
// Empty means no exception. ThrowNew always stores at least ": ", so a set exception is never
// empty. Nothing here clears it, so the first one on a thread stays until throw_if_pending turns
// it into a C++ exception.
thread_local std::string pending;

// A Java handle here is the plain address of an Array, so the cast holds only for handles made
// from a `new Array` in this file.
Array& of(jarray array) { return *reinterpret_cast<Array*>(array); }

// The function table is filled once and shared, while each thread gets its own JNIEnv pointing at
// it. Entries not set below stay null pointers, so a JNI function that the library starts to use
// has to be added here first.
JNIEnv* env() {
    static const JNINativeInterface_ table = [] {
        JNINativeInterface_ t{};
        t.GetArrayLength = [](JNIEnv*, jarray a) { return static_cast<jsize>(of(a).bytes.size()); };
        t.GetByteArrayRegion = [](JNIEnv*, jbyteArray a, jsize start, jsize length, jbyte* out) {
            std::memcpy(out, of(a).bytes.data() + start, static_cast<std::size_t>(length));
        };
        t.SetByteArrayRegion = [](JNIEnv*, jbyteArray a, jsize start, jsize length,
                                  const jbyte* in) {
            std::memcpy(of(a).bytes.data() + start, in, static_cast<std::size_t>(length));
        };
        // The new array is all zeros and belongs to whoever receives the handle; sign_with and
        // large_sign free theirs through a unique_ptr.
        t.NewByteArray = [](JNIEnv*, jsize length) {
            return reinterpret_cast<jbyteArray>(new Array{std::vector<jbyte>(length)});
        };
        // The class handle is the name pointer itself, which ThrowNew reads back as text, so the
        // name must still be alive at that point.
        t.FindClass = [](JNIEnv*, const char* name) {
            return reinterpret_cast<jclass>(const_cast<char*>(name));
        };
        t.ThrowNew = [](JNIEnv*, jclass type, const char* message) {
            pending = std::string(reinterpret_cast<const char*>(type)) + ": " + message;
            return 0;
        };
        t.ExceptionCheck = [](JNIEnv*) { return jboolean{!pending.empty()}; };
        // There is nothing to release: class handles own no memory, and arrays are freed by the
        // callers of the entry points.
        t.DeleteLocalRef = [](JNIEnv*, jobject) {};
        return t;
    }();
    thread_local JNIEnv e{&table};
    return &e;
}

// Reads hex text from the working directory, decodes it to DER, parses the key and checks it.
// floor_sign and floor_verify both call this on every call, so file reading and key checking are
// part of the floor's time.
Scheme::Signer floor_load() {
    char text[16384];  // a key file is far below this
    const int fd = open("esig2046.dat", O_RDONLY | O_CLOEXEC);
    const ssize_t size = fd < 0 ? -1 : read(fd, text, sizeof text);
    if (fd >= 0) close(fd);
    // A full buffer is refused because the file might go on past it: 16383 bytes pass, 16384 do
    // not.
    if (size <= 0 || size == sizeof text) throw std::runtime_error("cannot read esig2046.dat");
    // Two hex digits make one byte, so half the text size is enough for the decoded key.
    CryptoPP::byte der[sizeof text / 2];
    // The decoder owns the sink and deletes it, so `sink` may be used only while `decoder` lives.
    auto* sink = new CryptoPP::ArraySink(der, size / 2);
    CryptoPP::HexDecoder decoder(sink);
    decoder.Put(reinterpret_cast<const CryptoPP::byte*>(text), size);
    decoder.MessageEnd();
    // The length comes from what reached the sink, not from size / 2, because the decoder skips
    // characters that are not hex digits, such as a final newline.
    CryptoPP::StringStore store(der, static_cast<std::size_t>(sink->TotalPutLength()));
    Scheme::Signer signer(store);
    const CryptoPP::InvertibleESIGNFunction& key = signer.GetKey();
    const CryptoPP::Integer& p = key.GetPrime1();
    const CryptoPP::Integer& q = key.GetPrime2();
    // NullRNG throws when asked for bytes, so the check level must be one that draws none. The
    // primes must also lie more than 2^(bits(p) - 100) apart: for a 683-bit p, more than 2^583.
    if (!key.Validate(CryptoPP::NullRNG(), 1) || p == q ||
        (p > q ? p - q : q - p) <= CryptoPP::Integer::Power2(p.BitCount() - 100)) {
        throw std::runtime_error("the key fails the key check");
    }
    return signer;
}

// The process's one generator, created by the first signature, locked while it is drawn from.
class LockedGenerator : public CryptoPP::RandomNumberGenerator {
public:
    void GenerateBlock(CryptoPP::byte* output, size_t size) override {
        // Held for one draw, not for a whole signature, so signing threads wait for each other
        // only here.
        const std::lock_guard<std::mutex> hold(mutex_);
        pool_.GenerateBlock(output, size);
    }

private:
    std::mutex mutex_;
    CryptoPP::AutoSeededRandomPool pool_;
};

LockedGenerator& floor_generator() {
    // Seeded on the first floor_sign call; overlapping first calls wait until the one instance is
    // ready.
    static LockedGenerator generator;
    return generator;
}

// A Java array's bytes in a native buffer of its length.
std::unique_ptr<CryptoPP::byte[]> copy_in(JNIEnv* e, jbyteArray array, jsize& length) {
    length = e->GetArrayLength(array);
    // The extra byte means that even an empty array gets an allocation of one byte.
    std::unique_ptr<CryptoPP::byte[]> buffer(new CryptoPP::byte[length + 1]);
    e->GetByteArrayRegion(array, 0, length, reinterpret_cast<jbyte*>(buffer.get()));
    return buffer;
}

jbyteArray JNICALL floor_sign(JNIEnv* e, jclass, jbyteArray java_message) {
    const Scheme::Signer signer = floor_load();
    const auto length = static_cast<jsize>(signer.MaxSignatureLength());
    const std::unique_ptr<CryptoPP::byte[]> signature(new CryptoPP::byte[length]);
    jsize size;
    const auto message = copy_in(e, java_message, size);
    signer.SignMessage(floor_generator(), message.get(), size, signature.get());
    jbyteArray out = e->NewByteArray(length);
    e->SetByteArrayRegion(out, 0, length, reinterpret_cast<const jbyte*>(signature.get()));
    return out;
}

jboolean JNICALL floor_verify(JNIEnv* e, jclass, jbyteArray java_message, jbyteArray java_sig) {
    // The verifier takes its public values from the same private key file that floor_sign reads.
    const Scheme::Verifier verifier(floor_load());
    jsize message_size, signature_size;
    const auto message = copy_in(e, java_message, message_size);
    const auto signature = copy_in(e, java_sig, signature_size);
    return verifier.VerifyMessage(message.get(), message_size, signature.get(),
                                  verifier.SignatureLength());
}

// The library and the floor share this shape, so sign_with and verify_with drive both through
// identical code. main fills `library` before any operation runs.
struct Entries {
    SignEntry sign;
    VerifyEntry verify;
} library;
const Entries floor_entries{floor_sign, floor_verify};

const jbyteArray message = reinterpret_cast<jbyteArray>(new Array{std::vector<jbyte>(32, 'm')});
jbyteArray signature;  // made by the library, before any benchmark

void throw_if_pending() {
    if (!pending.empty()) throw std::runtime_error(pending);
}

// A call of sign, its result dropped as the JVM's collector would.
std::size_t sign_with(const Entries& entries) {
    std::unique_ptr<Array> signature(
        reinterpret_cast<Array*>(entries.sign(env(), nullptr, message)));
    // Must come before the dereference below, as a call that raised an exception may have returned
    // no array.
    throw_if_pending();
    return signature->bytes.size();
}

// Checks the global `signature`, so main has to set it first. A rejected signature ends the run
// instead of being timed.
std::size_t verify_with(const Entries& entries) {
    const jboolean valid = entries.verify(env(), nullptr, message, signature);
    throw_if_pending();
    if (!valid) throw std::runtime_error("a signature of the library does not verify");
    return valid;
}

using Operation = std::size_t (*)();
// The lambdas read `library` when called, not when this table is built, so the table can exist
// before the library is loaded.
const std::pair<const char*, Operation> kOperations[] = {
    {"sign", [] { return sign_with(library); }},
    {"verify", [] { return verify_with(library); }},
    {"floor_sign", [] { return sign_with(floor_entries); }},
    {"floor_verify", [] { return verify_with(floor_entries); }},
};

Operation operation(const std::string& name) {
    for (const auto& [known, call] : kOperations) {
        if (name == known) return call;
    }
    throw std::runtime_error("no operation named " + name);
}

void calls_of(benchmark::State& state, Operation call) {
    for (auto _ : state) benchmark::DoNotOptimize(call());
    // Each thread reports its own iterations; Google Benchmark adds them up into the
    // items_per_second counter that Lines reads.
    state.SetItemsProcessed(state.iterations());
}

constexpr std::size_t kLarge = std::size_t{64} << 20;

void sha1(benchmark::State& state) {
    // Built before the timed loop starts, and only once for all repetitions.
    static const std::vector<CryptoPP::byte> large(kLarge, 0x5a);
    CryptoPP::byte digest[CryptoPP::SHA1::DIGESTSIZE];
    for (auto _ : state) {
        CryptoPP::SHA1().CalculateDigest(digest, large.data(), large.size());
        benchmark::DoNotOptimize(digest);
    }
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(kLarge));
}

// The library's sign of a 64 MiB message, beside sha1 of as many bytes.
void large_sign(benchmark::State& state) {
    static const jbyteArray large =
        reinterpret_cast<jbyteArray>(new Array{std::vector<jbyte>(kLarge, 0x5a)});
    for (auto _ : state) {
        std::unique_ptr<Array> signature(
            reinterpret_cast<Array*>(library.sign(env(), nullptr, large)));
        throw_if_pending();
        benchmark::DoNotOptimize(signature->bytes.data());
    }
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(kLarge));
}

// hardware_concurrency() may return 0 when the count is unknown; that becomes 1.
int cores() { return static_cast<int>(std::max(1u, std::thread::hardware_concurrency())); }

void register_all() {
    for (const auto& [name, call] : kOperations) {
        // The unit decides what GetAdjustedRealTime() returns, so the "_us" that Lines prints
        // depends on it.
        benchmark::RegisterBenchmark(name, calls_of, call)->Unit(benchmark::kMicrosecond);
    }
    benchmark::RegisterBenchmark("sha1", sha1)->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("large_sign", large_sign)->Unit(benchmark::kMillisecond);
    for (const char* name : {"sign", "floor_sign"}) {
        auto* b = benchmark::RegisterBenchmark((std::string("threads_") + name).c_str(), calls_of,
                                               operation(name));
        // Each Threads() call adds one run to the same benchmark: 1, 8 and 32 threads on 8 cores.
        // Real time makes the rate count wall-clock seconds.
        for (int t : {1, cores(), 4 * cores()}) b->UseRealTime()->MinTime(0.3)->Threads(t);
    }
}

// Prints each repetition of each benchmark as "name value".
class Lines : public benchmark::BenchmarkReporter {
public:
    bool ReportContext(const Context&) override { return true; }

    void ReportRuns(const std::vector<Run>& runs) override {
        for (const Run& run : runs) {
            // Skips aggregates such as mean and median, leaving the single repetitions.
            if (run.run_type != Run::RT_Iteration) continue;
            if (run.error_occurred) throw std::runtime_error(run.error_message);
            const std::string name = run.run_name.function_name;
            if (name.rfind("threads_", 0) == 0) {
                // One thread is tested first, so on a single core the "all" run is printed as "1"
                // too. On 8 cores, 8 gives "all" and 32 gives "4x".
                const char* t = run.threads == 1 ? "1" : run.threads == cores() ? "all" : "4x";
                // substr(8) drops "threads_", so threads_sign on all cores prints as
                // sign_per_s_all.
                std::printf("%s_per_s_%s %.6g\n", name.substr(8).c_str(), t,
                            double(run.counters.at("items_per_second")));
            } else if (name == "sha1" || name == "large_sign") {
                // Megabytes are decimal: ten passes over 64 MiB in 0.5 s are 671088640 bytes,
                // printed as 1342.18.
                std::printf("%s_mbs %.6g\n", name.c_str(),
                            double(run.counters.at("bytes_per_second")) / 1e6);
            } else {
                std::printf("%s_us %.6g\n", name.c_str(), run.GetAdjustedRealTime());
            }
        }
        std::fflush(stdout);
    }
};

}  // namespace

// The calls callgrind counts: everything inside this function and nothing outside it.
extern "C" __attribute__((noinline)) void counted_calls(Operation call, long n) {
    for (long i = 0; i < n; ++i) benchmark::DoNotOptimize(call());
}

int main(int argc, char** argv) {
    try {
        if (argc < 2) throw std::runtime_error("usage: pellacor-native-bench LIBRARY [...]");
        // RTLD_NOW resolves every function here, so a missing symbol fails at once and no lazy
        // binding falls into a measured call. The library is never closed, as `library` points
        // into it.
        void* shipped = dlopen(argv[1], RTLD_NOW | RTLD_LOCAL);
        if (shipped == nullptr) throw std::runtime_error(dlerror());
        library = {
            reinterpret_cast<SignEntry>(dlsym(shipped, "Java_edu_tarvik_signature_Pellacor_sign")),
            reinterpret_cast<VerifyEntry>(
                dlsym(shipped, "Java_edu_tarvik_signature_Pellacor_verify"))};
        if (!library.sign || !library.verify) throw std::runtime_error("no entry points");
        signature = library.sign(env(), nullptr, message);
        throw_if_pending();
        verify_with(floor_entries);  // the library's signature verifies under the floor too
        if (argc == 5 && std::string(argv[2]) == "count") {
            const Operation call = operation(argv[3]);
            for (int i = 0; i < 3; ++i) call();  // first-call work stays out of the count
            // atol gives 0 for text that is not a number, and then no call is made.
            counted_calls(call, std::atol(argv[4]));
            return 0;
        }
        // Removes LIBRARY from the arguments: the program name moves into its slot and argv steps
        // forward, so "bench lib.so --flag" reaches Google Benchmark as "bench --flag".
        argv[1] = argv[0];
        benchmark::Initialize(&--argc, ++argv);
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
