// Formatting into fixed wide-character buffers that fails instead of cutting.
// Portable: no Windows headers.
#pragma once

#include <cstddef>

namespace qorl {

// MAX_PATH: every tunnel-mode path buffer, terminator included.
inline constexpr std::size_t TUNNEL_PATH_CAPACITY = 260;

// Each writes the whole result and its terminator, or leaves the buffer as
// it was and returns false. capacity counts characters, terminator included.

// destination = text
bool copy_text(wchar_t *destination, std::size_t capacity, const wchar_t *text);

// destination += suffix; also false when destination holds no terminator
// within capacity.
bool append_text(wchar_t *destination, std::size_t capacity, const wchar_t *suffix);

// destination += suffix, each single-byte character widened as it is (for
// the ASCII instance key).
bool append_narrow_text(wchar_t *destination, std::size_t capacity, const char *suffix);

// destination = directory + "\" + name
bool join_path(wchar_t *destination, std::size_t capacity, const wchar_t *directory,
               const wchar_t *name);

}  // namespace qorl
