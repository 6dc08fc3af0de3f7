#include "tun/path_attributes.h"

namespace qorl {

namespace {

// The values of windows.h, which this file does without.
constexpr std::uint32_t INVALID_ATTRIBUTES = 0xFFFFFFFFu;
constexpr std::uint32_t DIRECTORY_ATTRIBUTE = 0x10;
constexpr std::uint32_t REPARSE_POINT_ATTRIBUTE = 0x400;

}  // namespace

AttributeProblem attributes_problem(std::uint32_t attributes, PathKind kind) {
    if (attributes == INVALID_ATTRIBUTES) return AttributeProblem::unreadable;
    if ((attributes & REPARSE_POINT_ATTRIBUTE) != 0) return AttributeProblem::reparse_point;
    const bool is_directory = (attributes & DIRECTORY_ATTRIBUTE) != 0;
    if (kind == PathKind::directory && !is_directory) return AttributeProblem::not_a_directory;
    if (kind == PathKind::file && is_directory) return AttributeProblem::not_a_file;
    return AttributeProblem::none;
}

bool attributes_allow_trust(std::uint32_t attributes, PathKind kind) {
    return attributes_problem(attributes, kind) == AttributeProblem::none;
}

}  // namespace qorl
