/*
 * Runs qorl::same_image_path over pairs of path strings and expects a match only where they differ
 * in nothing but the case of ASCII letters. The table checks each spelling against one fixed path
 * in both argument orders; a separate test covers characters beyond and just outside the letter
 * range.
 */
#include "tun/image_comparison.h"

#include <gtest/gtest.h>

#include <string>

namespace {

const std::wstring EXPECTED = L"C:\\Program Files\\QORL\\qorl.exe";

struct ImageCase {
    std::wstring reported;
    bool same;
};

class ImageComparisonTest : public ::testing::TestWithParam<ImageCase> {};

TEST_P(ImageComparisonTest, ComparesOnlyAsciiLettersCaselessly) {
    const ImageCase &c = GetParam();
    EXPECT_EQ(qorl::same_image_path(c.reported.c_str(), EXPECTED.c_str()), c.same);
    // The swapped call catches a comparison that stops at the end of one argument: "qorl.ex" is a
    // prefix of EXPECTED's file name and must fail in either order.
    EXPECT_EQ(qorl::same_image_path(EXPECTED.c_str(), c.reported.c_str()), c.same);
}

INSTANTIATE_TEST_SUITE_P(
    Paths, ImageComparisonTest,
    ::testing::Values(
        ImageCase{L"C:\\Program Files\\QORL\\qorl.exe", true},
        ImageCase{L"c:\\PROGRAM FILES\\qorl\\QORL.EXE", true},
        ImageCase{L"C:\\Program Files\\QORL\\qorl.ex", false},
        ImageCase{L"C:\\Program Files\\QORL\\qorl.exe ", false},
        ImageCase{L"C:\\Program Files\\QORL\\qorl.exe\\", false},
        ImageCase{L"C:\\PROGRA~1\\QORL\\qorl.exe", false},
        ImageCase{L"\\\\?\\C:\\Program Files\\QORL\\qorl.exe", false},
        ImageCase{L"\\??\\C:\\Program Files\\QORL\\qorl.exe", false},
        ImageCase{L"C:/Program Files/QORL/qorl.exe", false},
        ImageCase{L"C:\\Program Files\\\\QORL\\qorl.exe", false},
        ImageCase{L"C:\\Program Files\\QORL\\app\\qorl.exe", false},
        ImageCase{L"D:\\Program Files\\QORL\\qorl.exe", false},
        ImageCase{L"", false}));

// Only 'A' to 'Z' fold: a non-ASCII letter in another case is another path.
TEST(ImageComparison, DoesNotFoldNonAsciiLetters) {
    // U+00E9 and U+00C9 differ by 0x20, just as 'a' and 'A' do, so a fold without a range check
    // would make them equal.
    const std::wstring lower = L"C:\\Programme\\\u00e9\\qorl.exe";
    const std::wstring upper = L"C:\\Programme\\\u00c9\\qorl.exe";
    EXPECT_TRUE(qorl::same_image_path(lower.c_str(), lower.c_str()));
    EXPECT_FALSE(qorl::same_image_path(lower.c_str(), upper.c_str()));
    // The letters just outside the range fold onto nothing.
    EXPECT_FALSE(qorl::same_image_path(L"@[", L"`{"));
}

}  // namespace
