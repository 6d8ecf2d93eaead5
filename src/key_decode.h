// The key file's text in the form pellacor-keygen writes it, decoded at the cost of its bytes.
//
// The plain form is one run of hexadecimal digits (either case, an even number of them) and at
// most one line ending ("\n" or "\r\n") after it, holding the DER SEQUENCE { n, e, p, q } of four
// non-negative INTEGERs, each length and each INTEGER in its shortest form; decoded bytes after
// the SEQUENCE are ignored. Text in that form decodes here straight into the four numbers, as the
// dependency's HexDecoder and BER decoder would decode it; text in any other form (wrapped lines,
// spaces, an odd digit, long or indefinite lengths, leading zeros, negative numbers, a broken
// SEQUENCE...) is left to them, so the files accepted and the numbers read do not depend on which
// decoder read them. No check of the numbers is made here (key.h does that).
//
// The text is read one byte at a time and no decoded byte is stored outside the numbers
// themselves, whose storage is wiped when they are destroyed. Safe from any number of threads.
#pragma once

#include <cryptopp/integer.h>

#include <string>

namespace pellacor {

// A private key's numbers.
struct KeyNumbers {
    CryptoPP::Integer n;  // modulus
    CryptoPP::Integer e;  // public exponent
    CryptoPP::Integer p;  // first prime
    CryptoPP::Integer q;  // second prime
};

// True, with `numbers` set, when `text` is in the plain form above; false, with `numbers` in no
// particular state, when the dependency's decoders must read it. Throws only std::bad_alloc.
bool decode_plain_key_text(const std::string& text, KeyNumbers& numbers);

// The unsigned big-endian number of `size` bytes at `bytes`, one byte at a time (the dependency's
// own decoder from bytes goes through a byte stream). Throws only std::bad_alloc.
CryptoPP::Integer integer_of_bytes(const unsigned char* bytes, std::size_t size);

}  // namespace pellacor
