// Key loading, the key check, the process-wide generator, signing and verification.
//
// Thread safety: every call builds its own signer, verifier and buffers. The one shared object is
// the process-wide generator; it is locked only while random bytes are drawn from it, never
// around a whole signature, so signing threads do not wait for one another's arithmetic.
#include "signature_core.h"

#include <cryptopp/esign.h>
#include <cryptopp/filters.h>
#include <cryptopp/hex.h>
#include <cryptopp/osrng.h>
#include <cryptopp/secblock.h>
#include <cryptopp/sha.h>
#include <string.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>

#include "key_file.h"

namespace pellacor {
namespace {

using Scheme = CryptoPP::ESIGN<CryptoPP::SHA1>;

// "cannot sign with key file "esig2046.dat" in /srv/app: No such file or directory"
KeyFailure key_failure(const char* operation, const std::string& cause) {
    return KeyFailure(std::string("cannot ") + operation + " with key file \"" + kKeyFileName +
                      "\" in " + working_directory() + ": " + cause);
}

// Wipes a string that held key material when it goes out of scope, on every path.
class Wiped {
public:
    explicit Wiped(std::string& text) : text_(text) {}
    ~Wiped() { explicit_bzero(text_.data(), text_.size()); }
    Wiped(const Wiped&) = delete;
    Wiped& operator=(const Wiped&) = delete;

private:
    std::string& text_;
};

// The dependency's level-1 validation (public numbers in range, p and q odd, of one size and
// large enough, n = p * p * q), which keeps the signing loop from running forever, and p != q,
// which it does not check: with p = q the modulus is p cubed, its integer cube root gives the
// private key to anyone, and every signature made or accepted under it is worthless. Levels up
// to 1 draw no randomness, hence the null generator.
void check_key(const CryptoPP::InvertibleESIGNFunction& key, const char* operation) {
    if (!key.Validate(CryptoPP::NullRNG(), 1)) {
        throw key_failure(operation,
                          "the key's numbers are not a valid ESIGN key (n must be p * p * q "
                          "with odd p and q of one size, and e in range)");
    }
    if (key.GetPrime1() == key.GetPrime2()) {
        throw key_failure(operation,
                          "the key's primes p and q are equal, so anyone can factor n = p^3; "
                          "make a new key");
    }
}

// Hexadecimal text, then the DER SEQUENCE { n, e, p, q }, then the key check. Decoded bytes
// after the SEQUENCE are never read.
Scheme::Signer load_signer(const char* operation) {
    std::string text;
    const Wiped wipe_text(text);
    std::string der;
    const Wiped wipe_der(der);
    try {
        text = read_key_file();
        der.reserve(text.size() / 2);
        CryptoPP::StringSource(text, /*pumpAll=*/true,
                               new CryptoPP::HexDecoder(new CryptoPP::StringSink(der)));
        CryptoPP::StringStore decoded(der);
        Scheme::Signer signer(decoded);
        check_key(signer.GetKey(), operation);
        return signer;
    } catch (const KeyFileUnreadable& unreadable) {
        throw key_failure(operation, unreadable.what());
    } catch (const CryptoPP::BERDecodeErr& malformed) {
        throw key_failure(operation,
                          std::string("it does not hold the hexadecimal DER text of an ESIGN "
                                      "private key (") +
                              malformed.what() + ")");
    } catch (const CryptoPP::Exception& refused) {
        throw key_failure(operation, refused.what());
    }
}

// The one generator of the process, shared by all signing calls. Created and seeded from the
// operating system on first use (C++ guarantees this happens once even when first calls
// overlap) and destroyed when the library is unloaded or the process exits.
class ProcessGenerator {
public:
    // The lock is held for about 1.5 microseconds, less than it takes to wake a thread that went
    // to sleep on it (many times less on a busy virtual machine), so a waiter spins a while
    // before it sleeps.
    void draw(CryptoPP::byte* output, std::size_t size) {
        for (int spins = 0; !mutex_.try_lock(); ++spins) {
            if (spins == kSpinsBeforeSleeping) {
                mutex_.lock();
                break;
            }
            pause();
        }
        const std::lock_guard<std::mutex> hold(mutex_, std::adopt_lock);
        pool_.GenerateBlock(output, size);
    }

private:
    static constexpr int kSpinsBeforeSleeping = 2000;

    static void pause() {
#if defined(__x86_64__) || defined(__i386__)
        __builtin_ia32_pause();
#elif defined(__aarch64__)
        asm volatile("yield");
#endif
    }

    std::mutex mutex_;
    CryptoPP::AutoSeededRandomPool pool_;
};

ProcessGenerator& process_generator() {
    static ProcessGenerator generator;
    return generator;
}

// What one signature draws from the process-wide generator. The bytes are taken in batches under
// one lock each; a batch covers three tries of the scheme's random value (which it redraws when
// the value falls outside its range: measured, 1.94 tries per signature on average), so most
// signatures lock the generator once, and none holds it for longer than a batch takes to draw
// (about 1.5 microseconds). The batch is wiped when the call ends.
class CallGenerator final : public CryptoPP::RandomNumberGenerator {
public:
    explicit CallGenerator(std::size_t batch) : stock_(batch), used_(batch) {}

    void GenerateBlock(CryptoPP::byte* output, size_t size) override {
        while (size > 0) {
            if (used_ == stock_.size()) {
                process_generator().draw(stock_.data(), stock_.size());
                used_ = 0;
            }
            const std::size_t take = std::min(size, stock_.size() - used_);
            std::memcpy(output, stock_.data() + used_, take);
            used_ += take;
            output += take;
            size -= take;
        }
    }

private:
    CryptoPP::SecByteBlock stock_;
    std::size_t used_;
};

// A signature draws its random value below p * q, two thirds of the modulus, in whole bytes.
std::size_t batch_for(const Scheme::Signer& signer) {
    const std::size_t draw = (signer.GetKey().GetModulus().BitCount() * 2 / 3) / 8 + 2;
    return 3 * draw;
}

// Gives `to` the hash state of the message accumulated in `from`, so the message need not be
// hashed a second time. Both are accumulators of this scheme, which hashes with SHA-1.
void copy_message_state(CryptoPP::PK_MessageAccumulator& from,
                        CryptoPP::PK_MessageAccumulator& to) {
    auto& source = dynamic_cast<CryptoPP::PK_MessageAccumulatorBase&>(from);
    auto& target = dynamic_cast<CryptoPP::PK_MessageAccumulatorBase&>(to);
    dynamic_cast<CryptoPP::SHA1&>(target.AccessHash()) =
        dynamic_cast<CryptoPP::SHA1&>(source.AccessHash());
    target.m_empty = source.m_empty;
}

// Signs into `signature` (the key's signature length) and checks the result with the key's
// public part, as careful RSA implementations do: a key whose numbers are inconsistent in a way
// the key check cannot see would otherwise hand back a signature that never verifies.
void sign_checked(const Scheme::Signer& signer, const NativeBuffer& message,
                  NativeBuffer& signature) {
    CallGenerator generator(batch_for(signer));

    // SignMessage() unrolled, so that the message is hashed once for both signing and the check.
    std::unique_ptr<CryptoPP::PK_MessageAccumulator> signing(
        signer.NewSignatureAccumulator(generator));
    signing->Update(message.data(), message.size());

    const Scheme::Verifier verifier(signer);
    std::unique_ptr<CryptoPP::PK_MessageAccumulator> checking(
        verifier.NewVerificationAccumulator());
    copy_message_state(*signing, *checking);

    const std::size_t length =
        signer.SignAndRestart(generator, *signing, signature.data(), /*restart=*/false);
    signature.shrink(length);

    verifier.InputSignature(*checking, signature.data(), length);
    if (!verifier.VerifyAndRestart(*checking)) {
        throw key_failure("sign",
                          "the signature made with this key does not verify under its public "
                          "part; the key's numbers do not fit together");
    }
}

// A signature is an integer below n. The dependency reduces larger values modulo n, which would
// accept s + n beside every valid s; those values are not signatures. Both are big-endian
// numbers of `length` bytes, so byte order is numeric order.
bool below_modulus(const Scheme::Verifier& verifier, const unsigned char* signature,
                   std::size_t length) {
    const CryptoPP::Integer& modulus = verifier.GetKey().GetModulus();
    for (std::size_t i = 0; i < length; ++i) {
        const CryptoPP::byte digit = modulus.GetByte(length - 1 - i);
        if (signature[i] != digit) return signature[i] < digit;
    }
    return false;  // equal to n
}

}  // namespace

NativeBuffer sign(const CopyIn& copy_message) {
    const Scheme::Signer signer = load_signer("sign");
    NativeBuffer signature(signer.MaxSignatureLength());
    const NativeBuffer message = copy_message();
    try {
        sign_checked(signer, message, signature);
    } catch (const CryptoPP::Exception& refused) {
        throw key_failure("sign", refused.what());
    }
    return signature;
}

bool verify(const CopyIn& copy_message, const CopyIn& copy_signature) {
    const Scheme::Signer signer = load_signer("verify");
    const Scheme::Verifier verifier(signer);
    const NativeBuffer message = copy_message();
    const NativeBuffer signature = copy_signature();
    const std::size_t length = verifier.SignatureLength();
    // Only the bytes the caller handed over may be read; a shorter run cannot be a signature.
    if (signature.size() < length || !below_modulus(verifier, signature.data(), length)) {
        return false;
    }
    try {
        return verifier.VerifyMessage(message.data(), message.size(), signature.data(), length);
    } catch (const CryptoPP::Exception& refused) {
        throw key_failure("verify", refused.what());
    }
}

}  // namespace pellacor
