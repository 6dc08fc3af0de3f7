// UTF-16 paths as UTF-8 for qorl-install-check's output.
#pragma once

#include <string>
#include <string_view>

namespace qorl {

// Every unpaired surrogate becomes U+FFFD, so the result is always
// well-formed UTF-8, whatever the path holds.
std::string utf8_text(std::wstring_view text);

}  // namespace qorl
