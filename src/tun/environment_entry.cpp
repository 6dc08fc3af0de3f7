#include "tun/environment_entry.h"

namespace qorl {

std::size_t deletable_name_length(const wchar_t *entry) {
    if (entry[0] == L'=') return 0;
    for (std::size_t i = 0; entry[i] != 0; ++i) {
        if (entry[i] == L'=') return i;
    }
    return 0;
}

}  // namespace qorl
