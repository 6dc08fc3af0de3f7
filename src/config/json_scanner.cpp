#include "json_scanner.h"

#include "json_scanner_impl.h"

namespace qorl {
namespace scan {

// Reads on from `p`, inside a string whose first `n` characters are already
// in `out`, folding until the buffer is full or the string closes.
StringHead read_string_head_slow(JsonCursor &cursor, const Byte *p, Byte *out, std::size_t n,
                                 std::size_t cap, bool &has_comma, StringFold fold) {
    const Byte *end = bytes(cursor.end);
    const std::size_t keep = cap == 0 ? 0 : cap - 1;
    ChunkMask commas = 0;
    while (n < keep) {
        fold_plain_chunks(p, end, out, n, keep, commas);
        if (n >= keep) break;
        Byte folded = 0;
        switch (fold_next_char(p, end, folded, fold)) {
        case StringStep::CHARACTER:
            out[n++] = folded;
            commas |= folded == ',';
            break;
        case StringStep::CLOSED:
            out[n] = 0;
            has_comma = has_comma || commas != 0;
            cursor.current = chars(p);
            return StringHead::CLOSED;
        case StringStep::REFUSED:
            refuse_at(cursor, p);
            return StringHead::REFUSED;
        }
    }
    if (cap == 0) {
        cursor.current = chars(p);
        return StringHead::TRUNCATED;
    }
    out[n] = 0;
    has_comma = has_comma || commas != 0;
    // A string of exactly cap - 1 characters still fits.
    if (p != end && *p == '"') {
        cursor.current = chars(p + 1);
        return StringHead::CLOSED;
    }
    cursor.current = chars(p);
    return StringHead::TRUNCATED;
}

bool skip_string_rest(JsonCursor &cursor) {
    const Byte *p = bytes(cursor.current);
    const Byte *end = bytes(cursor.end);
    for (;;) {
        while (static_cast<std::size_t>(end - p) >= CHUNK) {
            const ChunkMask stop = string_stop_chunk(p);
            if (stop != 0) {
                p += first_marked(stop);
                break;
            }
            p += CHUNK;
        }
        if (p == end) return refuse_at(cursor, p);
        const Byte b = *p++;
        if (b == '"') break;
        if (b < 0x20) return refuse_at(cursor, p);
        if (b == '\\') {
            unsigned value = 0;
            if (!read_escape(p, end, value)) return refuse_at(cursor, p);
        }
    }
    cursor.current = chars(p);
    return true;
}

} // namespace scan

void json_skip_ws(JsonCursor &cursor) { scan::skip_ws(cursor); }

bool json_expect(JsonCursor &cursor, char ch) { return scan::expect(cursor, ch); }

bool json_read_string(JsonCursor &cursor, char *buf, std::size_t cap, StringFold fold) {
    return scan::read_string(cursor, buf, cap, fold);
}

bool json_scan_scalar(JsonCursor &cursor) { return scan::scan_scalar(cursor); }

} // namespace qorl
