#include "tun/image_comparison.h"

#include <cstddef>

namespace qorl {

namespace {

wchar_t fold_ascii_letter(wchar_t c) {
    return (c >= L'A' && c <= L'Z') ? static_cast<wchar_t>(c - L'A' + L'a') : c;
}

}  // namespace

bool same_image_path(const wchar_t *reported, const wchar_t *expected) {
    std::size_t i = 0;
    for (; reported[i] != 0 && expected[i] != 0; ++i) {
        if (fold_ascii_letter(reported[i]) != fold_ascii_letter(expected[i])) return false;
    }
    return reported[i] == 0 && expected[i] == 0;
}

}  // namespace qorl
