// JSON string literals for the --json output of qorl-config-check and
// qorl-install-check, and UTF-8 for their text.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace qorl {

// The length of the well-formed UTF-8 sequence at p (Unicode's table of
// well-formed byte sequences: no overlong forms, no surrogates, nothing past
// U+10FFFF), or 0. `available` is at least 1.
std::size_t utf8_sequence_length(const unsigned char *p, std::size_t available);

// The bytes as a quoted JSON string: quotes, backslashes and control
// characters escaped; every byte that does not begin a well-formed UTF-8
// sequence becomes U+FFFD, so the result is always valid JSON in UTF-8.
std::string json_string(std::string_view bytes);

// One code point, below 0x110000 and no surrogate, as UTF-8.
void append_utf8(std::string &out, char32_t code_point);

} // namespace qorl
