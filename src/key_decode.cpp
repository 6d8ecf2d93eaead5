// The plain key text's walk: its digits checked, then the DER SEQUENCE read pair by pair from the
// text, each INTEGER's bytes put straight into its number.
#include "key_decode.h"

#include <cstddef>

namespace pellacor {
namespace {

// The value of a hexadecimal digit of either case, or -1 for any other character. Arithmetic,
// not a table, so that no load address depends on the key's digits.
int digit_value(unsigned char c) noexcept {
    const unsigned decimal = static_cast<unsigned>(c) - '0';
    const unsigned letter = (static_cast<unsigned>(c) | 0x20u) - 'a';
    if (decimal < 10) return static_cast<int>(decimal);
    if (letter < 6) return static_cast<int>(letter) + 10;
    return -1;
}

// The decoded bytes of the text's digits, read in order. Every digit has been checked before.
class DigitPairs {
public:
    DigitPairs(const std::string& text, std::size_t pairs) : text_(text), pairs_(pairs) {}

    std::size_t left() const noexcept { return pairs_ - at_; }
    std::size_t at() const noexcept { return at_; }

    // The next byte; there must be one left.
    unsigned next() noexcept {
        const auto high = static_cast<unsigned char>(text_[2 * at_]);
        const auto low = static_cast<unsigned char>(text_[2 * at_ + 1]);
        ++at_;
        return static_cast<unsigned>(digit_value(high) << 4 | digit_value(low));
    }

    // The next byte without taking it; there must be one left.
    unsigned peek() noexcept {
        const unsigned byte = next();
        --at_;
        return byte;
    }

private:
    const std::string& text_;
    std::size_t pairs_;
    std::size_t at_ = 0;
};

// The number of digits when the text is digits and at most one line ending after them, else 0.
std::size_t plain_digits(const std::string& text) noexcept {
    std::size_t digits = text.size();
    if (digits > 0 && text[digits - 1] == '\n') --digits;
    if (digits > 0 && text[digits - 1] == '\r') --digits;
    for (std::size_t i = 0; i < digits; ++i) {
        if (digit_value(static_cast<unsigned char>(text[i])) < 0) return 0;
    }
    return digits;
}

// A DER length in its shortest form, at most two bytes long, and no longer than what is left;
// false for any other.
bool take_length(DigitPairs& bytes, std::size_t& length) noexcept {
    if (bytes.left() == 0) return false;
    const unsigned first = bytes.next();
    if (first < 0x80) {
        length = first;
    } else if (first == 0x81 && bytes.left() >= 1) {
        length = bytes.next();
        if (length < 0x80) return false;
    } else if (first == 0x82 && bytes.left() >= 2) {
        length = bytes.next() << 8;
        length |= bytes.next();
        if (length < 0x100) return false;
    } else {
        return false;  // indefinite, longer, or cut short
    }
    return length <= bytes.left();
}

// A DER INTEGER, non-negative and in its shortest form, ending no later than `end`.
bool take_integer(DigitPairs& bytes, std::size_t end, CryptoPP::Integer& value) {
    std::size_t length = 0;
    if (bytes.left() == 0 || bytes.next() != 0x02 || !take_length(bytes, length)) return false;
    if (length == 0 || bytes.at() + length > end) return false;
    const unsigned first = bytes.peek();
    if (first >= 0x80) return false;  // negative
    if (first == 0 && length > 1) {
        bytes.next();
        --length;
        if (bytes.peek() < 0x80) return false;  // a zero that is not needed
    }
    value = CryptoPP::Integer::Zero();
    // The most significant byte first: the number's storage is allocated once, at its full size.
    for (std::size_t i = length; i-- > 0;)
        value.SetByte(i, static_cast<CryptoPP::byte>(bytes.next()));
    return true;
}

}  // namespace

bool decode_plain_key_text(const std::string& text, KeyNumbers& numbers) {
    const std::size_t digits = plain_digits(text);
    if (digits == 0 || digits % 2 != 0) return false;
    DigitPairs bytes(text, digits / 2);
    std::size_t length = 0;
    if (bytes.next() != 0x30 || !take_length(bytes, length)) return false;
    const std::size_t end = bytes.at() + length;
    return take_integer(bytes, end, numbers.n) && take_integer(bytes, end, numbers.e) &&
           take_integer(bytes, end, numbers.p) && take_integer(bytes, end, numbers.q) &&
           bytes.at() == end;
}

CryptoPP::Integer integer_of_bytes(const unsigned char* bytes, std::size_t size) {
    std::size_t skip = 0;
    while (skip < size && bytes[skip] == 0) ++skip;
    CryptoPP::Integer value;
    for (std::size_t i = skip; i < size; ++i) {
        value.SetByte(size - 1 - i, static_cast<CryptoPP::byte>(bytes[i]));
    }
    return value;
}

}  // namespace pellacor
