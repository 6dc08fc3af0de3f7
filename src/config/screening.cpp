#include "policy.h"

#include <bit>
#include <cstdint>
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
    // Socket options of the caller's choosing, set on listeners before bind.
    "customsockopt",
    // QUIC's debug switch sets the engine's environment and prints to its
    // standard output.
    "debug",
};

// A prefix test that stops at the first byte that differs, so it never
// reads past a segment's end: no literal holds a comma or a zero byte.
bool starts_with(const Byte *text, const char *prefix) {
    for (; *prefix != '\0'; ++text, ++prefix)
        if (*text != static_cast<Byte>(*prefix)) return false;
    return true;
}

bool ends_segment(Byte b) { return b == ',' || b == '\0'; }

// The words below are type names, which the engine's loader lowers with
// strings.ToLower before it compares them: U+0130 is an 'i' there.
bool starts_with_lowered(const Byte *text, const char *prefix) {
    for (; *prefix != '\0'; ++text, ++prefix)
        if (*text != static_cast<Byte>(*prefix) &&
            !(*prefix == 'i' && *text == static_cast<Byte>(FOLDED_DOTTED_CAPITAL_I)))
            return false;
    return true;
}

} // namespace

ValueRule judge_segment(const Byte *segment) {
    const Byte *rest = segment;
    if (starts_with(rest, "geoip:")) rest += 6;
    else if (starts_with(rest, "geosite:")) rest += 8;
    // What follows a qualifier is mostly a list name.
    if (*rest != 'e' && *rest != 'u' && *rest != 'x') return ValueRule::ALLOWED;

    const Byte *file = nullptr;
    if (starts_with(rest, "ext:")) file = rest + 4;
    else if (starts_with(rest, "ext-ip:")) file = rest + 7;
    else if (starts_with(rest, "ext-domain:")) file = rest + 11;
    else if (starts_with(rest, "ext-site:")) file = rest + 9;
    if (file != nullptr)
        return starts_with(file, "geoip.dat:") || starts_with(file, "geosite.dat:") ? ValueRule::ALLOWED
                                                                                     : ValueRule::DATA_FILE;

    if (starts_with(rest, "env:")) return ValueRule::ENVIRONMENT;
    if (starts_with(rest, "unix:")) return ValueRule::UNIX_SOCKET;
    if (starts_with_lowered(rest, "xdrive") && ends_segment(rest[6])) return ValueRule::XDRIVE;
    // The transport mask that opens raw ICMP sockets on every interface.
    if (starts_with_lowered(rest, "xicmp") && ends_segment(rest[5])) return ValueRule::XICMP;
    return ValueRule::ALLOWED;
}

namespace {

// The value rule over a folded text fed one byte at a time, for strings
// longer than their buffer. A segment's first SEGMENT_HEAD_CAP significant
// bytes are kept and judged once it ends or the window is full; REST means
// only the segment's end still matters.
struct ValueScreen {
    enum Phase : Byte { LEAD, HEAD, REST };
    Phase phase = LEAD;
    Byte head_length = 0;
    ValueRule rule = ValueRule::ALLOWED;
    Byte head[SEGMENT_HEAD_CAP + 1];
};

void settle_segment(ValueScreen &screen) {
    screen.head[screen.head_length] = '\0';
    const ValueRule rule = judge_segment(screen.head);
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
            settle_segment(screen);
            screen.phase = ValueScreen::LEAD;
            return;
        }
        screen.head[screen.head_length++] = b;
        if (screen.head_length == SEGMENT_HEAD_CAP) settle_segment(screen);
        return;
    case ValueScreen::REST:
        if (b == ',') screen.phase = ValueScreen::LEAD;
        return;
    }
}

ValueRule value_screen_finish(ValueScreen &screen) {
    if (screen.phase == ValueScreen::HEAD) settle_segment(screen);
    return screen.rule;
}

// The core strips one pair of brackets and white space from an address.
// It binds a local socket to one that begins like a path, where on Windows
// any single byte before a colon and a separator makes a drive, and it
// crashes on one that is left empty. This finds where the address begins in the whole folded
// text and keeps its first three bytes; 0x01 stands for any character the
// core may or may not trim, so it is skipped as white space is.
struct ListenStart {
    enum Phase : Byte { LEAD, AFTER_BRACKET, HEAD, DONE };
    Phase phase = LEAD;
    bool bracketed = false;
    Byte head_length = 0;
    Byte head[3] = {0, 0, 0};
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
        start.bracketed = start.phase == ListenStart::AFTER_BRACKET;
        start.head[0] = b;
        start.head_length = 1;
        start.phase = ListenStart::HEAD;
        return;
    case ListenStart::HEAD:
        start.head[start.head_length++] = b;
        if (start.head_length == sizeof start.head) start.phase = ListenStart::DONE;
        return;
    case ListenStart::DONE:
        return;
    }
}

bool is_separator(Byte b) { return b == '/' || b == '\\'; }

ListenRule judge_listen_start(const ListenStart &start) {
    // Nothing left, or nothing between the brackets: the core reads a first
    // byte that is not there.
    if (start.phase == ListenStart::LEAD || start.phase == ListenStart::AFTER_BRACKET) return ListenRule::BLANK;
    const Byte b0 = start.head[0];
    const Byte b1 = start.head[1];
    const Byte b2 = start.head[2];
    if (start.bracketed && b0 == ']') return ListenRule::BLANK;
    // A path, an abstract socket name or a UNC-like name.
    if (b0 == '/' || b0 == '@' || b0 == '\\') return ListenRule::PATH;
    // A drive: a letter, or any byte before a colon and a separator, or a
    // skipped character before them.
    if (b0 >= 'a' && b0 <= 'z' && b1 == ':') return ListenRule::PATH;
    if (b1 == ':' && is_separator(b2)) return ListenRule::PATH;
    if (b0 == ':' && is_separator(b1)) return ListenRule::PATH;
    return ListenRule::ALLOWED;
}

// Folds the rest of a truncated string into both screens, skipping in
// chunks while only the next comma can change a verdict.
bool screen_string_rest(JsonCursor &cursor, ValueScreen &value, ListenStart &listen, StringFold fold) {
    const Byte *p = scan::bytes(cursor.current);
    const Byte *end = scan::bytes(cursor.end);
    for (;;) {
        if (value.phase == ValueScreen::REST && listen.phase == ListenStart::DONE)
            scan::skip_to_comma(p, end);
        Byte folded = 0;
        switch (scan::fold_next_char(p, end, folded, fold)) {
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

ListenRule listen_rule(const char *folded) {
    ListenStart start;
    for (const char *p = folded; *p != '\0' && start.phase != ListenStart::DONE; ++p)
        listen_start_put(start, static_cast<Byte>(*p));
    return judge_listen_start(start);
}

bool is_forbidden_value(const char *folded_value) {
    return value_rule(folded_value, true) != ValueRule::ALLOWED;
}

namespace {

constexpr std::size_t FORBIDDEN_KEY_COUNT = sizeof FORBIDDEN_KEYS / sizeof FORBIDDEN_KEYS[0];
static_assert(FORBIDDEN_KEY_COUNT <= 32);

// For each first byte, the forbidden keys that begin with it: most keys of
// a configuration begin with a letter that none does.
struct KeyIndex {
    std::uint32_t by_first_byte[256];
};

constexpr KeyIndex make_key_index() {
    KeyIndex index{};
    for (std::size_t k = 0; k < FORBIDDEN_KEY_COUNT; ++k)
        index.by_first_byte[static_cast<Byte>(FORBIDDEN_KEYS[k][0])] |= std::uint32_t(1) << k;
    return index;
}

constexpr KeyIndex KEY_INDEX = make_key_index();

} // namespace

bool is_table_key(const char *folded_key) {
    for (std::uint32_t candidates = KEY_INDEX.by_first_byte[static_cast<Byte>(folded_key[0])]; candidates != 0;
         candidates &= candidates - 1) {
        const char *key = FORBIDDEN_KEYS[std::countr_zero(candidates)];
        if (key[1] == folded_key[1] && std::strcmp(key, folded_key) == 0) return true;
    }
    return false;
}

bool is_forbidden_key(const char *folded_key) {
    return is_table_key(folded_key) || is_forbidden_value(folded_key);
}

bool screen_truncated_string(JsonCursor &cursor, ScreenedString &string, bool check_listen, StringFold fold) {
    ValueScreen value;
    ListenStart listen;
    if (!check_listen) listen.phase = ListenStart::DONE;
    for (const char *p = string.folded; *p != '\0'; ++p) {
        value_screen_put(value, static_cast<Byte>(*p));
        listen_start_put(listen, static_cast<Byte>(*p));
    }
    if (!screen_string_rest(cursor, value, listen, fold)) return false;
    string.rule = value_screen_finish(value);
    string.listen = check_listen ? judge_listen_start(listen) : ListenRule::ALLOWED;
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
    case ValueRule::XICMP: reason = ScreenReason::XICMP_REFERENCE; break;
    case ValueRule::ALLOWED: break;
    }
    return refuse(why, reason, subject, subject_is_key);
}

bool at_string(JsonCursor &cursor) {
    scan::skip_ws(cursor);
    return cursor.current != cursor.end && *cursor.current == '"';
}

namespace {

// A string value, judged over its whole folded text, into `value`.
QORL_SCAN_INLINE bool screen_string_value(JsonCursor &cursor, ScreenedString &value, ScreenRefusal *why) {
    const char *start = cursor.current;
    if (!read_screened_string(cursor, value, false, StringFold::VALUE)) return refuse(why, ScreenReason::MALFORMED);
    if (value.rule != ValueRule::ALLOWED) return refuse_value(why, value.rule, start, false);
    return true;
}

QORL_SCAN_INLINE bool validate_string_value(JsonCursor &cursor, ScreenRefusal *why) {
    ScreenedString value;
    return screen_string_value(cursor, value, why);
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

namespace {

// Whether a string, from its opening quote to just past its closing one,
// holds a character outside ASCII or DEL, raw or escaped. The text has been
// read as a string already, so every escape is whole.
bool holds_non_ascii(const char *begin, const char *end) {
    for (const char *p = begin; p != end; ++p) {
        const Byte b = static_cast<Byte>(*p);
        if (b >= 0x7F) return true;
        if (b != '\\') continue;
        ++p;
        if (*p != 'u') continue;
        unsigned v = 0;
        for (int i = 0; i < 4; ++i) v = v * 16 + static_cast<unsigned>(scan::TABLES.hex[static_cast<Byte>(*++p)]);
        if (v >= 0x7F) return true;
    }
    return false;
}

// A string the scanner closed in its plain chunks is ASCII already; only
// the others are read again.
QORL_SCAN_INLINE bool validate_domain_rule(JsonCursor &cursor, ScreenRefusal *why) {
    const char *start = cursor.current;
    ScreenedString value;
    if (!screen_string_value(cursor, value, why)) return false;
    if (!value.all_plain && holds_non_ascii(start, cursor.current))
        return refuse(why, ScreenReason::DOMAIN_RULE_NOT_ASCII, start);
    return true;
}

// A routing rule's domain list, as a string or a list of strings. The core
// puts substring rules, written bare or after "keyword:", into a matcher
// that indexes a table of 127 entries by each byte, and it crashes on a
// byte from 0x7F up; names on the wire are ASCII, so no such rule matches
// anything anyway.
bool validate_domain_rules(JsonCursor &cursor, unsigned depth, ScreenRefusal *why) {
    if (!at_string(cursor) && (cursor.current == cursor.end || *cursor.current != '['))
        return validate_value(cursor, depth, why);
    if (depth > MAX_JSON_DEPTH) return refuse(why, ScreenReason::TOO_DEEP);
    if (*cursor.current == '"') return validate_domain_rule(cursor, why);
    ++cursor.current;
    if (scan::expect(cursor, ']')) return true;
    for (;;) {
        // As in validate_value's lists: string elements screened here.
        scan::skip_ws(cursor);
        const bool string_element = depth < MAX_JSON_DEPTH && cursor.current != cursor.end &&
                                    *cursor.current == '"';
        if (!(string_element ? validate_domain_rule(cursor, why) : validate_value(cursor, depth + 1, why)))
            return false;
        if (!scan::expect(cursor, ',')) {
            if (!scan::expect(cursor, ']')) return refuse(why, ScreenReason::MALFORMED);
            return true;
        }
    }
}

bool is_domain_list_key(const char *folded_key) {
    return std::strcmp(folded_key, "domain") == 0 || std::strcmp(folded_key, "domains") == 0;
}

} // namespace

bool validate_object(JsonCursor &cursor, unsigned depth, ScreenRefusal *why) {
    if (depth == 0) return validate_root_object(cursor, why);

    if (!scan::expect(cursor, '{')) return refuse(why, ScreenReason::MALFORMED);
    if (scan::expect(cursor, '}')) return true;
    for (;;) {
        ScreenedString key;
        if (!read_member_key(cursor, key, why)) return false;
        if (!(is_domain_list_key(key.folded) ? validate_domain_rules(cursor, depth + 1, why)
                                              : validate_value(cursor, depth + 1, why)))
            return false;
        if (!scan::expect(cursor, ',')) {
            if (!scan::expect(cursor, '}')) return refuse(why, ScreenReason::MALFORMED);
            return true;
        }
    }
}

bool validate_value(JsonCursor &cursor, unsigned depth) { return validate_value(cursor, depth, nullptr); }

bool validate_object(JsonCursor &cursor, unsigned depth) { return validate_object(cursor, depth, nullptr); }

} // namespace qorl
