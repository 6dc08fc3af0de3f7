// The first test of a path in the install walk: what its file attributes
// allow. Portable: no Windows headers.
#pragma once

#include <cstdint>

namespace qorl {

enum class PathKind { directory, file };

// False for INVALID_FILE_ATTRIBUTES (the object is missing or cannot be
// read), for any reparse point whatever it points to, and when the
// directory bit does not match the kind.
bool attributes_allow_trust(std::uint32_t attributes, PathKind kind);

}  // namespace qorl
