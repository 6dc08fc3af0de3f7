#include "json_scanner.h"

#include "json_scanner_impl.h"

namespace qorl {
namespace scan {

// Reads on from `p`, inside a string whose first `n` characters are already
// in `out`, to just past the closing quote.
bool read_string_body(JsonCursor &cursor, const Byte *p, Byte *out, std::size_t n, std::size_t cap) {
    const Byte *end = bytes(cursor.end);
    const std::size_t keep = cap == 0 ? 0 : cap - 1;

    // The first cap - 1 characters are folded into the buffer.
    while (n < keep) {
        fold_plain_chunks(p, end, out, n, keep);
        if (n >= keep) break;
        if (p == end) return refuse_at(cursor, p);
        const Byte b = *p++;
        switch (TABLES.string_byte[b]) {
        case STRING_PLAIN:
            out[n++] = TABLES.fold[b];
            break;
        case STRING_QUOTE:
            out[n] = 0;
            cursor.current = chars(p);
            return true;
        case STRING_CONTROL:
            return refuse_at(cursor, p);
        case STRING_BACKSLASH: {
            unsigned value = 0;
            if (!read_escape(p, end, value)) return refuse_at(cursor, p);
            out[n++] = fold_value(value);
            break;
        }
        case STRING_LEAD_C5:
            if (p != end && p[0] == 0xBF) {
                p += 1;
                out[n++] = 's';
            } else {
                out[n++] = 0x01;
            }
            break;
        case STRING_LEAD_E2:
            if (end - p >= 2 && p[0] == 0x84 && p[1] == 0xAA) {
                p += 2;
                out[n++] = 'k';
            } else {
                out[n++] = 0x01;
            }
            break;
        default:
            out[n++] = 0x01;
            break;
        }
    }

    // The rest is dropped but must still be a well-formed string body.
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
    if (cap != 0) out[n] = 0;
    cursor.current = chars(p);
    return true;
}


} // namespace scan

void json_skip_ws(JsonCursor &cursor) { scan::skip_ws(cursor); }

bool json_expect(JsonCursor &cursor, char ch) { return scan::expect(cursor, ch); }

bool json_read_string(JsonCursor &cursor, char *buf, std::size_t cap) {
    return scan::read_string(cursor, buf, cap);
}

bool json_scan_scalar(JsonCursor &cursor) { return scan::scan_scalar(cursor); }

} // namespace qorl
