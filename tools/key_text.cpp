#include "key_text.h"

#include <cryptopp/esign.h>
#include <cryptopp/hex.h>
#include <cryptopp/osrng.h>

#include <stdexcept>

#include "key.h"

namespace pellacor {

std::string generate_key_text(unsigned bits) {
    CryptoPP::AutoSeededRandomPool rng;
    CryptoPP::InvertibleESIGNFunction key;
    key.Initialize(rng, bits);
    // The dependency chooses e; a key the library would refuse is no key to write.
    const std::string refusal = key_refusal(key);
    if (!refusal.empty()) throw std::runtime_error(refusal);
    std::string text;
    CryptoPP::HexEncoder hex(new CryptoPP::StringSink(text));
    key.DEREncode(hex);
    hex.MessageEnd();
    text += '\n';
    return text;
}

}  // namespace pellacor
