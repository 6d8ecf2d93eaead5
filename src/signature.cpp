// Signing and verification: the two operations over a loaded key.
//
// Thread safety: every call builds its own signer, verifier and buffers. The one shared object is
// the process-wide generator; it is locked only while random bytes are drawn from it, never
// around a whole signature, so signing threads do not wait for one another's arithmetic.
#include "signature.h"

#include <cryptopp/secblock.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <stdexcept>
#include <string>

#include "describe.h"
#include "generator.h"
#include "key.h"
#include "key_file_name.h"

namespace pellacor {
namespace {

// "cannot sign with key file "esig2046.dat" in /srv/app: No such file or directory"
std::runtime_error key_failure(const char* operation, const std::string& cause) {
    return std::runtime_error(std::string("cannot ") + operation + " with key file \"" +
                              kKeyFileName + "\" in " + working_directory() + ": " + cause);
}

// The signer of the key file's key; throws key_failure for `operation` when there is none.
const Scheme::Signer& signer_of(const LoadedKey& key, const char* operation) {
    if (!key.signer) throw key_failure(operation, key.refusal);
    return *key.signer;
}

// What one signature draws from the process-wide generator. The bytes are taken in batches under
// one lock each; a batch covers three draws of the scheme's random value, more than a signature
// takes on average (the scheme draws again when a value is above its range or does not suit the
// key), so most signatures take the lock once. The batch is wiped when the call ends.
class CallGenerator final : public CryptoPP::RandomNumberGenerator {
public:
    CallGenerator(ProcessGenerator& source, std::size_t batch)
        : source_(source), stock_(batch), used_(batch) {}

    void GenerateBlock(CryptoPP::byte* output, size_t size) override {
        while (size > 0) {
            if (used_ == stock_.size()) {
                source_.draw(stock_.data(), stock_.size());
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
    ProcessGenerator& source_;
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
                  ProcessGenerator& source, NativeBuffer& signature) {
    CallGenerator generator(source, batch_for(signer));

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
    const LoadedKey key = load_signer();
    const Scheme::Signer& signer = signer_of(key, "sign");
    NativeBuffer signature(signer.MaxSignatureLength());
    const NativeBuffer message = copy_message();
    ProcessGenerator& generator = process_generator();
    try {
        sign_checked(signer, message, generator, signature);
    } catch (const CryptoPP::Exception& refused) {
        throw key_failure("sign", refused.what());
    }
    return signature;
}

bool verify(const CopyIn& copy_message, const CopyIn& copy_signature) {
    const LoadedKey key = load_signer();
    const Scheme::Signer& signer = signer_of(key, "verify");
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
