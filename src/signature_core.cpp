// Key loading, the process-wide generator, signing and verification.
//
// Thread safety: every call builds its own signer, verifier and buffers. The one shared object is
// the process-wide generator; its lock is held only while random bytes are drawn, never around a
// whole signature, so signing threads do not wait for one another's arithmetic.
#include "signature_core.h"

#include <cryptopp/files.h>
#include <cryptopp/hex.h>
#include <cryptopp/osrng.h>

#include <memory>
#include <mutex>

namespace pellacor {
namespace {

// The one generator of the process, shared by all signing calls. Created and seeded from the
// operating system on first use (C++ guarantees this happens once even when first calls
// overlap) and destroyed when the library is unloaded or the process exits.
class ProcessGenerator final : public CryptoPP::RandomNumberGenerator {
public:
    void GenerateBlock(CryptoPP::byte* output, size_t size) override {
        const std::lock_guard<std::mutex> hold(mutex_);
        pool_.GenerateBlock(output, size);
    }

    void GenerateIntoBufferedTransformation(CryptoPP::BufferedTransformation& target,
                                            const std::string& channel,
                                            CryptoPP::lword length) override {
        const std::lock_guard<std::mutex> hold(mutex_);
        pool_.GenerateIntoBufferedTransformation(target, channel, length);
    }

private:
    std::mutex mutex_;
    CryptoPP::AutoSeededRandomPool pool_;
};

CryptoPP::RandomNumberGenerator& process_generator() {
    static ProcessGenerator generator;
    return generator;
}

// Level 1 checks the public numbers and that n = p * p * q. Keys that fail it can make the
// signing loop run forever, so they are refused before any signing starts. Levels up to 1 draw
// no randomness, hence the null generator.
void check_signing_key(const Scheme::Signer& signer) {
    signer.GetKey().ThrowIfInvalid(CryptoPP::NullRNG(), 1);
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

}  // namespace

Scheme::Signer load_signer() {
    CryptoPP::FileSource key_file(kKeyFileName, /*pumpAll=*/true, new CryptoPP::HexDecoder,
                                  /*binary=*/true);
    return Scheme::Signer(key_file);
}

std::size_t sign_message(const Scheme::Signer& signer, const NativeBuffer& message,
                         NativeBuffer& signature) {
    check_signing_key(signer);
    CryptoPP::RandomNumberGenerator& generator = process_generator();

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

    // The private-key operation is checked with the public key, as careful RSA implementations
    // do: a key whose numbers are inconsistent in ways level 1 cannot see would otherwise hand
    // back a signature that never verifies.
    verifier.InputSignature(*checking, signature.data(), length);
    if (!verifier.VerifyAndRestart(*checking)) {
        throw CryptoPP::Exception(CryptoPP::Exception::OTHER_ERROR,
                                  "the signature made with this key does not verify under its "
                                  "public part; the key's numbers do not fit together");
    }
    return length;
}

bool verify_message(const Scheme::Verifier& verifier, const NativeBuffer& message,
                    const NativeBuffer& signature) {
    const std::size_t length = verifier.SignatureLength();
    // Only the bytes the caller handed over may be read; a shorter run cannot be a signature.
    if (signature.size() < length) {
        return false;
    }
    // A signature is an integer below n. The dependency reduces larger values modulo n, which
    // would accept s + n beside every valid s; those values are not signatures.
    if (CryptoPP::Integer(signature.data(), length) >= verifier.GetKey().GetModulus()) {
        return false;
    }
    return verifier.VerifyMessage(message.data(), message.size(), signature.data(), length);
}

}  // namespace pellacor
