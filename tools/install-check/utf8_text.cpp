/*
 * Converts UTF-16 to UTF-8 one code point at a time, joining surrogate pairs before append_utf8
 * encodes them.
 */
#include "utf8_text.h"

#include "json_text.h"

namespace qorl {

namespace {

constexpr char32_t REPLACEMENT_CHARACTER = 0xFFFD;

bool is_high_surrogate(char32_t c) { return c >= 0xD800 && c <= 0xDBFF; }
bool is_low_surrogate(char32_t c) { return c >= 0xDC00 && c <= 0xDFFF; }

}  // namespace

std::string utf8_text(std::wstring_view text) {
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        // wchar_t is 16 bits on Windows: one UTF-16 code unit each.
        const char32_t unit = static_cast<char16_t>(text[i]);
        char32_t c = unit;
        if (is_high_surrogate(unit) && i + 1 < text.size() &&
            is_low_surrogate(static_cast<char16_t>(text[i + 1]))) {
            // Each half carries ten bits: D83D DE00 gives 0x10000 + 0xF400 + 0x200 = 0x1F600.
            c = 0x10000 + ((unit - 0xD800) << 10) + (static_cast<char16_t>(text[i + 1]) - 0xDC00);
            // Skips the low half, which would otherwise be seen again as unpaired.
            ++i;
        } else if (is_high_surrogate(unit) || is_low_surrogate(unit)) {
            c = REPLACEMENT_CHARACTER;
        }
        append_utf8(out, c);
    }
    return out;
}

}  // namespace qorl
