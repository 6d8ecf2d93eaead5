// The key: loading it from the key file and the check that it may be used.
//
// Every call loads the key afresh from "esig2046.dat" in the working directory; nothing is kept
// between calls. Every buffer that held the key's text or its decoded bytes is wiped before it is
// freed, on every path. Safe from any number of threads.
#pragma once

#include <cryptopp/esign.h>
#include <cryptopp/sha.h>

#include <optional>
#include <string>

namespace pellacor {

using Scheme = CryptoPP::ESIGN<CryptoPP::SHA1>;

// The signer of the key file's key, or why there is none.
struct LoadedKey {
    std::optional<Scheme::Signer> signer;  // set when the key may be used
    // Empty when the key may be used; else why not ("No such file or directory", "the key's
    // primes p and q are equal, ..."), never any key material.
    std::string refusal;
    bool missing = false;  // there is no key file (ENOENT)
};

// Reads the key file, decodes its key and checks it. A file that cannot be read, holds no key or
// holds a key that must not be used is not an exception: the refusal says why. Throws only
// std::bad_alloc.
LoadedKey load_signer();

// Decodes key-file text (hexadecimal text of the DER SEQUENCE { n, e, p, q }) and checks the key,
// as load_signer() does with the key file's text. Throws only std::bad_alloc.
LoadedKey decode_signer(const std::string& text);

// The key check: why the key must not be used, or an empty string when it may. The library
// refuses to sign or verify with a key it names; pellacor-keygen asks the same of a key it reads.
std::string key_refusal(const CryptoPP::InvertibleESIGNFunction& key);

}  // namespace pellacor
