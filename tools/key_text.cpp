#include "key_text.h"

#include <cryptopp/esign.h>
#include <cryptopp/hex.h>
#include <cryptopp/osrng.h>

#include <stdexcept>

#include "key_bounds.h"

namespace pellacor {

std::string generate_key_text(unsigned bits) {
    CryptoPP::AutoSeededRandomPool rng;
    CryptoPP::InvertibleESIGNFunction key;
    key.Initialize(rng, bits);
    // The dependency chooses e; a key the library would refuse is no key to write.
    if (key.GetPublicExponent() > CryptoPP::Integer::Power2(kMaxPublicExponentLog2)) {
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
