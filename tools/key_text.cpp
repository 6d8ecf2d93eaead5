#include "key_text.h"

#include <cryptopp/esign.h>
#include <cryptopp/hex.h>
#include <cryptopp/osrng.h>

namespace pellacor {

std::string generate_key_text(unsigned bits) {
    CryptoPP::AutoSeededRandomPool rng;
    CryptoPP::InvertibleESIGNFunction key;
    key.Initialize(rng, bits);
    std::string text;
    CryptoPP::HexEncoder hex(new CryptoPP::StringSink(text));
    key.DEREncode(hex);
    hex.MessageEnd();
    text += '\n';
    return text;
}

}  // namespace pellacor
