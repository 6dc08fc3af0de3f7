// The first test of a path in the install walk: what its file attributes
// allow. Portable: no Windows headers.
#pragma once

#include <cstdint>

namespace qorl {

enum class PathKind { directory, file };

// What the attributes alone refuse, the first that applies.
enum class AttributeProblem { none, unreadable, reparse_point, not_a_directory, not_a_file };

// unreadable for INVALID_FILE_ATTRIBUTES (the object is missing or cannot be
// read), reparse_point for any reparse point whatever it points to, then
// whether the directory bit matches the kind.
AttributeProblem attributes_problem(std::uint32_t attributes, PathKind kind);

bool attributes_allow_trust(std::uint32_t attributes, PathKind kind);

}  // namespace qorl
