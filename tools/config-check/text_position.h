// Line and column of a byte offset, as an editor shows them.
#pragma once

#include <cstddef>

namespace qorl {

struct TextPosition {
    std::size_t line;    // from 1, lines end at a line feed
    std::size_t column;  // from 1, in UTF-8 characters
};

TextPosition text_position(const char *text, std::size_t offset);

} // namespace qorl
