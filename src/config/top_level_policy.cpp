#include "policy.h"

#include <cstring>

#include "json_scanner_impl.h"
#include "screening_impl.h"

namespace qorl {
namespace {

constexpr std::size_t API_STRING_CAP = 64;

// Sections allowed in the root object besides "inbounds" and "api", whose
// values pass the generic rules.
constexpr const char *GENERIC_SECTIONS[] = {
    "outbounds", "routing", "dns", "fakedns", "stats", "policy", "burstobservatory", "observatory",
};

constexpr const char *TUN_PROTOCOL = "tun";
constexpr const char *TUN_INTERFACE_NAME = "tun_qorl";
constexpr const char *API_LISTEN_ADDRESS = "127.0.0.1:10813";
constexpr const char *API_SERVICE = "statsservice";

// Section values start at depth 1; inbound members sit at depth 3 (root,
// list, inbound) and tun settings members at depth 4.
constexpr unsigned SECTION_DEPTH = 1;
constexpr unsigned INBOUND_MEMBER_DEPTH = 3;
constexpr unsigned TUN_SETTINGS_MEMBER_DEPTH = 4;

bool equals(const char *folded, const char *literal) { return std::strcmp(folded, literal) == 0; }

// The engine lowers service names with strings.ToLower, which takes U+0130
// to 'i'.
bool equals_lowered(const char *folded, const char *literal) {
    for (; *literal != '\0'; ++folded, ++literal)
        if (*folded != *literal && !(*literal == 'i' && *folded == FOLDED_DOTTED_CAPITAL_I)) return false;
    return *folded == '\0';
}

bool is_generic_section(const char *folded_key) {
    for (const char *section : GENERIC_SECTIONS)
        if (equals(folded_key, section)) return true;
    return false;
}

// Settings this core's tun reader does not have. Newer engines parse them
// with functions that panic on a bad value after the adapter exists, so
// they are refused until the core reads them and the screen checks them.
bool is_unread_tun_setting(const char *folded_key) {
    return equals(folded_key, "gateway") || equals(folded_key, "dns") ||
           equals(folded_key, "autosystemroutingtable");
}

bool validate_inbound_list(JsonCursor &cursor, ScreenRefusal *why) {
    if (!scan::expect(cursor, '[')) return refuse(why, ScreenReason::INBOUNDS_NOT_A_LIST);
    int tun_count = 0;
    do {
        if (!validate_inbound(cursor, tun_count, why)) return false;
    } while (scan::expect(cursor, ','));
    if (tun_count != 1) return refuse(why, ScreenReason::NO_TUN_INBOUND);
    if (!scan::expect(cursor, ']')) return refuse(why, ScreenReason::MALFORMED);
    return true;
}

} // namespace

bool validate_root_object(JsonCursor &cursor, ScreenRefusal *why) {
    if (!scan::expect(cursor, '{')) return refuse(why, ScreenReason::MALFORMED);
    if (scan::expect(cursor, '}')) return refuse(why, ScreenReason::EMPTY_CONFIGURATION);
    bool inbounds_accepted = false;
    for (;;) {
        const char *key_start = cursor.current;
        ScreenedString key;
        if (!read_member_key(cursor, key, why)) return false;
        if (equals(key.folded, "api")) {
            if (!validate_api(cursor, why)) return false;
        } else if (equals(key.folded, "inbounds")) {
            if (inbounds_accepted) return refuse(why, ScreenReason::SECOND_INBOUNDS);
            if (!validate_inbound_list(cursor, why)) return false;
            inbounds_accepted = true;
        } else if (is_generic_section(key.folded)) {
            if (!validate_value(cursor, SECTION_DEPTH, why)) return false;
        } else {
            return refuse(why, ScreenReason::UNKNOWN_SECTION, key_start, true);
        }
        if (!scan::expect(cursor, ',')) {
            if (!inbounds_accepted) return refuse(why, ScreenReason::NO_INBOUNDS);
            if (!scan::expect(cursor, '}')) return refuse(why, ScreenReason::MALFORMED);
            return true;
        }
    }
}

bool validate_inbound(JsonCursor &cursor, int &tun_count, ScreenRefusal *why) {
    if (!scan::expect(cursor, '{')) return refuse(why, ScreenReason::INBOUNDS_NOT_A_LIST);
    if (scan::expect(cursor, '}')) return refuse(why, ScreenReason::EMPTY_INBOUND);

    char protocol[STRING_CAP];
    protocol[0] = '\0';
    bool settings_recorded = false;
    JsonCursor settings{};

    for (;;) {
        ScreenedString key;
        if (!read_member_key(cursor, key, why)) return false;

        if (equals(key.folded, "protocol")) {
            if (protocol[0] != '\0') return refuse(why, ScreenReason::SECOND_PROTOCOL);
            if (!at_string(cursor)) return refuse(why, ScreenReason::PROTOCOL_NOT_A_STRING);
            const char *value_start = cursor.current;
            ScreenedString value;
            if (!read_screened_string(cursor, value, false, StringFold::VALUE)) return refuse(why, ScreenReason::MALFORMED);
            if (value.rule != ValueRule::ALLOWED) return refuse_value(why, value.rule, value_start, false);
            std::memcpy(protocol, value.folded, sizeof protocol);
        } else if (equals(key.folded, "listen")) {
            if (!at_string(cursor)) return refuse(why, ScreenReason::LISTEN_NOT_A_STRING);
            const char *value_start = cursor.current;
            ScreenedString value;
            if (!read_screened_string(cursor, value, true, StringFold::VALUE)) return refuse(why, ScreenReason::MALFORMED);
            if (value.rule != ValueRule::ALLOWED) return refuse_value(why, value.rule, value_start, false);
            if (value.listen == ListenRule::PATH) return refuse(why, ScreenReason::LISTEN_ON_PATH, value_start);
            if (value.listen == ListenRule::BLANK) return refuse(why, ScreenReason::LISTEN_BLANK, value_start);
        } else if (equals(key.folded, "settings")) {
            if (settings_recorded) return refuse(why, ScreenReason::SECOND_SETTINGS);
            settings = cursor;
            settings_recorded = true;
            if (!validate_value(cursor, INBOUND_MEMBER_DEPTH, why)) return false;
        } else {
            if (!validate_value(cursor, INBOUND_MEMBER_DEPTH, why)) return false;
        }

        if (!scan::expect(cursor, ',')) {
            if (!scan::expect(cursor, '}')) return refuse(why, ScreenReason::MALFORMED);
            break;
        }
    }

    if (protocol[0] == '\0') return refuse(why, ScreenReason::NO_PROTOCOL);
    if (!equals(protocol, TUN_PROTOCOL)) return true;
    if (tun_count != 0) return refuse(why, ScreenReason::SECOND_TUN_INBOUND);
    if (!settings_recorded) return refuse(why, ScreenReason::TUN_WITHOUT_SETTINGS);
    if (!validate_tun_settings(settings, why)) {
        // Report the refusal where the second reading stopped.
        cursor = settings;
        return false;
    }
    tun_count = 1;
    return true;
}

bool validate_tun_settings(JsonCursor &settings, ScreenRefusal *why) {
    if (!scan::expect(settings, '{')) return refuse(why, ScreenReason::TUN_SETTINGS_NAME);
    if (scan::expect(settings, '}')) return refuse(why, ScreenReason::TUN_SETTINGS_NAME);
    bool name_seen = false;
    for (;;) {
        const char *key_start = settings.current;
        char key[STRING_CAP];
        if (!scan::read_string(settings, key, sizeof key, StringFold::KEY)) return refuse(why, ScreenReason::MALFORMED);
        if (!scan::expect(settings, ':')) return refuse(why, ScreenReason::MALFORMED);
        if (is_unread_tun_setting(key)) return refuse(why, ScreenReason::TUN_SETTING_UNREAD, key_start, true);
        if (equals(key, "name")) {
            if (name_seen) return refuse(why, ScreenReason::SECOND_TUN_NAME);
            char name[STRING_CAP];
            if (!scan::read_string(settings, name, sizeof name, StringFold::VALUE)) return refuse(why, ScreenReason::TUN_SETTINGS_NAME);
            if (!equals(name, TUN_INTERFACE_NAME)) return refuse(why, ScreenReason::TUN_SETTINGS_NAME);
            name_seen = true;
        } else {
            if (!validate_value(settings, TUN_SETTINGS_MEMBER_DEPTH, why)) return false;
        }
        if (!scan::expect(settings, ',')) {
            if (!name_seen) return refuse(why, ScreenReason::TUN_SETTINGS_NAME);
            if (!scan::expect(settings, '}')) return refuse(why, ScreenReason::MALFORMED);
            return true;
        }
    }
}

bool validate_api(JsonCursor &cursor, ScreenRefusal *why) {
    if (!scan::expect(cursor, '{')) return refuse(why, ScreenReason::API_INCOMPLETE);
    bool tag_seen = false;
    bool listen_seen = false;
    bool services_seen = false;
    for (bool first = true;; first = false) {
        if (scan::expect(cursor, '}'))
            return refuse(why, first ? ScreenReason::API_INCOMPLETE : ScreenReason::MALFORMED);
        const char *key_start = cursor.current;
        char key[API_STRING_CAP];
        if (!scan::read_string(cursor, key, sizeof key, StringFold::KEY)) return refuse(why, ScreenReason::MALFORMED);
        if (!scan::expect(cursor, ':')) return refuse(why, ScreenReason::MALFORMED);

        char value[API_STRING_CAP];
        bool *seen = nullptr;
        if (equals(key, "tag")) {
            seen = &tag_seen;
            if (*seen) return refuse(why, ScreenReason::API_SECOND_KEY, key_start, true);
            if (!scan::read_string(cursor, value, sizeof value, StringFold::VALUE))
                return refuse(why, ScreenReason::API_TAG_NOT_A_STRING);
        } else if (equals(key, "listen")) {
            seen = &listen_seen;
            if (*seen) return refuse(why, ScreenReason::API_SECOND_KEY, key_start, true);
            const char *value_start = cursor.current;
            if (!scan::read_string(cursor, value, sizeof value, StringFold::VALUE)) return refuse(why, ScreenReason::API_LISTEN);
            if (!equals(value, API_LISTEN_ADDRESS)) return refuse(why, ScreenReason::API_LISTEN, value_start);
        } else if (equals(key, "services")) {
            seen = &services_seen;
            if (*seen) return refuse(why, ScreenReason::API_SECOND_KEY, key_start, true);
            if (!scan::expect(cursor, '[') || !scan::read_string(cursor, value, sizeof value, StringFold::VALUE) ||
                !equals_lowered(value, API_SERVICE) || !scan::expect(cursor, ']'))
                return refuse(why, ScreenReason::API_SERVICES);
        } else {
            return refuse(why, ScreenReason::API_KEY, key_start, true);
        }
        *seen = true;
        if (!scan::expect(cursor, ',')) {
            if (!tag_seen || !services_seen) return refuse(why, ScreenReason::API_INCOMPLETE);
            if (!scan::expect(cursor, '}')) return refuse(why, ScreenReason::MALFORMED);
            return true;
        }
    }
}

bool validate_config_with_stop(const char *text, std::size_t length, std::size_t &stop_offset,
                               ScreenRefusal *refusal) {
    if (refusal != nullptr) *refusal = {ScreenReason::NONE, false, nullptr};
    JsonCursor cursor{text, text + length};
    bool accepted = validate_object(cursor, 0, refusal);
    if (accepted) {
        scan::skip_ws(cursor);
        accepted = cursor.current == cursor.end;
        if (!accepted) refuse(refusal, ScreenReason::TRAILING_TEXT);
    }
    stop_offset = static_cast<std::size_t>(cursor.current - text);
    return accepted;
}

bool validate_config(const char *text, std::size_t length) {
    std::size_t stop_offset = 0;
    return validate_config_with_stop(text, length, stop_offset);
}

bool validate_api(JsonCursor &cursor) { return validate_api(cursor, nullptr); }

bool validate_inbound(JsonCursor &cursor, int &tun_count) { return validate_inbound(cursor, tun_count, nullptr); }

bool validate_tun_settings(JsonCursor &settings) { return validate_tun_settings(settings, nullptr); }

} // namespace qorl
