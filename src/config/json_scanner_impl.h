// Internal to the allow-list: the scanner's primitives as inline functions,
// so that the validators' loops compile them in place. json_scanner.cpp
// gives them their public names.
#pragma once

#include "json_scanner.h"

#include <bit>
#include <cstdint>
#include <cstring>

// QORL_SCANNER_PORTABLE forces the portable chunks, so that tests can run
// them on a machine that has SSE2.
#if !defined(QORL_SCANNER_PORTABLE) && \
    (defined(__SSE2__) || defined(_M_X64) || (defined(_M_IX86_FP) && _M_IX86_FP >= 2))
#include <emmintrin.h>
#define QORL_SCANNER_SSE2 1
#else
#define QORL_SCANNER_SSE2 0
#endif

// The hot primitives are compiled into each validator's loop.
#if defined(__GNUC__) || defined(__clang__)
#define QORL_SCAN_INLINE inline __attribute__((always_inline))
#elif defined(_MSC_VER)
#define QORL_SCAN_INLINE __forceinline
#else
#define QORL_SCAN_INLINE inline
#endif

namespace qorl {
namespace scan {

using Byte = unsigned char;

// What a byte between a string's quotes asks of the folding loop.
enum StringByte : Byte {
    STRING_PLAIN,     // 0x20..0x7E except quote and backslash
    STRING_QUOTE,
    STRING_BACKSLASH,
    STRING_CONTROL,   // below 0x20: refused when raw
    STRING_OTHER,     // 0x7F and above: folds to 0x01
    STRING_LEAD_C4,   // may open C4 B0, U+0130 (values)
    STRING_LEAD_C5,   // may open C5 BF, U+017F (keys)
    STRING_LEAD_E2,   // may open E2 84 AA, U+212A
};

struct ByteTables {
    Byte fold[256];
    Byte string_byte[256];
    bool whitespace[256];
    bool scalar[256];
    signed char hex[256];
};

constexpr ByteTables make_byte_tables() {
    ByteTables t{};
    for (int b = 0; b < 256; ++b) {
        Byte folded = 0x01;
        if (b >= 0x20 && b <= 0x7E) folded = Byte(b >= 'A' && b <= 'Z' ? b + 0x20 : b);
        t.fold[b] = folded;

        Byte kind = STRING_PLAIN;
        if (b == '"') kind = STRING_QUOTE;
        else if (b == '\\') kind = STRING_BACKSLASH;
        else if (b < 0x20) kind = STRING_CONTROL;
        else if (b == 0xC4) kind = STRING_LEAD_C4;
        else if (b == 0xC5) kind = STRING_LEAD_C5;
        else if (b == 0xE2) kind = STRING_LEAD_E2;
        else if (b >= 0x7F) kind = STRING_OTHER;
        t.string_byte[b] = kind;

        t.whitespace[b] = b == ' ' || b == '\t' || b == '\n' || b == '\r';

        signed char digit = -1;
        if (b >= '0' && b <= '9') digit = static_cast<signed char>(b - '0');
        if (b >= 'a' && b <= 'f') digit = static_cast<signed char>(b - 'a' + 10);
        if (b >= 'A' && b <= 'F') digit = static_cast<signed char>(b - 'A' + 10);
        t.hex[b] = digit;
    }
    for (const char *c = "0123456789-eE+.truefalsn"; *c != '\0'; ++c)
        t.scalar[static_cast<Byte>(*c)] = true;
    return t;
}

inline constexpr ByteTables TABLES = make_byte_tables();

// The characters outside ASCII that Go folds onto ASCII letters: the first
// two in its case-insensitive key match (and unicode.ToLower takes the
// Kelvin sign to 'k'), the third only in unicode.ToLower, and so in
// strings.ToLower, which the engine applies to some values. No other code
// point lowers into ASCII. U+017F stays itself under strings.ToLower, so
// in a value it is a character like any other.
constexpr unsigned LATIN_SMALL_LONG_S = 0x017F;
constexpr unsigned KELVIN_SIGN = 0x212A;
constexpr unsigned CAPITAL_I_WITH_DOT = 0x0130;

inline Byte fold_value(unsigned value, StringFold fold) {
    if (value < 0x100) return TABLES.fold[value];
    if (value == LATIN_SMALL_LONG_S && fold == StringFold::KEY) return 's';
    if (value == KELVIN_SIGN) return 'k';
    if (value == CAPITAL_I_WITH_DOT && fold == StringFold::VALUE) return Byte(FOLDED_DOTTED_CAPITAL_I);
    return 0x01;
}

// Chunk primitives. Each returns a mask of marked bytes whose lowest mark is
// the first such byte in text order.
#if QORL_SCANNER_SSE2

constexpr std::size_t CHUNK = 16;
using ChunkMask = unsigned;

inline __m128i load_chunk(const Byte *p) {
    return _mm_loadu_si128(reinterpret_cast<const __m128i *>(p));
}

inline std::size_t first_marked(ChunkMask mask) {
    return static_cast<std::size_t>(std::countr_zero(mask));
}

// Stores the chunk with ASCII capitals lowered; marks quote, backslash,
// bytes below 0x20 and bytes from 0x7F up, and in `commas` the commas.
inline ChunkMask fold_chunk(const Byte *p, Byte *out, ChunkMask &commas) {
    const __m128i x = load_chunk(p);
    commas = static_cast<ChunkMask>(_mm_movemask_epi8(_mm_cmpeq_epi8(x, _mm_set1_epi8(','))));
    const __m128i quote = _mm_cmpeq_epi8(x, _mm_set1_epi8('"'));
    const __m128i backslash = _mm_cmpeq_epi8(x, _mm_set1_epi8('\\'));
    // Signed compare: 0x80..0xFF are negative and so fall below 0x20 too.
    const __m128i low_or_high = _mm_cmplt_epi8(x, _mm_set1_epi8(0x20));
    const __m128i del = _mm_cmpeq_epi8(x, _mm_set1_epi8(0x7F));
    const __m128i upper = _mm_and_si128(_mm_cmpgt_epi8(x, _mm_set1_epi8('A' - 1)),
                                        _mm_cmplt_epi8(x, _mm_set1_epi8('Z' + 1)));
    _mm_storeu_si128(reinterpret_cast<__m128i *>(out),
                     _mm_or_si128(x, _mm_and_si128(upper, _mm_set1_epi8(0x20))));
    const __m128i special =
        _mm_or_si128(_mm_or_si128(quote, backslash), _mm_or_si128(low_or_high, del));
    return static_cast<ChunkMask>(_mm_movemask_epi8(special));
}

// Marks quote, backslash and bytes below 0x20.
inline ChunkMask string_stop_chunk(const Byte *p) {
    const __m128i x = load_chunk(p);
    const __m128i quote = _mm_cmpeq_epi8(x, _mm_set1_epi8('"'));
    const __m128i backslash = _mm_cmpeq_epi8(x, _mm_set1_epi8('\\'));
    const __m128i control = _mm_cmpeq_epi8(_mm_min_epu8(x, _mm_set1_epi8(0x1F)), x);
    return static_cast<ChunkMask>(
        _mm_movemask_epi8(_mm_or_si128(_mm_or_si128(quote, backslash), control)));
}

inline ChunkMask comma_chunk(const Byte *p) {
    return static_cast<ChunkMask>(_mm_movemask_epi8(_mm_cmpeq_epi8(load_chunk(p), _mm_set1_epi8(','))));
}

// Marks every byte that is not whitespace.
inline ChunkMask non_whitespace_chunk(const Byte *p) {
    const __m128i x = load_chunk(p);
    const __m128i ws = _mm_or_si128(
        _mm_or_si128(_mm_cmpeq_epi8(x, _mm_set1_epi8(' ')), _mm_cmpeq_epi8(x, _mm_set1_epi8('\t'))),
        _mm_or_si128(_mm_cmpeq_epi8(x, _mm_set1_epi8('\n')), _mm_cmpeq_epi8(x, _mm_set1_epi8('\r'))));
    return static_cast<ChunkMask>(_mm_movemask_epi8(ws)) ^ 0xFFFFu;
}

#else

// Portable form: eight bytes in a 64-bit word, one mark in each byte's top bit.
constexpr std::size_t CHUNK = 8;
using ChunkMask = std::uint64_t;

constexpr std::uint64_t ONES = 0x0101010101010101u;
constexpr std::uint64_t LOW7 = 0x7F7F7F7F7F7F7F7Fu;
constexpr std::uint64_t HIGH = 0x8080808080808080u;

inline std::uint64_t load_chunk(const Byte *p) {
    std::uint64_t word = 0;
    if constexpr (std::endian::native == std::endian::little) {
        std::memcpy(&word, p, sizeof word);
    } else {
        for (std::size_t i = 0; i < CHUNK; ++i) word |= std::uint64_t(p[i]) << (8 * i);
    }
    return word;
}

inline void store_chunk(Byte *out, std::uint64_t word) {
    if constexpr (std::endian::native == std::endian::little) {
        std::memcpy(out, &word, sizeof word);
    } else {
        for (std::size_t i = 0; i < CHUNK; ++i) out[i] = Byte(word >> (8 * i));
    }
}

inline std::size_t first_marked(ChunkMask mask) {
    return static_cast<std::size_t>(std::countr_zero(mask)) / 8;
}

// Exact per byte, with no carry between bytes.
inline std::uint64_t nonzero_bytes(std::uint64_t w) { return (((w & LOW7) + LOW7) | w) & HIGH; }
inline std::uint64_t equal_bytes(std::uint64_t w, Byte c) { return ~nonzero_bytes(w ^ (ONES * c)) & HIGH; }
inline std::uint64_t control_bytes(std::uint64_t w) { return ~nonzero_bytes(w & (ONES * 0xE0)) & HIGH; }

inline ChunkMask fold_chunk(const Byte *p, Byte *out, ChunkMask &commas) {
    const std::uint64_t w = load_chunk(p);
    commas = equal_bytes(w, ',');
    const std::uint64_t low = w & LOW7;
    const std::uint64_t from_a = low + ONES * (0x80 - 'A');
    const std::uint64_t past_z = low + ONES * (0x80 - 'Z' - 1);
    const std::uint64_t upper = from_a & ~past_z & ~w & HIGH;
    store_chunk(out, w | (upper >> 2));
    return equal_bytes(w, '"') | equal_bytes(w, '\\') | control_bytes(w) | (w & HIGH) |
           equal_bytes(w, 0x7F);
}

inline ChunkMask string_stop_chunk(const Byte *p) {
    const std::uint64_t w = load_chunk(p);
    return equal_bytes(w, '"') | equal_bytes(w, '\\') | control_bytes(w);
}

inline ChunkMask comma_chunk(const Byte *p) { return equal_bytes(load_chunk(p), ','); }

inline ChunkMask non_whitespace_chunk(const Byte *p) {
    const std::uint64_t w = load_chunk(p);
    return nonzero_bytes(w ^ (ONES * ' ')) & nonzero_bytes(w ^ (ONES * '\t')) &
           nonzero_bytes(w ^ (ONES * '\n')) & nonzero_bytes(w ^ (ONES * '\r'));
}

#endif

inline const Byte *bytes(const char *p) { return reinterpret_cast<const Byte *>(p); }
inline const char *chars(const Byte *p) { return reinterpret_cast<const char *>(p); }

// Decodes the escape after a backslash; `p` stops past the byte that ended
// it, valid or not.
inline bool read_escape(const Byte *&p, const Byte *end, unsigned &value) {
    if (p == end) return false;
    const Byte e = *p++;
    switch (e) {
    case 'u': {
        if (end - p < 4) return false;
        unsigned v = 0;
        for (int i = 0; i < 4; ++i) {
            const int digit = TABLES.hex[*p++];
            if (digit < 0) return false;
            v = v * 16 + static_cast<unsigned>(digit);
        }
        value = v;
        return true;
    }
    case 'b': case 'f': case 'n': case 'r': case 't':
        value = 0;
        return true;
    case '\\': case '/': case '"':
        value = e;
        return true;
    default:
        return false;
    }
}

// A refused string leaves the cursor where reading stopped.
inline bool refuse_at(JsonCursor &cursor, const Byte *p) {
    cursor.current = chars(p);
    return false;
}

QORL_SCAN_INLINE void skip_ws(JsonCursor &cursor) {
    const Byte *p = bytes(cursor.current);
    const Byte *end = bytes(cursor.end);
    if (p == end || !TABLES.whitespace[*p]) return;
    ++p;
    while (static_cast<std::size_t>(end - p) >= CHUNK) {
        const ChunkMask other = non_whitespace_chunk(p);
        if (other != 0) {
            cursor.current = chars(p + first_marked(other));
            return;
        }
        p += CHUNK;
    }
    while (p != end && TABLES.whitespace[*p]) ++p;
    cursor.current = chars(p);
}

QORL_SCAN_INLINE bool expect(JsonCursor &cursor, char ch) {
    skip_ws(cursor);
    if (cursor.current == cursor.end || *cursor.current != ch) return false;
    ++cursor.current;
    return true;
}

// Folds whole chunks of plain string bytes into out while they fit below
// keep, and the plain bytes before the first special one; p and n move on,
// and `commas` gathers the marks of the commas folded.
QORL_SCAN_INLINE void fold_plain_chunks(const Byte *&p, const Byte *end, Byte *out, std::size_t &n,
                                        std::size_t keep, ChunkMask &commas) {
    while (keep - n >= CHUNK && static_cast<std::size_t>(end - p) >= CHUNK) {
        ChunkMask chunk_commas = 0;
        const ChunkMask special = fold_chunk(p, out + n, chunk_commas);
        if (special != 0) {
            const std::size_t plain = first_marked(special);
            // Only the marks below the first special byte are in the string.
            commas |= chunk_commas & ((special & (ChunkMask(0) - special)) - 1);
            p += plain;
            n += plain;
            return;
        }
        commas |= chunk_commas;
        p += CHUNK;
        n += CHUNK;
    }
}

// What one character of a string body was.
enum class StringStep : Byte { CHARACTER, CLOSED, REFUSED };

// Decodes the character at `p` (a byte, an escape, or in UTF-8 one of the
// characters fold_value folds) into its folded byte; `p` moves past it, or
// past the closing quote or the byte that made the string invalid.
QORL_SCAN_INLINE StringStep fold_next_char(const Byte *&p, const Byte *end, Byte &folded, StringFold fold) {
    if (p == end) return StringStep::REFUSED;
    const Byte b = *p++;
    switch (TABLES.string_byte[b]) {
    case STRING_PLAIN:
        folded = TABLES.fold[b];
        return StringStep::CHARACTER;
    case STRING_QUOTE:
        return StringStep::CLOSED;
    case STRING_CONTROL:
        return StringStep::REFUSED;
    case STRING_BACKSLASH: {
        unsigned value = 0;
        if (!read_escape(p, end, value)) return StringStep::REFUSED;
        folded = fold_value(value, fold);
        return StringStep::CHARACTER;
    }
    case STRING_LEAD_C4:
        folded = 0x01;
        if (fold == StringFold::VALUE && p != end && p[0] == 0xB0) {
            p += 1;
            folded = Byte(FOLDED_DOTTED_CAPITAL_I);
        }
        return StringStep::CHARACTER;
    case STRING_LEAD_C5:
        folded = 0x01;
        if (fold == StringFold::KEY && p != end && p[0] == 0xBF) {
            p += 1;
            folded = 's';
        }
        return StringStep::CHARACTER;
    case STRING_LEAD_E2:
        folded = 0x01;
        if (end - p >= 2 && p[0] == 0x84 && p[1] == 0xAA) {
            p += 2;
            folded = 'k';
        }
        return StringStep::CHARACTER;
    default:
        folded = 0x01;
        return StringStep::CHARACTER;
    }
}

// How reading a string into a buffer ended. TRUNCATED: the buffer holds
// cap - 1 folded bytes, more characters follow, and the cursor stands at
// the first of them.
enum class StringHead : Byte { REFUSED, CLOSED, TRUNCATED };

StringHead read_string_head_slow(JsonCursor &cursor, const Byte *p, Byte *out, std::size_t n,
                                 std::size_t cap, bool &has_comma, StringFold fold);

// Reads on from inside a string to just past its closing quote, checking
// that the rest is well formed.
bool skip_string_rest(JsonCursor &cursor);

// Most strings are short and plain: whole chunks up to the closing quote,
// folded here; anything else goes on in read_string_head_slow. `has_comma`
// tells whether the bytes stored hold a comma; `all_plain`, when given, is
// set when the string was closed in those chunks alone, so that it holds
// printable ASCII and no escape.
QORL_SCAN_INLINE StringHead read_string_head(JsonCursor &cursor, char *buf, std::size_t cap,
                                             bool &has_comma, StringFold fold, bool *all_plain = nullptr) {
    skip_ws(cursor);
    const Byte *p = bytes(cursor.current);
    const Byte *end = bytes(cursor.end);
    if (p == end || *p != '"') return StringHead::REFUSED;
    ++p;

    Byte *out = reinterpret_cast<Byte *>(buf);
    std::size_t n = 0;
    ChunkMask commas = 0;
    fold_plain_chunks(p, end, out, n, cap == 0 ? 0 : cap - 1, commas);
    has_comma = commas != 0;
    if (p != end && *p == '"' && cap != 0) {
        out[n] = 0;
        cursor.current = chars(p + 1);
        if (all_plain) *all_plain = true;
        return StringHead::CLOSED;
    }
    if (all_plain) *all_plain = false;
    return read_string_head_slow(cursor, p, out, n, cap, has_comma, fold);
}

QORL_SCAN_INLINE bool read_string(JsonCursor &cursor, char *buf, std::size_t cap, StringFold fold) {
    bool has_comma = false;
    switch (read_string_head(cursor, buf, cap, has_comma, fold)) {
    case StringHead::CLOSED:
        return true;
    case StringHead::TRUNCATED:
        return skip_string_rest(cursor);
    default:
        return false;
    }
}

// Moves `p` to the next comma, quote, backslash or byte below 0x20 inside a
// string, or to `end`.
inline void skip_to_comma(const Byte *&p, const Byte *end) {
    while (static_cast<std::size_t>(end - p) >= CHUNK) {
        const ChunkMask stop = string_stop_chunk(p) | comma_chunk(p);
        if (stop != 0) {
            p += first_marked(stop);
            return;
        }
        p += CHUNK;
    }
    while (p != end && *p != ',' && TABLES.string_byte[*p] != STRING_QUOTE &&
           TABLES.string_byte[*p] != STRING_BACKSLASH && TABLES.string_byte[*p] != STRING_CONTROL)
        ++p;
}

QORL_SCAN_INLINE bool scan_scalar(JsonCursor &cursor) {
    const Byte *start = bytes(cursor.current);
    const Byte *end = bytes(cursor.end);
    const Byte *p = start;
    while (p != end && TABLES.scalar[*p]) ++p;
    cursor.current = chars(p);
    return p != start;
}

} // namespace scan
} // namespace qorl
