#include "text_position.h"

namespace qorl {

TextPosition text_position(const char *text, std::size_t offset) {
    TextPosition position{1, 1};
    for (std::size_t i = 0; i < offset; ++i) {
        const unsigned char b = static_cast<unsigned char>(text[i]);
        if (b == '\n') {
            ++position.line;
            position.column = 1;
        } else if ((b & 0xC0) != 0x80) {
            // UTF-8 continuation bytes belong to the character before them.
            ++position.column;
        }
    }
    return position;
}

} // namespace qorl
