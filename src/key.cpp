// Loading and checking the key: the key file's text, its hexadecimal decoding, the DER SEQUENCE
// { n, e, p, q } decoded by the signer, and the check of its numbers.
#include "key.h"

#include <cryptopp/filters.h>
#include <cryptopp/hex.h>
#include <cryptopp/integer.h>
#include <cryptopp/secblock.h>

#include "key_bounds.h"
#include "key_decode.h"
#include "key_file.h"

namespace pellacor {
namespace {

// Primes closer than this factor n quickly: with |p - q| small, n = p * p * q is close to a
// cube, and its integer cube root and a short search give p. FIPS 186 asks RSA primes to differ
// by more than 2^(bits(p) - 100), and the same rule serves here. Crypto++ draws p and q
// independently over [0.797, 1) * 2^bits(p), so about one key in 10^29 of its own fails the rule.
bool primes_too_close(const CryptoPP::Integer& p, const CryptoPP::Integer& q) {
    const unsigned bits = p.BitCount();
    if (bits <= 100) return false;  // the bound is 1 or less; distinct odd primes differ by 2
    // The difference is taken in the order that makes it positive: AbsoluteValue() would copy it.
    const CryptoPP::Integer difference = p > q ? p - q : q - p;
    return difference <= CryptoPP::Integer::Power2(bits - 100);
}

}  // namespace

// Why the key must not be used, or an empty string. First its largest size, before any
// arithmetic, so that no number decoded from the file can make a call work for long; then the
// dependency's level-1 validation (public numbers in range, p and q odd, of one size and large
// enough, n = p * p * q), which keeps the signing loop from running forever for most keys; then
// its smallest size, below which a key's few-digit primes can leave no random value that suits
// a message (the validation's work is bounded by a small n, as p and q are compared with n before
// they are multiplied, and numbers that are no key at all are told so); then p != q, which it
// does not check: with p = q the modulus is p cubed, and its integer cube root gives the private
// key to anyone; then p and q not too close. Levels up to 1 draw no randomness, hence the null
// generator.
std::string key_refusal(const CryptoPP::InvertibleESIGNFunction& key) {
    const unsigned modulus_bits = key.GetModulus().BitCount();
    if (modulus_bits > kMaxModulusBits) {
        return "the key's modulus n has " + std::to_string(modulus_bits) + " bits, more than the " +
               std::to_string(kMaxModulusBits) + " a key may have";
    }
    if (key.GetPublicExponent() > CryptoPP::Integer::Power2(kMaxPublicExponentLog2)) {
        return "the key's public exponent e is larger than 2^" +
               std::to_string(kMaxPublicExponentLog2) + ", the most a key may have";
    }
    if (!key.Validate(CryptoPP::NullRNG(), 1)) {
        return "the key's numbers are not a valid ESIGN key (n must be p * p * q with odd p and q "
               "of one size, and e in range)";
    }
    if (modulus_bits < kMinModulusBits) {
        return "the key's modulus n has " + std::to_string(modulus_bits) +
               " bits, fewer than the " + std::to_string(kMinModulusBits) +
               " a key must have; make a new key";
    }
    if (key.GetPrime1() == key.GetPrime2()) {
        return "the key's primes p and q are equal, so anyone can factor n = p^3; make a new key";
    }
    if (primes_too_close(key.GetPrime1(), key.GetPrime2())) {
        return "the key's primes p and q are too close (|p - q| is at most 2^(bits(p) - 100)), so "
               "n can be factored; make a new key";
    }
    return std::string();
}

// Hexadecimal text, then the DER SEQUENCE { n, e, p, q }, then the key check. Decoded bytes
// after the SEQUENCE are never read. Text in the plain form pellacor-keygen writes is decoded
// straight into the numbers (key_decode.h); any other goes through the dependency's decoders,
// which read the same numbers from the plain form. There the text goes straight from its buffer
// into the decoder, which writes into a buffer of half the text's length (room for every digit
// pair the text can hold). Neither the text nor the DER is copied in bulk, which the C library
// may do through vector registers that outlive every wipe: the hexadecimal decoder hands the sink
// one byte at a time, and the signer's decoder takes one byte at a time from the store.
LoadedKey decode_signer(const std::string& text) {
    LoadedKey key;
    try {
        KeyNumbers numbers;  // wiped when freed
        if (decode_plain_key_text(text, numbers)) {
            key.signer.emplace(numbers.n, numbers.e, numbers.p, numbers.q);
        } else {
            CryptoPP::SecByteBlock der(text.size() / 2);  // wiped when freed
            auto* const sink = new CryptoPP::ArraySink(der.data(), der.size());
            CryptoPP::HexDecoder decoder(sink);  // owns the sink
            decoder.Put(reinterpret_cast<const CryptoPP::byte*>(text.data()), text.size());
            decoder.MessageEnd();
            CryptoPP::StringStore decoded(der.data(),
                                          static_cast<std::size_t>(sink->TotalPutLength()));
            key.signer.emplace(decoded);
        }
    } catch (const CryptoPP::BERDecodeErr& malformed) {
        key.refusal = std::string(
                          "it does not hold the hexadecimal DER text of an ESIGN private "
                          "key (") +
                      malformed.what() + ")";
    } catch (const CryptoPP::Exception& refused) {
        key.refusal = refused.what();
    }
    if (key.signer) key.refusal = key_refusal(key.signer->GetKey());
    if (!key.refusal.empty()) key.signer.reset();
    return key;
}

LoadedKey load_signer() {
    const KeyFileContent file = read_key_file();
    if (!file.refusal.empty()) {
        LoadedKey key;
        key.refusal = file.refusal;
        key.missing = file.missing;
        return key;
    }
    return decode_signer(file.text);
}

}  // namespace pellacor
