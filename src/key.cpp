// Loading and checking the key: the key file's text, its hexadecimal decoding, the DER SEQUENCE
// { n, e, p, q } decoded by the signer, and the check of its numbers.
#include "key.h"

#include <cryptopp/filters.h>
#include <cryptopp/hex.h>
#include <cryptopp/integer.h>
#include <cryptopp/secblock.h>

#include "key_file.h"

namespace pellacor {
namespace {

// Wipes the key text held in `text` when the load ends, by whatever path.
class WipedOnExit {
public:
    explicit WipedOnExit(std::string& text) : text_(text) {}
    ~WipedOnExit() { wipe(text_.data(), text_.size()); }
    WipedOnExit(const WipedOnExit&) = delete;
    WipedOnExit& operator=(const WipedOnExit&) = delete;

private:
    std::string& text_;
};

// Primes closer than this factor n quickly: with |p - q| small, n = p * p * q is close to a
// cube, and its integer cube root and a short search give p. FIPS 186 asks RSA primes to differ
// by more than 2^(bits(p) - 100), and the same rule serves here. Crypto++ draws p and q
// independently over [0.797, 1) * 2^bits(p), so one key in about 10^29 of its own fails the rule.
bool primes_too_close(const CryptoPP::Integer& p, const CryptoPP::Integer& q) {
    const unsigned bits = p.BitCount();
    if (bits <= 100) return false;  // the bound is 1 or less; distinct odd primes differ by 2
    return (p - q).AbsoluteValue() <= CryptoPP::Integer::Power2(bits - 100);
}

// The dependency's level-1 validation (public numbers in range, p and q odd, of one size and
// large enough, n = p * p * q), which keeps the signing loop from running forever; then p != q,
// which it does not check: with p = q the modulus is p cubed, and its integer cube root gives the
// private key to anyone; then p and q not too close. Levels up to 1 draw no randomness, hence the
// null generator.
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
    if (primes_too_close(key.GetPrime1(), key.GetPrime2())) {
        throw key_failure(operation,
                          "the key's primes p and q are too close (|p - q| is at most "
                          "2^(bits(p) - 100)), so n can be factored; make a new key");
    }
}

}  // namespace

KeyFailure key_failure(const char* operation, const std::string& cause) {
    return KeyFailure(std::string("cannot ") + operation + " with key file \"" + kKeyFileName +
                      "\" in " + working_directory() + ": " + cause);
}

// Hexadecimal text, then the DER SEQUENCE { n, e, p, q }, then the key check. Decoded bytes
// after the SEQUENCE are never read.
//
// The text goes straight from its buffer into the decoder, which writes into a buffer of half
// the text's length (room for every digit pair the text can hold). Measured with callgrind on a
// 2046-bit key, a verify takes 460 thousand instructions so, 18 thousand (3.8 %) fewer than with
// a StringSource pumping the text through the same decoder into a StringSink.
Scheme::Signer load_signer(const char* operation) {
    std::string text;
    const WipedOnExit wipe_text(text);
    try {
        text = read_key_file();
        CryptoPP::SecByteBlock der(text.size() / 2);  // wiped when freed
        auto* const sink = new CryptoPP::ArraySink(der.data(), der.size());
        CryptoPP::HexDecoder decoder(sink);  // owns the sink
        decoder.Put(reinterpret_cast<const CryptoPP::byte*>(text.data()), text.size());
        decoder.MessageEnd();
        CryptoPP::StringStore decoded(der.data(), static_cast<std::size_t>(sink->TotalPutLength()));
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

}  // namespace pellacor
