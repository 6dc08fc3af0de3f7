// Opening the core library for the identify reply and the standard-input mode.
#pragma once

namespace qorl {

// Loads, binds and verifies the core. EX_OK with the version text in
// *version (the caller gives it back with core_api.free_string), or
// EX_UNAVAILABLE, having written the diagnostic the failure calls for.
int open_core_for_front_end(char **version);

}  // namespace qorl
