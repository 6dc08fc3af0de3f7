// Which entries of an environment block tunnel mode deletes. Portable: no
// Windows headers.
#pragma once

#include <cstddef>

namespace qorl {

// The length of the variable name to delete for one terminated entry of an
// environment block, or 0 when the entry stays: one that begins with '='
// (the hidden per-drive directories) or holds no '=' at all.
std::size_t deletable_name_length(const wchar_t *entry);

}  // namespace qorl
