#include "tun/path_attributes.h"

#include <gtest/gtest.h>

namespace {

using qorl::PathKind;

struct AttributeCase {
    std::uint32_t attributes;
    PathKind kind;
    bool allowed;
};

class PathAttributesTest : public ::testing::TestWithParam<AttributeCase> {};

TEST_P(PathAttributesTest, AllowsOnlyThePlainKind) {
    const AttributeCase &c = GetParam();
    EXPECT_EQ(qorl::attributes_allow_trust(c.attributes, c.kind), c.allowed)
        << std::hex << c.attributes;
}

INSTANTIATE_TEST_SUITE_P(
    Attributes, PathAttributesTest,
    ::testing::Values(
        AttributeCase{0x10, PathKind::directory, true},
        AttributeCase{0x11, PathKind::directory, true},     // read-only directory
        AttributeCase{0x20, PathKind::file, true},
        AttributeCase{0x80, PathKind::file, true},          // normal
        AttributeCase{0x21, PathKind::file, true},
        AttributeCase{0x10, PathKind::file, false},         // a directory named qorlcore.dll
        AttributeCase{0x20, PathKind::directory, false},    // a file where a directory belongs
        AttributeCase{0x410, PathKind::directory, false},   // junction or directory link
        AttributeCase{0x420, PathKind::file, false},        // file symbolic link
        AttributeCase{0x400, PathKind::file, false},
        AttributeCase{0xFFFFFFFFu, PathKind::directory, false},
        AttributeCase{0xFFFFFFFFu, PathKind::file, false}));

}  // namespace
