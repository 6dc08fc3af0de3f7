#include "policy.h"

#include <cstring>

#include "json_scanner_impl.h"
#include "root_policy.h"

namespace qorl {
namespace {

constexpr std::size_t STRING_CAP = 96;

constexpr const char *FORBIDDEN_KEYS[] = {
    "certificatefile", "keyfile", "masterkeylog", "qlog",    "keylog",
    "file",            "lua",     "luafile",      "script",  "scriptpath",
    "geodata",         "geodataupdate",           "usesystemhosts",
    "xdrivesettings",
};

// Prefix test that stops at the text's terminator.
bool starts_with(const char *text, const char *prefix, std::size_t length) {
    for (std::size_t i = 0; i < length; ++i)
        if (text[i] != prefix[i]) return false;
    return true;
}

template <std::size_t N>
bool starts_with(const char *text, const char (&prefix)[N]) {
    return starts_with(text, prefix, N - 1);
}

} // namespace

bool is_forbidden_value(const char *folded_value) {
    const char *rest = folded_value;
    while (*rest == ' ' || *rest == '!') ++rest;

    if (rest[0] == 'g') {
        if (starts_with(rest, "geoip:")) rest += 6;
        else if (starts_with(rest, "geosite:")) rest += 8;
    }

    // Every literal below begins with one of these: most strings stop here.
    if (*rest != 'e' && *rest != 'u' && *rest != 'x') return false;

    const char *data_file = nullptr;
    if (starts_with(rest, "ext:")) data_file = rest + 4;
    else if (starts_with(rest, "ext-ip:")) data_file = rest + 7;
    else if (starts_with(rest, "ext-domain:")) data_file = rest + 11;
    else if (starts_with(rest, "ext-site:")) data_file = rest + 9;
    if (data_file != nullptr)
        return !starts_with(data_file, "geoip.dat:") && !starts_with(data_file, "geosite.dat:");

    if (starts_with(rest, "env:") || starts_with(rest, "unix:")) return true;
    return std::strcmp(rest, "xdrive") == 0;
}

bool is_forbidden_key(const char *folded_key) {
    for (const char *key : FORBIDDEN_KEYS)
        if (key[0] == folded_key[0] && std::strcmp(key, folded_key) == 0) return true;
    return is_forbidden_value(folded_key);
}

namespace {

// A string value, judged by its folded beginning.
QORL_SCAN_INLINE bool validate_string_value(JsonCursor &cursor) {
    char value[STRING_CAP];
    return scan::read_string(cursor, value, sizeof value) && !is_forbidden_value(value);
}

} // namespace

bool validate_value(JsonCursor &cursor, unsigned depth) {
    if (depth > MAX_JSON_DEPTH) return false;
    scan::skip_ws(cursor);
    if (cursor.current == cursor.end) return false;

    switch (*cursor.current) {
    case '"':
        return validate_string_value(cursor);
    case '{':
        return validate_object(cursor, depth);
    case '[':
        ++cursor.current;
        if (scan::expect(cursor, ']')) return true;
        for (;;) {
            // Rule lists are long arrays of strings: those elements are
            // screened here rather than through a call one level deeper.
            scan::skip_ws(cursor);
            const bool string_element = depth < MAX_JSON_DEPTH && cursor.current != cursor.end &&
                                        *cursor.current == '"';
            if (!(string_element ? validate_string_value(cursor) : validate_value(cursor, depth + 1)))
                return false;
            if (!scan::expect(cursor, ',')) return scan::expect(cursor, ']');
        }
    default:
        return scan::scan_scalar(cursor);
    }
}

bool validate_object(JsonCursor &cursor, unsigned depth) {
    if (depth == 0) return validate_root_object(cursor);

    if (!scan::expect(cursor, '{')) return false;
    if (scan::expect(cursor, '}')) return true;
    for (;;) {
        char key[STRING_CAP];
        if (!scan::read_string(cursor, key, sizeof key)) return false;
        if (!scan::expect(cursor, ':')) return false;
        if (is_forbidden_key(key)) return false;
        if (!validate_value(cursor, depth + 1)) return false;
        if (!scan::expect(cursor, ',')) return scan::expect(cursor, '}');
    }
}

} // namespace qorl
