// One-pass JSON token scanner over a byte range that the caller owns.
#pragma once

#include <cstddef>

namespace qorl {

// Next byte to read and one past the last byte; the text needs no
// terminator, and no operation reads at or beyond `end`.
struct JsonCursor {
    const char *current;
    const char *end;
};

// Skips space, tab, line feed and carriage return only.
void json_skip_ws(JsonCursor &cursor);

// Skips whitespace, then consumes `ch` if it is the next byte.
bool json_expect(JsonCursor &cursor, char ch);

// How the engine may read a string: a key as its JSON decoder matches keys
// (U+017F and U+212A fold onto 's' and 'k'); a value as written, except
// that U+0130 reads as FOLDED_DOTTED_CAPITAL_I, which the words the engine
// lowers with Go's strings.ToLower take for 'i' (the words it compares as
// written, file names among them, do not).
enum class StringFold : unsigned char { KEY, VALUE };

// U+0130 in a folded value. Not printable, so no plain literal matches it.
constexpr char FOLDED_DOTTED_CAPITAL_I = '\x02';

// Reads one string into `buf` folded for comparison: ASCII letters in lower
// case; for a key U+017F as 's' and U+212A as 'k', for a value U+212A as
// 'k' and U+0130 as FOLDED_DOTTED_CAPITAL_I (raw or escaped); every other
// byte or escaped value outside 0x20..0x7E as 0x01, one byte per
// character, cut silently to cap - 1 bytes and zero-terminated.
bool json_read_string(JsonCursor &cursor, char *buf, std::size_t cap, StringFold fold = StringFold::KEY);

// Consumes a non-empty run of the bytes "0123456789-eE+.truefalsn".
bool json_scan_scalar(JsonCursor &cursor);

} // namespace qorl
