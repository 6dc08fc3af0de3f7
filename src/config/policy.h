// Tunnel-mode allow-list over the configuration text: generic key and value
// screening at every depth, and the fixed shape of the root object.
#pragma once

#include <cstddef>

#include "json_scanner.h"

namespace qorl {

// Deepest level at which a value may still sit; the root object is level 0.
constexpr unsigned MAX_JSON_DEPTH = 64;

// Both tests take zero-terminated folded text (json_read_string).
bool is_forbidden_key(const char *folded_key);
bool is_forbidden_value(const char *folded_value);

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
// stopped: the position of the refusal, or `length` when accepted.
bool validate_config_with_stop(const char *text, std::size_t length,
                               std::size_t &stop_offset);

} // namespace qorl
