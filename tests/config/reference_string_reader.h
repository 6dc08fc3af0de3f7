// A plain byte-at-a-time reading of one JSON string with the allow-list's
// folding, kept apart from the scanner so that the tests and the fuzzer can
// hold the chunked scanner against it.
#pragma once

#include <cstddef>
#include <string>

namespace qorl_test {

struct ReferenceRead {
    bool ok = false;
    std::string folded;        // without the terminator
    std::size_t consumed = 0;  // bytes up to and including the closing quote
};

inline int reference_hex_digit(unsigned char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// value: folded as a value, where U+0130 reads as its own mark and U+017F
// as any other character.
inline char reference_fold(unsigned v, bool value) {
    if (v == 0x017F && !value) return 's';
    if (v == 0x212A) return 'k';
    if (v == 0x0130 && value) return '\x02';
    if (v >= 'A' && v <= 'Z') v += 0x20;
    return v >= 0x20 && v <= 0x7E ? static_cast<char>(v) : '\x01';
}

inline ReferenceRead reference_read_string(const unsigned char *text, std::size_t length,
                                           std::size_t cap, bool value = false) {
    ReferenceRead result;
    std::size_t i = 0;
    while (i < length && (text[i] == ' ' || text[i] == '\t' || text[i] == '\n' || text[i] == '\r'))
        ++i;
    if (i == length || text[i] != '"') return result;
    ++i;
    for (;;) {
        if (i == length) return result;
        const unsigned char b = text[i++];
        unsigned v = b;
        if (b == '"') break;
        if (b < 0x20) return result;
        if (b == '\\') {
            if (i == length) return result;
            const unsigned char e = text[i++];
            if (e == 'u') {
                if (length - i < 4) return result;
                v = 0;
                for (int k = 0; k < 4; ++k) {
                    const int d = reference_hex_digit(text[i++]);
                    if (d < 0) return result;
                    v = v * 16 + static_cast<unsigned>(d);
                }
            } else if (e == 'b' || e == 'f' || e == 'n' || e == 'r' || e == 't') {
                v = 0;
            } else if (e == '\\' || e == '/' || e == '"') {
                v = e;
            } else {
                return result;
            }
        } else if (value && b == 0xC4 && i < length && text[i] == 0xB0) {
            v = 0x0130;
            i += 1;
        } else if (!value && b == 0xC5 && i < length && text[i] == 0xBF) {
            v = 0x017F;
            i += 1;
        } else if (b == 0xE2 && length - i >= 2 && text[i] == 0x84 && text[i + 1] == 0xAA) {
            v = 0x212A;
            i += 2;
        }
        if (result.folded.size() + 1 < cap) result.folded.push_back(reference_fold(v, value));
    }
    result.ok = true;
    result.consumed = i;
    return result;
}

} // namespace qorl_test
