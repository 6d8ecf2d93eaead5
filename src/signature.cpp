// Signing and verification: the two operations over a loaded key.
//
// Thread safety: every call builds its own signer, verifier and buffers. The one shared object is
// the process-wide generator; it is locked only while random bytes are drawn from it, never
// around a whole signature, so signing threads do not wait for one another's arithmetic.
#include "signature.h"

#include <cryptopp/modarith.h>
#include <cryptopp/secblock.h>
#include <limits.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <stdexcept>
#include <string>

#include "describe.h"
#include "generator.h"
#include "key.h"
#include "key_decode.h"
#include "key_file_name.h"

namespace pellacor {
namespace {

// "cannot sign with key file "esig2046.dat" in /srv/app: No such file or directory"; for a
// missing file in a directory that exists, the sentence goes on with the two ways out: "; make
// one with pellacor-keygen /srv/app/esig2046.dat, or run from the folder that holds it".
std::runtime_error key_failure(const char* operation, const std::string& cause,
                               bool missing = false) {
    const std::string directory = working_directory();
    std::string message = std::string("cannot ") + operation + " with key file \"" + kKeyFileName +
                          "\" in " + directory + ": " + cause;
    // getcwd() fails for a removed working directory, where no file can be made.
    char named[PATH_MAX];
    if (missing && getcwd(named, sizeof named) != nullptr) {
        message += "; make one with pellacor-keygen " + directory +
                   (directory.back() == '/' ? "" : "/") + kKeyFileName +
                   ", or run from the folder that holds it";
    }
    return std::runtime_error(message);
}

// The signer of the key file's key; throws key_failure for `operation` when there is none.
const Scheme::Signer& signer_of(const LoadedKey& key, const char* operation) {
    if (!key.signer) throw key_failure(operation, key.refusal, key.missing);
    return *key.signer;
}

// A signature draws its random value below p * q, two thirds of the modulus, in whole bytes.
std::size_t batch_for(const Scheme::Signer& signer) {
    const std::size_t draw = (signer.GetKey().GetModulus().BitCount() * 2 / 3) / 8 + 2;
    return 3 * draw;
}

// The big-endian bytes of `value`, which must be below 2^(8 * length), into `out`.
void encode(const CryptoPP::Integer& value, CryptoPP::byte* out, std::size_t length) {
    for (std::size_t i = 0; i < length; ++i) out[i] = value.GetByte(length - 1 - i);
}

// The message's representative as the scheme encodes it: EMSA5 of the hash, `bits` bits in
// whole bytes. Finishes `hash`.
CryptoPP::SecByteBlock representative_of(CryptoPP::SHA1& hash, std::size_t bits) {
    CryptoPP::SecByteBlock representative(CryptoPP::BitsToBytes(bits));
    CryptoPP::EMSA5Pad<CryptoPP::P1363_MGF1>().ComputeMessageRepresentative(
        CryptoPP::NullRNG(), nullptr, 0, hash, CryptoPP::HashIdentifier(), false,
        representative.data(), bits);
    return representative;
}

// The verifier's own check of s, without a verifier: s below n, then the image
// min((s^e mod n) >> (2k + 2), 2^k - 1), 2^k being the key's image bound, equal to the message's
// representative, which is computed afresh from `hash` as the verifier computes it. s^e is taken
// in Montgomery form, a few multiplications for the small e. Kept out of line, so that a profile
// shows its cost under its own name.
[[gnu::noinline]] bool verifies(const CryptoPP::ESIGNFunction& key, const CryptoPP::Integer& s,
                                CryptoPP::SHA1& hash, std::size_t bits) {
    const CryptoPP::Integer& n = key.GetModulus();
    if (s.IsNegative() || s >= n) return false;
    const CryptoPP::Integer& e = key.GetPublicExponent();
    const CryptoPP::MontgomeryRepresentation montgomery(n);
    const CryptoPP::Integer base = montgomery.ConvertIn(s);
    CryptoPP::Integer power = base;
    for (unsigned bit = e.BitCount() - 1; bit-- > 0;) {
        power = montgomery.Square(power);
        if (e.GetBit(bit)) power = montgomery.Multiply(power, base);
    }
    const unsigned k = key.ImageBound().BitCount() - 1;
    CryptoPP::Integer image = montgomery.ConvertOut(power) >> (2 * k + 2);
    const CryptoPP::Integer max_image = key.MaxImage();
    if (image > max_image) image = max_image;

    const CryptoPP::SecByteBlock expected = representative_of(hash, bits);
    CryptoPP::SecByteBlock found(expected.size());
    encode(image, found.data(), found.size());
    return CryptoPP::VerifyBufsEqual(found.data(), expected.data(), expected.size());
}

// The length in bits of a message's representative under `key`, the scheme's k; throws the
// dependency's KeyTooShort, as its signer and verifier do, when a SHA-1 hash does not fit.
std::size_t representative_bits(const CryptoPP::ESIGNFunction& key) {
    const std::size_t bits = key.ImageBound().BitCount() - 1;
    if (bits < CryptoPP::EMSA5Pad<CryptoPP::P1363_MGF1>().MinRepresentativeBitLength(
                   0, CryptoPP::SHA1::DIGESTSIZE)) {
        throw CryptoPP::PK_SignatureScheme::KeyTooShort();
    }
    return bits;
}

// VerifyMessage() unrolled: s from the signature's `length` bytes, taken one byte at a time,
// then the check signing makes of its own signatures, which is the verifier's own.
bool verifies_message(const CryptoPP::ESIGNFunction& key, const NativeBuffer& message,
                      const unsigned char* signature, std::size_t length) {
    const std::size_t bits = representative_bits(key);
    CryptoPP::SHA1 hash;
    hash.Update(message.data(), message.size());
    return verifies(key, integer_of_bytes(signature, length), hash, bits);
}

// Signs into `signature` (the key's signature length) and checks the result as verification
// would, as careful RSA implementations do: a fault while signing, or a key whose numbers are
// inconsistent in a way the key check cannot see, would otherwise hand back a signature that
// never verifies, and a faulty signature can give the key away.
//
// SignMessage() unrolled: the message is hashed once, for the signature and for the check, and
// the representative and the signature go between bytes and numbers directly, not through the
// dependency's byte-at-a-time streams.
void sign_checked(const Scheme::Signer& signer, const NativeBuffer& message,
                  ProcessGenerator& source, NativeBuffer& signature) {
    CallGenerator generator(source, batch_for(signer));
    const CryptoPP::InvertibleESIGNFunction& key = signer.GetKey();
    const std::size_t bits = representative_bits(key);

    CryptoPP::SHA1 hash;
    hash.Update(message.data(), message.size());
    CryptoPP::SHA1 checking(hash);
    const CryptoPP::SecByteBlock representative = representative_of(hash, bits);
    CryptoPP::Integer x;
    for (std::size_t i = 0; i < representative.size(); ++i) {
        x.SetByte(representative.size() - 1 - i, representative[i]);
    }
    const CryptoPP::Integer s = key.CalculateRandomizedInverse(generator, x);

    if (!verifies(key, s, checking, bits)) {
        throw key_failure("sign",
                          "the signature made with this key does not verify under its public "
                          "part; the key's numbers do not fit together");
    }
    const std::size_t length = signer.SignatureLength();
    encode(s, signature.data(), length);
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

bool verify(const CopyIn& copy_message, const CopyInAtMost& copy_signature) {
    const LoadedKey key = load_signer();
    const Scheme::Signer& signer = signer_of(key, "verify");
    const Scheme::Verifier verifier(signer);
    const NativeBuffer message = copy_message();
    const std::size_t length = verifier.SignatureLength();
    const NativeBuffer signature = copy_signature(length);
    // Only the bytes the caller handed over may be read; a shorter run cannot be a signature.
    if (signature.size() < length || !below_modulus(verifier, signature.data(), length)) {
        return false;
    }
    try {
        return verifies_message(verifier.GetKey(), message, signature.data(), length);
    } catch (const CryptoPP::Exception& refused) {
        throw key_failure("verify", refused.what());
    }
}

}  // namespace pellacor
