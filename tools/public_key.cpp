#include "public_key.h"

#include <cryptopp/esign.h>
#include <cryptopp/hex.h>

#include "key.h"
#include "key_file.h"

namespace pellacor {

std::string public_key_text(const char* path, std::string& refusal) {
    const KeyFileContent file = read_key_file(path);
    if (!file.refusal.empty()) {
        refusal = file.refusal;
        return {};
    }
    const LoadedKey key = decode_signer(file.text);
    if (!key.signer) {
        refusal = key.refusal;
        return {};
    }
    const CryptoPP::ESIGNFunction& public_part = key.signer->GetKey();
    std::string text;
    CryptoPP::HexEncoder hex(new CryptoPP::StringSink(text));
    // The public part's own encoding, not the private key's that the same object also has.
    public_part.ESIGNFunction::DEREncode(hex);
    hex.MessageEnd();
    text += '\n';
    return text;
}

}  // namespace pellacor
