#include "key_text.h"

#include <cryptopp/esign.h>
#include <cryptopp/hex.h>
#include <cryptopp/osrng.h>

#include <stdexcept>

namespace pellacor {
namespace {

// The largest public exponent the library signs and verifies with: 2^32.
constexpr unsigned kMaxPublicExponentBits = 32;

}  // namespace

std::string generate_key_text(unsigned bits) {
    CryptoPP::AutoSeededRandomPool rng;
    CryptoPP::InvertibleESIGNFunction key;
    key.Initialize(rng, bits);
    // The dependency chooses e; a key the library would refuse is no key to write.
    if (key.GetPublicExponent() > CryptoPP::Integer::Power2(kMaxPublicExponentBits)) {
        throw std::runtime_error(
            "the dependency chose a public exponent above 2^32, which the "
            "library refuses");
    }
    std::string text;
    CryptoPP::HexEncoder hex(new CryptoPP::StringSink(text));
    key.DEREncode(hex);
    hex.MessageEnd();
    text += '\n';
    return text;
}

}  // namespace pellacor
