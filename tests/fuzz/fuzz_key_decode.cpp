// Differential fuzz target: the library's own decoder of plain key text (key_decode.h) against
// the dependency's HexDecoder and BER decoder. The input is key-file text; or, when its first
// byte is 0xFE, DER bytes, written as one line of upper-case hexadecimal (so the fuzzer works on
// the DER walk itself); or, after 0xFF, a key's four numbers as fuzz_key_file reads them. Whenever
// the plain decoder takes a text, the dependency must decode the same four numbers from it; and
// decode_signer, which uses the one or the other, must give the key the dependency decodes, or
// refuse where the dependency refuses, with the key check's own words for a key that decodes.
//
// Before any input, a table of encodings of one key (canonical and not) runs through both: each
// row says whether the plain decoder takes it and whether the dependency reads the key from it.
#include <cryptopp/esign.h>
#include <cryptopp/filters.h>
#include <cryptopp/hex.h>
#include <cryptopp/osrng.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include "fuzz_entry_points.h"
#include "fuzz_key_text.h"
#include "key.h"
#include "key_decode.h"

using pellacor::testing::finding;

namespace {

// The key as the dependency alone decodes the text, or nothing where it refuses.
std::optional<CryptoPP::InvertibleESIGNFunction> dependency_key(const std::string& text) {
    try {
        std::string der;
        CryptoPP::StringSource(text, true, new CryptoPP::HexDecoder(new CryptoPP::StringSink(der)));
        CryptoPP::StringStore decoded(der);
        CryptoPP::InvertibleESIGNFunction key;
        key.BERDecode(decoded);
        return key;
    } catch (const CryptoPP::Exception&) {
        return std::nullopt;
    }
}

bool same_numbers(const CryptoPP::InvertibleESIGNFunction& key, const pellacor::KeyNumbers& n) {
    return key.GetModulus() == n.n && key.GetPublicExponent() == n.e && key.GetPrime1() == n.p &&
           key.GetPrime2() == n.q;
}

// Checks both properties for `text`; returns whether the plain decoder took it and whether the
// dependency decoded a key, for the table.
std::pair<bool, bool> check(const std::string& text, const std::string& what) {
    pellacor::KeyNumbers numbers;
    const bool plain = pellacor::decode_plain_key_text(text, numbers);
    const auto expected = dependency_key(text);
    if (plain && !expected) finding(what + ": the plain decoder took text the dependency refuses");
    if (plain && !same_numbers(*expected, numbers)) {
        finding(what + ": the plain decoder read other numbers than the dependency");
    }
    const pellacor::LoadedKey loaded = pellacor::decode_signer(text);
    if (!expected) {
        if (loaded.signer || loaded.refusal.empty()) {
            finding(what + ": decode_signer took a key the dependency cannot decode");
        }
    } else {
        const std::string refusal = pellacor::key_refusal(*expected);
        if (loaded.refusal != refusal) {
            finding(what + ": decode_signer says \"" + loaded.refusal +
                    "\" where the key check "
                    "says \"" +
                    refusal + "\"");
        }
        if (loaded.signer) {
            const CryptoPP::InvertibleESIGNFunction& key = loaded.signer->GetKey();
            pellacor::KeyNumbers read{key.GetModulus(), key.GetPublicExponent(), key.GetPrime1(),
                                      key.GetPrime2()};
            if (!same_numbers(*expected, read)) finding(what + ": the signer holds other numbers");
        }
    }
    return {plain, expected.has_value()};
}

std::string hex_of(const std::string& bytes, bool upper = true) {
    const char* digits = upper ? "0123456789ABCDEF" : "0123456789abcdef";
    std::string hex;
    for (unsigned char c : bytes) {
        hex += digits[c >> 4];
        hex += digits[c & 15];
    }
    return hex;
}

// A DER length: `form` 0 the shortest; else that many length bytes after 0x80 | form.
std::string length_of(std::size_t length, int form = 0) {
    if (form == 0) form = length < 0x80 ? -1 : length < 0x100 ? 1 : 2;
    if (form < 0) return std::string(1, static_cast<char>(length));
    std::string out(1, static_cast<char>(0x80 | form));
    for (int i = form - 1; i >= 0; --i) out += static_cast<char>(length >> (8 * i));
    return out;
}

// INTEGER of a non-negative number, shortest unless `zeros` extra leading zero bytes are asked.
std::string integer_of(const CryptoPP::Integer& value, int zeros = 0, int form = 0) {
    std::string magnitude(value.MinEncodedSize(CryptoPP::Integer::SIGNED), '\0');
    value.Encode(reinterpret_cast<CryptoPP::byte*>(magnitude.data()), magnitude.size(),
                 CryptoPP::Integer::SIGNED);
    magnitude.insert(0, static_cast<std::size_t>(zeros), '\0');
    return "\x02" + length_of(magnitude.size(), form) + magnitude;
}

std::string sequence_of(const std::string& body, int form = 0) {
    return "\x30" + length_of(body.size(), form) + body;
}

std::string wrapped(const std::string& text, std::size_t width, const std::string& end) {
    std::string out;
    for (std::size_t i = 0; i < text.size(); i += width) out += text.substr(i, width) + end;
    return out;
}

struct Row {
    const char* name;
    std::string text;
    bool plain;    // the plain decoder takes it
    bool decodes;  // the dependency decodes a key from it
};

void check_table() {
    CryptoPP::AutoSeededRandomPool random;
    CryptoPP::InvertibleESIGNFunction key;
    key.Initialize(random, 1023);
    const CryptoPP::Integer &n = key.GetModulus(), &e = key.GetPublicExponent(),
                            &p = key.GetPrime1(), &q = key.GetPrime2();
    const std::string body = integer_of(n) + integer_of(e) + integer_of(p) + integer_of(q);
    const std::string der = sequence_of(body);
    const std::string hex = hex_of(der);
    std::string mixed = hex_of(der, false);
    for (std::size_t i = 0; i < mixed.size(); i += 2) mixed[i] = hex[i];
    std::string negative_e = body;  // e's one byte with its top bit set: -128 + e
    negative_e[integer_of(n).size() + 2] = static_cast<char>(0x80 | e.ConvertToLong());

    const std::vector<Row> rows = {
        {"one line and LF, upper case", hex + "\n", true, true},
        {"one line, no line ending", hex, true, true},
        {"one line and CR LF", hex + "\r\n", true, true},
        {"lower case", hex_of(der, false) + "\n", true, true},
        {"mixed case", mixed + "\n", true, true},
        {"hexadecimal bytes after the SEQUENCE", hex + "0A0B0C\n", true, true},
        {"a SEQUENCE within one more byte", hex_of(der + std::string(1, '\0')) + "\n", true, true},
        {"a zero public exponent",
         hex_of(sequence_of(integer_of(n) + integer_of(0) + integer_of(p) + integer_of(q))) + "\n",
         true, true},
        {"wrapped at 64 digits, LF", wrapped(hex, 64, "\n"), false, true},
        {"wrapped at 76 digits, CR LF", wrapped(hex, 76, "\r\n"), false, true},
        {"spaced pairs", wrapped(hex, 2, " "), false, true},
        {"a tab before the line ending", hex + "\t\n", false, true},
        {"two line endings", hex + "\n\n", false, true},
        {"text after the line ending", hex + "\n# made by hand\n", false, true},
        {"a lone digit at the end", hex + "7\n", false, true},
        {"a lone digit before the line ending", hex + "F", false, true},
        {"a NUL character inside", hex.substr(0, 10) + std::string(1, '\0') + hex.substr(10), false,
         true},
        {"the SEQUENCE's length in three bytes", hex_of(sequence_of(body, 3)) + "\n", false, true},
        {"the SEQUENCE's length in two bytes, the first zero", hex_of(sequence_of(body, 2)) + "\n",
         false, true},
        {"an indefinite-length SEQUENCE", hex_of("\x30\x80" + body + std::string(2, '\0')) + "\n",
         false, true},
        {"e's length in long form",
         hex_of(sequence_of(integer_of(n) + integer_of(e, 0, 1) + integer_of(p) + integer_of(q))) +
             "\n",
         false, true},
        {"n's length in three bytes",
         hex_of(sequence_of(integer_of(n, 0, 3) + integer_of(e) + integer_of(p) + integer_of(q))) +
             "\n",
         false, true},
        {"a leading zero on e",
         hex_of(sequence_of(integer_of(n) + integer_of(e, 1) + integer_of(p) + integer_of(q))) +
             "\n",
         false, true},
        {"two leading zeros on p",
         hex_of(sequence_of(integer_of(n) + integer_of(e) + integer_of(p, 2) + integer_of(q))) +
             "\n",
         false, true},
        {"a negative public exponent", hex_of(sequence_of(negative_e)) + "\n", false, true},
        {"five INTEGERs", hex_of(sequence_of(body + integer_of(e))) + "\n", false, false},
        {"three INTEGERs",
         hex_of(sequence_of(integer_of(n) + integer_of(e) + integer_of(p))) + "\n", false, false},
        {"the SEQUENCE cut short", hex.substr(0, hex.size() - 20) + "\n", false, false},
        {"a zero byte inside the SEQUENCE after q",
         hex_of(sequence_of(body + std::string(1, '\0'))) + "\n", false, false},
        {"a SEQUENCE's length past the end of the text",
         hex_of("\x30" + length_of(body.size() + 1) + body) + "\n", false, false},
        {"a SET instead of a SEQUENCE", "31" + hex.substr(2) + "\n", false, false},
        {"an indefinite-length INTEGER",
         hex_of(sequence_of(std::string("\x02\x80", 2) + integer_of(e).substr(2) +
                            std::string(2, '\0') + integer_of(p) + integer_of(q))) +
             "\n",
         false, false},
        {"an empty INTEGER for e",
         hex_of(sequence_of(integer_of(n) + std::string("\x02\x00", 2) + integer_of(p) +
                            integer_of(q))) +
             "\n",
         false, true},
        {"empty text", "", false, false},
        {"a line ending alone", "\n", false, false},
        {"not hexadecimal", "this is not a key\n", false, false},
    };
    for (const Row& row : rows) {
        const auto [plain, decodes] = check(row.text, row.name);
        if (plain != row.plain) {
            finding(std::string(row.name) + ": the plain decoder " + (plain ? "took" : "left") +
                    " it");
        }
        if (decodes != row.decodes) {
            finding(std::string(row.name) + ": the dependency " +
                    (decodes ? "decodes" : "does not decode") + " a key from it");
        }
    }
    std::fprintf(stderr, "key_decode: %zu encodings agree\n", rows.size());
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    check_table();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string text;
    if (size > 0 && data[0] == 0xfe) {
        text = hex_of(std::string(reinterpret_cast<const char*>(data) + 1, size - 1)) + "\n";
    } else if (size > 0 && data[0] == 0xff) {
        text = pellacor::testing::key_file_from_numbers(data + 1, size - 1) + "\n";
    } else {
        text.assign(reinterpret_cast<const char*>(data), size);
    }
    check(text, "this input");
    return 0;
}
