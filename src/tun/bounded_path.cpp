#include "tun/bounded_path.h"

namespace qorl {

namespace {

template <typename Char>
std::size_t text_length(const Char *text) {
    std::size_t length = 0;
    while (text[length] != 0) ++length;
    return length;
}

// The length of the text in the buffer, or capacity when no terminator lies
// within it.
std::size_t length_within(const wchar_t *buffer, std::size_t capacity) {
    std::size_t length = 0;
    while (length < capacity && buffer[length] != 0) ++length;
    return length;
}

// True when used characters, extra characters and a terminator fit.
bool fits(std::size_t used, std::size_t extra, std::size_t capacity) {
    return used < capacity && extra < capacity - used;
}

void put(wchar_t *destination, const wchar_t *text, std::size_t length) {
    for (std::size_t i = 0; i < length; ++i) destination[i] = text[i];
}

}  // namespace

bool copy_text(wchar_t *destination, std::size_t capacity, const wchar_t *text) {
    const std::size_t length = text_length(text);
    if (!fits(0, length, capacity)) return false;
    put(destination, text, length);
    destination[length] = 0;
    return true;
}

bool append_text(wchar_t *destination, std::size_t capacity, const wchar_t *suffix) {
    const std::size_t used = length_within(destination, capacity);
    const std::size_t length = text_length(suffix);
    if (!fits(used, length, capacity)) return false;
    put(destination + used, suffix, length);
    destination[used + length] = 0;
    return true;
}

bool append_narrow_text(wchar_t *destination, std::size_t capacity, const char *suffix) {
    const std::size_t used = length_within(destination, capacity);
    const std::size_t length = text_length(suffix);
    if (!fits(used, length, capacity)) return false;
    for (std::size_t i = 0; i < length; ++i) {
        destination[used + i] = static_cast<wchar_t>(static_cast<unsigned char>(suffix[i]));
    }
    destination[used + length] = 0;
    return true;
}

bool join_path(wchar_t *destination, std::size_t capacity, const wchar_t *directory,
               const wchar_t *name) {
    const std::size_t directory_length = text_length(directory);
    const std::size_t name_length = text_length(name);
    // directory, separator, name and terminator
    if (!fits(directory_length + 1, name_length, capacity)) return false;
    put(destination, directory, directory_length);
    destination[directory_length] = L'\\';
    put(destination + directory_length + 1, name, name_length);
    destination[directory_length + 1 + name_length] = 0;
    return true;
}

}  // namespace qorl
