#include "tun/path_attributes.h"

namespace qorl {

namespace {

// The values of windows.h, which this file does without.
constexpr std::uint32_t INVALID_ATTRIBUTES = 0xFFFFFFFFu;
constexpr std::uint32_t DIRECTORY_ATTRIBUTE = 0x10;
constexpr std::uint32_t REPARSE_POINT_ATTRIBUTE = 0x400;

}  // namespace

bool attributes_allow_trust(std::uint32_t attributes, PathKind kind) {
    if (attributes == INVALID_ATTRIBUTES) return false;
    if ((attributes & REPARSE_POINT_ATTRIBUTE) != 0) return false;
    const bool is_directory = (attributes & DIRECTORY_ATTRIBUTE) != 0;
    return is_directory == (kind == PathKind::directory);
}

}  // namespace qorl
