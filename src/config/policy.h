// Tunnel-mode allow-list over the configuration text: generic key and value
// screening at every depth, and the fixed shape of the root object.
#pragma once

#include <cstddef>

#include "json_scanner.h"

namespace qorl {

// Deepest level at which a value may still sit; the root object is level 0.
constexpr unsigned MAX_JSON_DEPTH = 64;

// Both tests take zero-terminated folded text (json_read_string). The value
// rule judges each comma-separated segment of the whole text, as the core
// splits and trims list strings; the key table matches the whole key.
bool is_forbidden_key(const char *folded_key);
bool is_forbidden_value(const char *folded_value);

// Why a text was refused. qorl-config-check names it; the worker needs only
// the verdict. The comment says what `subject` points at, if anything.
enum class ScreenReason : unsigned char {
    NONE,
    MALFORMED,               // the text is not JSON the screen reads
    TRAILING_TEXT,
    TOO_DEEP,
    FORBIDDEN_KEY,           // the key
    ENVIRONMENT_REFERENCE,   // the key or value
    UNIX_SOCKET_REFERENCE,   // the key or value
    DATA_FILE_REFERENCE,     // the key or value
    XDRIVE_REFERENCE,        // the key or value
    XICMP_REFERENCE,         // the key or value
    UNKNOWN_SECTION,         // the key
    EMPTY_CONFIGURATION,
    NO_INBOUNDS,
    SECOND_INBOUNDS,
    INBOUNDS_NOT_A_LIST,
    EMPTY_INBOUND,
    NO_TUN_INBOUND,
    SECOND_TUN_INBOUND,
    NO_PROTOCOL,
    SECOND_PROTOCOL,
    PROTOCOL_NOT_A_STRING,
    LISTEN_ON_PATH,          // the value
    LISTEN_BLANK,            // the value
    LISTEN_NOT_A_STRING,
    DOMAIN_RULE_NOT_ASCII,   // the value
    SECOND_SETTINGS,
    TUN_WITHOUT_SETTINGS,
    TUN_SETTINGS_NAME,
    SECOND_TUN_NAME,
    TUN_SETTING_UNREAD,      // the key
    API_KEY,                 // the key
    API_SECOND_KEY,          // the key
    API_TAG_NOT_A_STRING,
    API_LISTEN,              // the value
    API_SERVICES,
    API_INCOMPLETE,
};

// The first refusal of a text. `subject` points into the text at or before
// the opening quote of the string that the reason names, or is null.
struct ScreenRefusal {
    ScreenReason reason;
    bool subject_is_key;
    const char *subject;
};

// One value or object at `depth`; the cursor ends just past it. At depth 0
// the object is judged as the root of a configuration.
bool validate_value(JsonCursor &cursor, unsigned depth);
bool validate_object(JsonCursor &cursor, unsigned depth);

// Parts of the root rule: one "api" value; one element of the inbound list,
// counting the tun inbound in `tun_count`; and the tun inbound's settings
// object, read through a copy of the cursor taken at its start.
bool validate_api(JsonCursor &cursor);
bool validate_inbound(JsonCursor &cursor, int &tun_count);
bool validate_tun_settings(JsonCursor &settings);

// The whole text: one root object, then only whitespace.
bool validate_config(const char *text, std::size_t length);

// The same verdict, also giving the offset into `text` where the screen
// stopped: the position of the refusal, or `length` when accepted; and,
// when `refusal` is given, why it refused (NONE when accepted).
bool validate_config_with_stop(const char *text, std::size_t length,
                               std::size_t &stop_offset, ScreenRefusal *refusal = nullptr);

} // namespace qorl
