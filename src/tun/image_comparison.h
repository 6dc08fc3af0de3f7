// Comparison of a reported process image path with the path the install
// walk built. Portable: no Windows headers.
#pragma once

namespace qorl {

// Equal length, and equal code units once 'A' to 'Z' are mapped onto 'a' to
// 'z'. Nothing else is folded or normalised: a short name, a "\\?\" prefix, a
// forward slash or a doubled separator makes the paths differ.
bool same_image_path(const wchar_t *reported, const wchar_t *expected);

}  // namespace qorl
