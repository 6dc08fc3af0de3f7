// Internal to the allow-list: the root object's rule, which validate_object
// applies at depth 0.
#pragma once

#include "json_scanner.h"

namespace qorl {

bool validate_root_object(JsonCursor &cursor);

} // namespace qorl
