// Key-file text made from a fuzzer's bytes: the four numbers of a key, n, e, p and q, written as a
// well-formed key file (upper-case hexadecimal DER on one line), so that a fuzzer reaches keys
// whose numbers are odd rather than text that does not decode.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>

namespace pellacor::testing {

// DER hex of SEQUENCE { INTEGER... } from `data`: three length bytes, then the big-endian
// magnitudes of n, e, p and q one after another (the last takes the rest).
inline std::string key_file_from_numbers(const std::uint8_t* data, std::size_t size) {
    std::string body;
    auto put_length = [](std::string& out, std::size_t length) {
        if (length < 0x80) {
            out += static_cast<char>(length);
        } else {
            out += static_cast<char>(0x82);
            out += static_cast<char>(length >> 8);
            out += static_cast<char>(length & 0xff);
        }
    };
    std::size_t offset = 3;
    for (int i = 0; i < 4; ++i) {
        std::size_t length = i < 3 ? (size > std::size_t(i) ? data[i] : 0) : size;
        length = offset >= size ? 0 : std::min(length, size - offset);
        std::string magnitude(1, '\0');  // a leading zero keeps the INTEGER non-negative
        magnitude.append(reinterpret_cast<const char*>(data) + offset, length);
        offset += length;
        body += '\x02';
        put_length(body, magnitude.size());
        body += magnitude;
    }
    std::string der = "\x30";
    put_length(der, body.size());
    der += body;
    static const char digits[] = "0123456789ABCDEF";
    std::string hex;
    for (unsigned char c : der) {
        hex += digits[c >> 4];
        hex += digits[c & 15];
    }
    return hex;
}

}  // namespace pellacor::testing
