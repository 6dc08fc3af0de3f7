#include "policy.h"

#include <cstring>

#include "json_scanner_impl.h"
#include "root_policy.h"

namespace qorl {
namespace {

constexpr std::size_t STRING_CAP = 96;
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

bool is_generic_section(const char *folded_key) {
    for (const char *section : GENERIC_SECTIONS)
        if (equals(folded_key, section)) return true;
    return false;
}

// Paths, abstract sockets, UNC-like names and drive letters are refused;
// the core would bind them as local sockets or files.
bool is_refused_listen(const char *folded) {
    const char first = folded[0];
    if (first == '/' || first == '@' || first == '\\') return true;
    return first >= 'a' && first <= 'z' && folded[1] == ':';
}

bool validate_inbound_list(JsonCursor &cursor) {
    if (!scan::expect(cursor, '[')) return false;
    int tun_count = 0;
    do {
        if (!validate_inbound(cursor, tun_count)) return false;
    } while (scan::expect(cursor, ','));
    if (tun_count != 1) return false;
    return scan::expect(cursor, ']');
}

} // namespace

bool validate_root_object(JsonCursor &cursor) {
    if (!scan::expect(cursor, '{')) return false;
    if (scan::expect(cursor, '}')) return false;
    bool inbounds_accepted = false;
    for (;;) {
        char key[STRING_CAP];
        if (!scan::read_string(cursor, key, sizeof key)) return false;
        if (!scan::expect(cursor, ':')) return false;
        if (is_forbidden_key(key)) return false;
        if (equals(key, "api")) {
            if (!validate_api(cursor)) return false;
        } else if (equals(key, "inbounds")) {
            if (inbounds_accepted) return false;
            if (!validate_inbound_list(cursor)) return false;
            inbounds_accepted = true;
        } else if (is_generic_section(key)) {
            if (!validate_value(cursor, SECTION_DEPTH)) return false;
        } else {
            return false;
        }
        if (!scan::expect(cursor, ',')) return inbounds_accepted && scan::expect(cursor, '}');
    }
}

bool validate_inbound(JsonCursor &cursor, int &tun_count) {
    if (!scan::expect(cursor, '{')) return false;
    if (scan::expect(cursor, '}')) return false;

    char protocol[STRING_CAP];
    protocol[0] = '\0';
    bool settings_recorded = false;
    JsonCursor settings{};

    for (;;) {
        char key[STRING_CAP];
        if (!scan::read_string(cursor, key, sizeof key)) return false;
        if (!scan::expect(cursor, ':')) return false;
        if (is_forbidden_key(key)) return false;

        if (equals(key, "protocol")) {
            if (protocol[0] != '\0') return false;
            if (!scan::read_string(cursor, protocol, sizeof protocol)) return false;
            if (is_forbidden_value(protocol)) return false;
        } else if (equals(key, "listen")) {
            char listen[STRING_CAP];
            if (!scan::read_string(cursor, listen, sizeof listen)) return false;
            if (is_forbidden_value(listen) || is_refused_listen(listen)) return false;
        } else if (equals(key, "settings")) {
            if (settings_recorded) return false;
            settings = cursor;
            settings_recorded = true;
            if (!validate_value(cursor, INBOUND_MEMBER_DEPTH)) return false;
        } else {
            if (!validate_value(cursor, INBOUND_MEMBER_DEPTH)) return false;
        }

        if (!scan::expect(cursor, ',')) {
            if (!scan::expect(cursor, '}')) return false;
            break;
        }
    }

    if (protocol[0] == '\0') return false;
    if (!equals(protocol, TUN_PROTOCOL)) return true;
    if (tun_count != 0 || !settings_recorded) return false;
    if (!validate_tun_settings(settings)) {
        // Report the refusal where the second reading stopped.
        cursor = settings;
        return false;
    }
    tun_count = 1;
    return true;
}

bool validate_tun_settings(JsonCursor &settings) {
    if (!scan::expect(settings, '{')) return false;
    if (scan::expect(settings, '}')) return false;
    bool name_seen = false;
    for (;;) {
        char key[STRING_CAP];
        if (!scan::read_string(settings, key, sizeof key)) return false;
        if (!scan::expect(settings, ':')) return false;
        if (equals(key, "name")) {
            if (name_seen) return false;
            char name[STRING_CAP];
            if (!scan::read_string(settings, name, sizeof name)) return false;
            if (!equals(name, TUN_INTERFACE_NAME)) return false;
            name_seen = true;
        } else {
            if (!validate_value(settings, TUN_SETTINGS_MEMBER_DEPTH)) return false;
        }
        if (!scan::expect(settings, ',')) return name_seen && scan::expect(settings, '}');
    }
}

bool validate_api(JsonCursor &cursor) {
    if (!scan::expect(cursor, '{')) return false;
    bool tag_seen = false;
    bool listen_seen = false;
    bool services_seen = false;
    for (;;) {
        if (scan::expect(cursor, '}')) return false;
        char key[API_STRING_CAP];
        if (!scan::read_string(cursor, key, sizeof key)) return false;
        if (!scan::expect(cursor, ':')) return false;

        char value[API_STRING_CAP];
        if (equals(key, "tag")) {
            if (tag_seen) return false;
            if (!scan::read_string(cursor, value, sizeof value)) return false;
            tag_seen = true;
        } else if (equals(key, "listen")) {
            if (listen_seen) return false;
            if (!scan::read_string(cursor, value, sizeof value)) return false;
            if (!equals(value, API_LISTEN_ADDRESS)) return false;
            listen_seen = true;
        } else if (equals(key, "services")) {
            if (services_seen) return false;
            if (!scan::expect(cursor, '[')) return false;
            if (!scan::read_string(cursor, value, sizeof value)) return false;
            if (!equals(value, API_SERVICE)) return false;
            if (!scan::expect(cursor, ']')) return false;
            services_seen = true;
        } else {
            return false;
        }
        if (!scan::expect(cursor, ',')) return tag_seen && services_seen && scan::expect(cursor, '}');
    }
}

bool validate_config_with_stop(const char *text, std::size_t length, std::size_t &stop_offset) {
    JsonCursor cursor{text, text + length};
    bool accepted = validate_object(cursor, 0);
    if (accepted) {
        scan::skip_ws(cursor);
        accepted = cursor.current == cursor.end;
    }
    stop_offset = static_cast<std::size_t>(cursor.current - text);
    return accepted;
}

bool validate_config(const char *text, std::size_t length) {
    std::size_t stop_offset = 0;
    return validate_config_with_stop(text, length, stop_offset);
}

} // namespace qorl
