// The shipped library's entry points against their floor, on Google Benchmark, without a JVM.
//
// The library is loaded with dlopen and called through its two exported entry points with a
// JNIEnv of this file, just large enough for them. The floor is a pair of entry points of the
// same shape made of the plain signing and verifying steps, each at its cheapest and no more:
// the key file with open, one read and close; HexDecoder::Put of that text into an ArraySink;
// the signer BER-decoded from a StringStore; the key check (level-1 validation, p != q, p and q
// further apart than 2^(bits(p) - 100)); the copy of each Java array into a native buffer; then
// SignMessage with the process's one generator under a lock, and the copy out, or, for verify,
// VerifyMessage over the key's signature length. No check of the signature made.
//
// Usage: pellacor-native-bench LIBRARY [GOOGLE-BENCHMARK-FLAGS...], in a directory holding
// esig2046.dat. Prints "name value" per repetition: NAME_us (microseconds a call), NAME_mbs
// (MB/s) or NAME_per_s_T (calls a second on T threads: 1, "all" as many as cores, "4x" four times
// as many). `pellacor-native-bench LIBRARY count WHAT N` instead makes N calls of WHAT (sign,
// verify, floor_sign or floor_verify) inside counted_calls, after a few uncounted ones, for
// `valgrind --tool=callgrind --toggle-collect=counted_calls`.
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

// ---- a JNIEnv of Java arrays held in vectors, one pending exception per thread ----------------

struct Array {
    std::vector<jbyte> bytes;
};
thread_local std::string pending;

Array& of(jarray array) { return *reinterpret_cast<Array*>(array); }
jsize JNICALL array_length(JNIEnv*, jarray a) { return static_cast<jsize>(of(a).bytes.size()); }
void JNICALL get_region(JNIEnv*, jbyteArray a, jsize start, jsize length, jbyte* out) {
    std::memcpy(out, of(a).bytes.data() + start, static_cast<std::size_t>(length));
}
void JNICALL set_region(JNIEnv*, jbyteArray a, jsize start, jsize length, const jbyte* in) {
    std::memcpy(of(a).bytes.data() + start, in, static_cast<std::size_t>(length));
}
jbyteArray JNICALL new_array(JNIEnv*, jsize length) {
    return reinterpret_cast<jbyteArray>(new Array{std::vector<jbyte>(length)});
}
jclass JNICALL find_class(JNIEnv*, const char* name) {
    return reinterpret_cast<jclass>(const_cast<char*>(name));
}
jint JNICALL throw_new(JNIEnv*, jclass type, const char* message) {
    pending = std::string(reinterpret_cast<const char*>(type)) + ": " + message;
    return 0;
}
jboolean JNICALL exception_check(JNIEnv*) { return pending.empty() ? JNI_FALSE : JNI_TRUE; }
void JNICALL delete_local_ref(JNIEnv*, jobject) {}

JNIEnv* env() {
    static const JNINativeInterface_ table = [] {
        JNINativeInterface_ t{};
        t.GetArrayLength = array_length;
        t.GetByteArrayRegion = get_region;
        t.SetByteArrayRegion = set_region;
        t.NewByteArray = new_array;
        t.FindClass = find_class;
        t.ThrowNew = throw_new;
        t.ExceptionCheck = exception_check;
        t.DeleteLocalRef = delete_local_ref;
        return t;
    }();
    thread_local JNIEnv e{&table};
    return &e;
}

// ---- the floor ------------------------------------------------------------------------------

struct KeyText {
    char bytes[16384];  // a key file is far below this
    std::size_t size;
};

void floor_read(KeyText& text) {
    const int fd = open("esig2046.dat", O_RDONLY | O_CLOEXEC);
    if (fd < 0) throw std::runtime_error("cannot open esig2046.dat");
    const ssize_t got = read(fd, text.bytes, sizeof text.bytes);
    close(fd);
    if (got <= 0 || static_cast<std::size_t>(got) == sizeof text.bytes) {
        throw std::runtime_error("esig2046.dat is empty or larger than the floor's buffer");
    }
    text.size = static_cast<std::size_t>(got);
}

Scheme::Signer floor_decode(const KeyText& text) {
    CryptoPP::byte der[sizeof text.bytes / 2];
    auto* sink = new CryptoPP::ArraySink(der, text.size / 2);
    CryptoPP::HexDecoder decoder(sink);
    decoder.Put(reinterpret_cast<const CryptoPP::byte*>(text.bytes), text.size);
    decoder.MessageEnd();
    CryptoPP::StringStore store(der, static_cast<std::size_t>(sink->TotalPutLength()));
    Scheme::Signer signer(store);
    const CryptoPP::InvertibleESIGNFunction& key = signer.GetKey();
    const CryptoPP::Integer& p = key.GetPrime1();
    const CryptoPP::Integer& q = key.GetPrime2();
    if (!key.Validate(CryptoPP::NullRNG(), 1) || p == q ||
        (p - q).AbsoluteValue() <= CryptoPP::Integer::Power2(p.BitCount() - 100)) {
        throw std::runtime_error("the key fails the key check");
    }
    return signer;
}

Scheme::Signer floor_load() {
    KeyText text;
    floor_read(text);
    return floor_decode(text);
}

// The process's one generator, created by the first signature, locked while it is drawn from.
class LockedGenerator : public CryptoPP::RandomNumberGenerator {
public:
    void GenerateBlock(CryptoPP::byte* output, size_t size) override {
        const std::lock_guard<std::mutex> hold(mutex_);
        pool_.GenerateBlock(output, size);
    }

private:
    std::mutex mutex_;
    CryptoPP::AutoSeededRandomPool pool_;
};

LockedGenerator& floor_generator() {
    static LockedGenerator generator;
    return generator;
}

std::unique_ptr<jbyte[]> copy_in(JNIEnv* e, jbyteArray array, jsize& length) {
    length = e->GetArrayLength(array);
    std::unique_ptr<jbyte[]> buffer(new jbyte[length > 0 ? length : 1]);
    e->GetByteArrayRegion(array, 0, length, buffer.get());
    return buffer;
}

const CryptoPP::byte* bytes(const std::unique_ptr<jbyte[]>& b) {
    return reinterpret_cast<const CryptoPP::byte*>(b.get());
}

jbyteArray JNICALL floor_sign(JNIEnv* e, jclass, jbyteArray java_message) {
    const Scheme::Signer signer = floor_load();
    const std::size_t length = signer.MaxSignatureLength();
    std::unique_ptr<CryptoPP::byte[]> signature(new CryptoPP::byte[length]);
    jsize size;
    const std::unique_ptr<jbyte[]> message = copy_in(e, java_message, size);
    signer.SignMessage(floor_generator(), bytes(message), size, signature.get());
    jbyteArray out = e->NewByteArray(static_cast<jsize>(length));
    e->SetByteArrayRegion(out, 0, static_cast<jsize>(length),
                          reinterpret_cast<const jbyte*>(signature.get()));
    return out;
}

jboolean JNICALL floor_verify(JNIEnv* e, jclass, jbyteArray java_message, jbyteArray java_sig) {
    const Scheme::Verifier verifier(floor_load());
    jsize message_size, signature_size;
    const std::unique_ptr<jbyte[]> message = copy_in(e, java_message, message_size);
    const std::unique_ptr<jbyte[]> signature = copy_in(e, java_sig, signature_size);
    return verifier.VerifyMessage(bytes(message), message_size, bytes(signature),
                                  verifier.SignatureLength());
}

// ---- what is measured -----------------------------------------------------------------------

struct Entries {
    SignEntry sign;
    VerifyEntry verify;
};
Entries library;
const Entries floor_entries{floor_sign, floor_verify};

jbyteArray java_array(std::size_t size) {
    auto* array = new Array{std::vector<jbyte>(size)};
    for (std::size_t i = 0; i < size; ++i) array->bytes[i] = static_cast<jbyte>(i * 7 + 1);
    return reinterpret_cast<jbyteArray>(array);
}

jbyteArray message() {
    static const jbyteArray bytes = java_array(32);
    return bytes;
}

void throw_if_pending() {
    if (!pending.empty()) throw std::runtime_error(pending);
}

// A call of sign, its result dropped as the JVM's collector would.
std::size_t sign_with(const Entries& entries, jbyteArray java_message) {
    std::unique_ptr<Array> signature(
        reinterpret_cast<Array*>(entries.sign(env(), nullptr, java_message)));
    throw_if_pending();
    return signature->bytes.size();
}

jbyteArray signature() {
    static const jbyteArray made = [] {
        const jbyteArray s = library.sign(env(), nullptr, message());
        throw_if_pending();
        return s;
    }();
    return made;
}

std::size_t verify_with(const Entries& entries) {
    const jboolean valid = entries.verify(env(), nullptr, message(), signature());
    throw_if_pending();
    if (!valid) throw std::runtime_error("a signature of the library does not verify");
    return valid;
}

// Busy work that shares nothing and touches no memory: the machine's own ceiling for threads.
std::size_t busy_work() {
    std::uint64_t x = static_cast<std::uint64_t>(reinterpret_cast<std::uintptr_t>(&x));
    for (int i = 0; i < 20000; ++i) {
        x = x * 6364136223846793005u + 1442695040888963407u;
        x ^= x >> 29;
    }
    return static_cast<std::size_t>(x);
}

using Operation = std::size_t (*)();
struct Named {
    const char* name;
    Operation call;
};
const Named kOperations[] = {
    {"sign", [] { return sign_with(library, message()); }},
    {"verify", [] { return verify_with(library); }},
    {"floor_sign", [] { return sign_with(floor_entries, message()); }},
    {"floor_verify", [] { return verify_with(floor_entries); }},
    {"floor_read",
     [] {
         KeyText text;
         floor_read(text);
         return text.size;
     }},
    {"floor_load", []() -> std::size_t { return floor_load().GetKey().GetModulus().ByteCount(); }},
    // SignMessage, and a verifier built and VerifyMessage, with the key already in memory.
    {"sign_message",
     [] {
         static const Scheme::Signer signer = floor_load();
         CryptoPP::byte out[1024];
         const CryptoPP::byte m[32] = {1};
         return signer.SignMessage(floor_generator(), m, sizeof m, out);
     }},
    {"verify_message",
     [] {
         static const Scheme::Signer signer = floor_load();
         const Array& s = of(signature());
         std::vector<jbyte> m = of(message()).bytes;
         return std::size_t{Scheme::Verifier(signer).VerifyMessage(
             reinterpret_cast<const CryptoPP::byte*>(m.data()), m.size(),
             reinterpret_cast<const CryptoPP::byte*>(s.bytes.data()), s.bytes.size())};
     }},
    {"busy", busy_work},
};

Operation operation(const std::string& name) {
    for (const Named& named : kOperations) {
        if (name == named.name) return named.call;
    }
    throw std::runtime_error("no operation named " + name);
}

void calls_of(benchmark::State& state, Operation call) {
    for (auto _ : state) benchmark::DoNotOptimize(call());
    state.SetItemsProcessed(state.iterations());
}

constexpr std::size_t kLargeSize = std::size_t{64} << 20;

void large_sign(benchmark::State& state) {
    static const jbyteArray large = java_array(kLargeSize);
    for (auto _ : state) benchmark::DoNotOptimize(sign_with(library, large));
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(kLargeSize));
}

void sha1(benchmark::State& state) {
    static const std::vector<CryptoPP::byte> large(kLargeSize, 0x5a);
    CryptoPP::byte digest[CryptoPP::SHA1::DIGESTSIZE];
    for (auto _ : state) {
        CryptoPP::SHA1().CalculateDigest(digest, large.data(), large.size());
        benchmark::DoNotOptimize(digest);
    }
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(kLargeSize));
}

int cores() { return static_cast<int>(std::max(1u, std::thread::hardware_concurrency())); }

void register_all() {
    for (const Named& named : kOperations) {
        benchmark::RegisterBenchmark(named.name, calls_of, named.call)
            ->Unit(benchmark::kMicrosecond);
    }
    benchmark::RegisterBenchmark("large_sign", large_sign)->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("sha1", sha1)->Unit(benchmark::kMillisecond);
    for (const char* name : {"sign", "floor_sign", "busy"}) {
        auto* threads = benchmark::RegisterBenchmark((std::string("threads_") + name).c_str(),
                                                     calls_of, operation(name));
        threads->UseRealTime()->MinTime(0.3)->Threads(1)->Threads(cores());
        if (std::string(name) == "sign") threads->Threads(4 * cores());
    }
}

// Prints each repetition of each benchmark as "name value".
class Lines : public benchmark::BenchmarkReporter {
public:
    bool ReportContext(const Context&) override { return true; }

    void ReportRuns(const std::vector<Run>& runs) override {
        for (const Run& run : runs) {
            if (run.run_type != Run::RT_Iteration) continue;
            if (run.error_occurred) throw std::runtime_error(run.error_message);
            const std::string name = run.run_name.function_name;
            const auto bytes = run.counters.find("bytes_per_second");
            if (name.rfind("threads_", 0) == 0) {
                const char* t = run.threads == 1 ? "1" : run.threads == cores() ? "all" : "4x";
                std::printf("%s_per_s_%s %.6g\n", name.substr(8).c_str(), t,
                            double(run.counters.at("items_per_second")));
            } else if (bytes != run.counters.end()) {
                std::printf("%s_mbs %.6g\n", name.c_str(), double(bytes->second) / 1e6);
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
        void* shipped = dlopen(argv[1], RTLD_NOW | RTLD_LOCAL);
        if (shipped == nullptr) throw std::runtime_error(dlerror());
        library.sign =
            reinterpret_cast<SignEntry>(dlsym(shipped, "Java_edu_tarvik_signature_Pellacor_sign"));
        library.verify = reinterpret_cast<VerifyEntry>(
            dlsym(shipped, "Java_edu_tarvik_signature_Pellacor_verify"));
        if (!library.sign || !library.verify) throw std::runtime_error("no entry points");
        verify_with(floor_entries);  // the library's signature verifies under the floor too
        if (argc == 5 && std::string(argv[2]) == "count") {
            const Operation call = operation(argv[3]);
            for (int i = 0; i < 3; ++i) call();  // first-call work stays out of the count
            counted_calls(call, std::atol(argv[4]));
            return 0;
        }
        argv[1] = argv[0];
        --argc;
        ++argv;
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
