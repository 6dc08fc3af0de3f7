#include "policy.h"

#include <cstring>

#include "json_scanner_impl.h"
#include "screening_impl.h"

namespace qorl {
namespace {

using scan::Byte;

constexpr const char *FORBIDDEN_KEYS[] = {
    "certificatefile", "keyfile", "masterkeylog", "qlog",    "keylog",
    "file",            "lua",     "luafile",      "script",  "scriptpath",
    "geodata",         "geodataupdate",           "usesystemhosts",
    "xdrivesettings",
    // Each takes a socket path or serves files, and a tunnel client needs none.
    "dest",            "target",  "masquerade",   "webhook", "dssettings",
};

template <std::size_t N>
bool starts_with(const Byte *text, std::size_t length, const char (&prefix)[N]) {
    return length >= N - 1 && std::memcmp(text, prefix, N - 1) == 0;
}

} // namespace

ValueRule judge_segment(const Byte *head, std::size_t length, bool complete) {
    if (starts_with(head, length, "geoip:")) {
        head += 6;
        length -= 6;
    } else if (starts_with(head, length, "geosite:")) {
        head += 8;
        length -= 8;
    }

    std::size_t data_prefix = 0;
    if (starts_with(head, length, "ext:")) data_prefix = 4;
    else if (starts_with(head, length, "ext-ip:")) data_prefix = 7;
    else if (starts_with(head, length, "ext-domain:")) data_prefix = 11;
    else if (starts_with(head, length, "ext-site:")) data_prefix = 9;
    if (data_prefix != 0) {
        const Byte *file = head + data_prefix;
        const std::size_t left = length - data_prefix;
        const bool installed = starts_with(file, left, "geoip.dat:") || starts_with(file, left, "geosite.dat:");
        return installed ? ValueRule::ALLOWED : ValueRule::DATA_FILE;
    }

    if (starts_with(head, length, "env:")) return ValueRule::ENVIRONMENT;
    if (starts_with(head, length, "unix:")) return ValueRule::UNIX_SOCKET;
    if (complete && length == 6 && starts_with(head, length, "xdrive")) return ValueRule::XDRIVE;
    return ValueRule::ALLOWED;
}

namespace {

// The value rule over a folded text fed one byte at a time, for strings
// longer than their buffer; REST means the segment is judged and only its
// end still matters.
struct ValueScreen {
    enum Phase : Byte { LEAD, HEAD, REST };
    Phase phase = LEAD;
    Byte head_length = 0;
    ValueRule rule = ValueRule::ALLOWED;
    Byte head[SEGMENT_HEAD_CAP];
};

void settle_segment(ValueScreen &screen, bool complete) {
    const ValueRule rule = judge_segment(screen.head, screen.head_length, complete);
    if (screen.rule == ValueRule::ALLOWED) screen.rule = rule;
    screen.phase = ValueScreen::REST;
}

void value_screen_put(ValueScreen &screen, Byte b) {
    switch (screen.phase) {
    case ValueScreen::LEAD:
        if (is_segment_lead(b) || b == ',') return;
        screen.head[0] = b;
        screen.head_length = 1;
        screen.phase = may_open_literal(b) ? ValueScreen::HEAD : ValueScreen::REST;
        return;
    case ValueScreen::HEAD:
        if (b == ',') {
            settle_segment(screen, true);
            screen.phase = ValueScreen::LEAD;
        } else if (screen.head_length < SEGMENT_HEAD_CAP) {
            screen.head[screen.head_length++] = b;
        } else {
            settle_segment(screen, false);
        }
        return;
    case ValueScreen::REST:
        if (b == ',') screen.phase = ValueScreen::LEAD;
        return;
    }
}

ValueRule value_screen_finish(ValueScreen &screen) {
    if (screen.phase == ValueScreen::HEAD) settle_segment(screen, true);
    return screen.rule;
}

// The core strips one pair of brackets and white space from an address and
// binds a local socket to one that begins like a path. This finds where the
// address begins in the whole folded text.
struct ListenStart {
    enum Phase : Byte { LEAD, AFTER_BRACKET, FIRST, DONE };
    Phase phase = LEAD;
    Byte first = 0;
    Byte second = 0;
};

void listen_start_put(ListenStart &start, Byte b) {
    switch (start.phase) {
    case ListenStart::LEAD:
    case ListenStart::AFTER_BRACKET:
        if (b == ' ' || b == 0x01) return;
        if (b == '[' && start.phase == ListenStart::LEAD) {
            start.phase = ListenStart::AFTER_BRACKET;
            return;
        }
        start.first = b;
        start.phase = ListenStart::FIRST;
        return;
    case ListenStart::FIRST:
        start.second = b;
        start.phase = ListenStart::DONE;
        return;
    case ListenStart::DONE:
        return;
    }
}

// A path, an abstract socket name, a UNC-like name or a drive letter.
bool listen_start_is_path(const ListenStart &start) {
    if (start.phase != ListenStart::FIRST && start.phase != ListenStart::DONE) return false;
    const Byte c = start.first;
    if (c == '/' || c == '@' || c == '\\') return true;
    return c >= 'a' && c <= 'z' && start.second == ':';
}

// Folds the rest of a truncated string into both screens, skipping in
// chunks while only the next comma can change a verdict.
bool screen_string_rest(JsonCursor &cursor, ValueScreen &value, ListenStart &listen) {
    const Byte *p = scan::bytes(cursor.current);
    const Byte *end = scan::bytes(cursor.end);
    for (;;) {
        if (value.phase == ValueScreen::REST && listen.phase == ListenStart::DONE)
            scan::skip_to_comma(p, end);
        Byte folded = 0;
        switch (scan::fold_next_char(p, end, folded)) {
        case scan::StringStep::CHARACTER:
            value_screen_put(value, folded);
            listen_start_put(listen, folded);
            break;
        case scan::StringStep::CLOSED:
            cursor.current = scan::chars(p);
            return true;
        case scan::StringStep::REFUSED:
            return scan::refuse_at(cursor, p);
        }
    }
}

} // namespace

bool is_listen_on_path(const char *folded) {
    ListenStart start;
    for (const char *p = folded; *p != '\0' && start.phase != ListenStart::DONE; ++p)
        listen_start_put(start, static_cast<Byte>(*p));
    return listen_start_is_path(start);
}

bool is_forbidden_value(const char *folded_value) {
    return value_rule(folded_value, true) != ValueRule::ALLOWED;
}

namespace {

bool is_table_key(const char *folded_key) {
    for (const char *key : FORBIDDEN_KEYS)
        if (key[0] == folded_key[0] && std::strcmp(key, folded_key) == 0) return true;
    return false;
}

} // namespace

bool is_forbidden_key(const char *folded_key) {
    return is_table_key(folded_key) || is_forbidden_value(folded_key);
}

bool screen_truncated_string(JsonCursor &cursor, ScreenedString &string, bool check_listen) {
    ValueScreen value;
    ListenStart listen;
    if (!check_listen) listen.phase = ListenStart::DONE;
    for (const char *p = string.folded; *p != '\0'; ++p) {
        value_screen_put(value, static_cast<Byte>(*p));
        listen_start_put(listen, static_cast<Byte>(*p));
    }
    if (!screen_string_rest(cursor, value, listen)) return false;
    string.rule = value_screen_finish(value);
    string.listen_on_path = check_listen && listen_start_is_path(listen);
    return true;
}

bool refuse(ScreenRefusal *why, ScreenReason reason, const char *subject, bool subject_is_key) {
    if (why != nullptr && why->reason == ScreenReason::NONE) *why = {reason, subject_is_key, subject};
    return false;
}

bool refuse_value(ScreenRefusal *why, ValueRule rule, const char *subject, bool subject_is_key) {
    ScreenReason reason = ScreenReason::MALFORMED;
    switch (rule) {
    case ValueRule::ENVIRONMENT: reason = ScreenReason::ENVIRONMENT_REFERENCE; break;
    case ValueRule::UNIX_SOCKET: reason = ScreenReason::UNIX_SOCKET_REFERENCE; break;
    case ValueRule::DATA_FILE: reason = ScreenReason::DATA_FILE_REFERENCE; break;
    case ValueRule::XDRIVE: reason = ScreenReason::XDRIVE_REFERENCE; break;
    case ValueRule::ALLOWED: break;
    }
    return refuse(why, reason, subject, subject_is_key);
}

bool read_member_key(JsonCursor &cursor, ScreenedString &key, ScreenRefusal *why) {
    const char *key_start = cursor.current;
    if (!read_screened_string(cursor, key, false)) return refuse(why, ScreenReason::MALFORMED);
    if (!scan::expect(cursor, ':')) return refuse(why, ScreenReason::MALFORMED);
    if (is_table_key(key.folded)) return refuse(why, ScreenReason::FORBIDDEN_KEY, key_start, true);
    if (key.rule != ValueRule::ALLOWED) return refuse_value(why, key.rule, key_start, true);
    return true;
}

bool at_string(JsonCursor &cursor) {
    scan::skip_ws(cursor);
    return cursor.current != cursor.end && *cursor.current == '"';
}

namespace {

// A string value, judged over its whole folded text.
QORL_SCAN_INLINE bool validate_string_value(JsonCursor &cursor, ScreenRefusal *why) {
    const char *start = cursor.current;
    ScreenedString value;
    if (!read_screened_string(cursor, value, false)) return refuse(why, ScreenReason::MALFORMED);
    if (value.rule != ValueRule::ALLOWED) return refuse_value(why, value.rule, start, false);
    return true;
}

} // namespace

bool validate_value(JsonCursor &cursor, unsigned depth, ScreenRefusal *why) {
    if (depth > MAX_JSON_DEPTH) return refuse(why, ScreenReason::TOO_DEEP);
    scan::skip_ws(cursor);
    if (cursor.current == cursor.end) return refuse(why, ScreenReason::MALFORMED);

    switch (*cursor.current) {
    case '"':
        return validate_string_value(cursor, why);
    case '{':
        return validate_object(cursor, depth, why);
    case '[':
        ++cursor.current;
        if (scan::expect(cursor, ']')) return true;
        for (;;) {
            // Rule lists are long arrays of strings: those elements are
            // screened here rather than through a call one level deeper.
            scan::skip_ws(cursor);
            const bool string_element = depth < MAX_JSON_DEPTH && cursor.current != cursor.end &&
                                        *cursor.current == '"';
            if (!(string_element ? validate_string_value(cursor, why)
                                 : validate_value(cursor, depth + 1, why)))
                return false;
            if (!scan::expect(cursor, ',')) {
                if (!scan::expect(cursor, ']')) return refuse(why, ScreenReason::MALFORMED);
                return true;
            }
        }
    default:
        if (!scan::scan_scalar(cursor)) return refuse(why, ScreenReason::MALFORMED);
        return true;
    }
}

bool validate_object(JsonCursor &cursor, unsigned depth, ScreenRefusal *why) {
    if (depth == 0) return validate_root_object(cursor, why);

    if (!scan::expect(cursor, '{')) return refuse(why, ScreenReason::MALFORMED);
    if (scan::expect(cursor, '}')) return true;
    for (;;) {
        ScreenedString key;
        if (!read_member_key(cursor, key, why)) return false;
        if (!validate_value(cursor, depth + 1, why)) return false;
        if (!scan::expect(cursor, ',')) {
            if (!scan::expect(cursor, '}')) return refuse(why, ScreenReason::MALFORMED);
            return true;
        }
    }
}

bool validate_value(JsonCursor &cursor, unsigned depth) { return validate_value(cursor, depth, nullptr); }

bool validate_object(JsonCursor &cursor, unsigned depth) { return validate_object(cursor, depth, nullptr); }

} // namespace qorl
