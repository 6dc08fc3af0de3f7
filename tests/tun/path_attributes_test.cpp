#include "tun/path_attributes.h"

#include <gtest/gtest.h>

namespace {

using qorl::AttributeProblem;
using qorl::PathKind;

struct AttributeCase {
    std::uint32_t attributes;
    PathKind kind;
    AttributeProblem problem;
};

class PathAttributesTest : public ::testing::TestWithParam<AttributeCase> {};

TEST_P(PathAttributesTest, AllowsOnlyThePlainKind) {
    const AttributeCase &c = GetParam();
    EXPECT_EQ(qorl::attributes_problem(c.attributes, c.kind), c.problem)
        << std::hex << c.attributes;
    EXPECT_EQ(qorl::attributes_allow_trust(c.attributes, c.kind),
              c.problem == AttributeProblem::none)
        << std::hex << c.attributes;
}

INSTANTIATE_TEST_SUITE_P(
    Attributes, PathAttributesTest,
    ::testing::Values(
        AttributeCase{0x10, PathKind::directory, AttributeProblem::none},
        // read-only directory
        AttributeCase{0x11, PathKind::directory, AttributeProblem::none},
        AttributeCase{0x20, PathKind::file, AttributeProblem::none},
        AttributeCase{0x80, PathKind::file, AttributeProblem::none},   // normal
        AttributeCase{0x21, PathKind::file, AttributeProblem::none},
        // a directory named qorlcore.dll
        AttributeCase{0x10, PathKind::file, AttributeProblem::not_a_file},
        // a file where a directory belongs
        AttributeCase{0x20, PathKind::directory, AttributeProblem::not_a_directory},
        // junction or directory link
        AttributeCase{0x410, PathKind::directory, AttributeProblem::reparse_point},
        // file symbolic link
        AttributeCase{0x420, PathKind::file, AttributeProblem::reparse_point},
        AttributeCase{0x400, PathKind::file, AttributeProblem::reparse_point},
        AttributeCase{0xFFFFFFFFu, PathKind::directory, AttributeProblem::unreadable},
        AttributeCase{0xFFFFFFFFu, PathKind::file, AttributeProblem::unreadable}));

}  // namespace
