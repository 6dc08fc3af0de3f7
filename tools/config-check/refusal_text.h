// The short phrase that qorl-config-check prints for a refusal.
#pragma once

#include <string>

#include "config/policy.h"

namespace qorl {

// `text_end` bounds the reading of the refusal's subject string.
std::string refusal_text(const ScreenRefusal &refusal, const char *text_end);

} // namespace qorl
