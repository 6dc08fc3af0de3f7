// Internal to the allow-list: strings read for screening, and the refusal
// record that the validators pass down when the caller asked why.
#pragma once

#include <cstddef>

#include "json_scanner_impl.h"
#include "policy.h"

namespace qorl {

// Keys and values are compared on their first 95 folded bytes.
constexpr std::size_t STRING_CAP = 96;

// The value rule that refuses a string, if any.
enum class ValueRule : unsigned char { ALLOWED, ENVIRONMENT, UNIX_SOCKET, DATA_FILE, XDRIVE, XICMP };

// The literals need at most a segment's first 31 significant bytes:
// "geosite:", then "ext-domain:", then "geosite.dat:"; and "xdrive" or
// "xicmp" with the segment's end after it.
constexpr std::size_t SEGMENT_HEAD_CAP = 31;

// The core splits list strings at commas and trims each element, and it
// skips any number of leading '!', so each segment is judged from its
// first byte that is none of these.
inline bool is_segment_lead(unsigned char b) { return b == ' ' || b == '!' || b == 0x01; }

// Every literal of the rule begins with one of these.
inline bool may_open_literal(unsigned char b) { return b == 'g' || b == 'e' || b == 'u' || b == 'x'; }

// One segment by its significant beginning, up to its comma or terminator.
ValueRule judge_segment(const unsigned char *segment);

// The rule over a folded text that is all at hand; `may_hold_comma` false
// says the caller knows it has no comma, so only the first segment counts.
QORL_SCAN_INLINE ValueRule value_rule(const char *folded, bool may_hold_comma) {
    const unsigned char *p = reinterpret_cast<const unsigned char *>(folded);
    for (;;) {
        while (is_segment_lead(*p)) ++p;
        if (may_open_literal(*p)) {
            const ValueRule rule = judge_segment(p);
            if (rule != ValueRule::ALLOWED) return rule;
        }
        if (!may_hold_comma) return ValueRule::ALLOWED;
        while (*p != ',' && *p != '\0') ++p;
        if (*p == '\0') return ValueRule::ALLOWED;
        ++p;
    }
}

// The listen rule that refuses an inbound "listen" address, if any: one
// the core binds as a socket path, or one it finds empty and crashes on.
enum class ListenRule : unsigned char { ALLOWED, PATH, BLANK };

// The listen rule over a folded address that is all at hand.
ListenRule listen_rule(const char *folded);

// A string read for screening: its first 95 folded bytes, the value rule's
// verdict over the whole folded text and, when asked for, the listen rule's;
// all_plain when its raw text is printable ASCII without an escape (false
// says only that this was not seen at once).
struct ScreenedString {
    char folded[STRING_CAP];
    ValueRule rule;
    ListenRule listen;
    bool all_plain;
};

// The same for a string whose buffer is full: the rest is screened as it
// is read, one forward pass.
bool screen_truncated_string(JsonCursor &cursor, ScreenedString &string, bool check_listen, StringFold fold);

QORL_SCAN_INLINE bool read_screened_string(JsonCursor &cursor, ScreenedString &string,
                                           bool check_listen, StringFold fold) {
    bool has_comma = false;
    string.listen = ListenRule::ALLOWED;
    switch (scan::read_string_head(cursor, string.folded, sizeof string.folded, has_comma, fold,
                                   &string.all_plain)) {
    case scan::StringHead::CLOSED:
        string.rule = value_rule(string.folded, has_comma);
        if (check_listen) string.listen = listen_rule(string.folded);
        return true;
    case scan::StringHead::TRUNCATED:
        return screen_truncated_string(cursor, string, check_listen, fold);
    default:
        return false;
    }
}

// Both record the first refusal in `why`, if given, and return false.
bool refuse(ScreenRefusal *why, ScreenReason reason, const char *subject = nullptr,
            bool subject_is_key = false);
bool refuse_value(ScreenRefusal *why, ValueRule rule, const char *subject, bool subject_is_key);

// Whether a folded key is one of the forbidden keys.
bool is_table_key(const char *folded_key);

// A member's key and its colon; refuses a key that the table or the value
// rule forbids.
QORL_SCAN_INLINE bool read_member_key(JsonCursor &cursor, ScreenedString &key, ScreenRefusal *why) {
    const char *key_start = cursor.current;
    if (!read_screened_string(cursor, key, false, StringFold::KEY)) return refuse(why, ScreenReason::MALFORMED);
    if (!scan::expect(cursor, ':')) return refuse(why, ScreenReason::MALFORMED);
    if (is_table_key(key.folded)) return refuse(why, ScreenReason::FORBIDDEN_KEY, key_start, true);
    if (key.rule != ValueRule::ALLOWED) return refuse_value(why, key.rule, key_start, true);
    return true;
}

// Whether the next byte after whitespace opens a string.
bool at_string(JsonCursor &cursor);

bool validate_value(JsonCursor &cursor, unsigned depth, ScreenRefusal *why);
bool validate_object(JsonCursor &cursor, unsigned depth, ScreenRefusal *why);
bool validate_root_object(JsonCursor &cursor, ScreenRefusal *why);
bool validate_api(JsonCursor &cursor, ScreenRefusal *why);
bool validate_inbound(JsonCursor &cursor, int &tun_count, ScreenRefusal *why);
bool validate_tun_settings(JsonCursor &settings, ScreenRefusal *why);

} // namespace qorl
