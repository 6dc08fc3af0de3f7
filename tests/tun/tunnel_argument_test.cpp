#include "tun/tunnel_argument.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace {

const std::string KEY = "0123456789abcdef0123456789abcdef";

struct ArgumentCase {
    std::string text;
    bool accepted;
    std::uint32_t parent_process_id;
};

class TunnelArgumentTest : public ::testing::TestWithParam<ArgumentCase> {};

TEST_P(TunnelArgumentTest, ParsesOrRefuses) {
    const ArgumentCase &c = GetParam();
    qorl::TunnelArgument argument{};
    std::memset(argument.instance_key, 'x', sizeof argument.instance_key);
    ASSERT_EQ(qorl::parse_tunnel_argument(c.text.c_str(), argument), c.accepted) << c.text;
    if (!c.accepted) return;
    EXPECT_EQ(argument.parent_process_id, c.parent_process_id);
    EXPECT_EQ(std::string(argument.instance_key), c.text.substr(c.text.find(':') + 1));
    EXPECT_EQ(argument.instance_key[qorl::INSTANCE_KEY_LENGTH], '\0');
}

INSTANTIATE_TEST_SUITE_P(
    Grammar, TunnelArgumentTest,
    ::testing::Values(
        ArgumentCase{"1234:" + KEY, true, 1234},
        ArgumentCase{"4:" + KEY, true, 4},
        ArgumentCase{"4294967294:" + KEY, true, 4294967294u},
        ArgumentCase{"0000000004:" + KEY, true, 4},
        ArgumentCase{"ffffffffffffffffffffffffffffffff", false, 0},
        ArgumentCase{"1234" + KEY, false, 0},
        ArgumentCase{":" + KEY, false, 0},
        ArgumentCase{"", false, 0},
        // Eleven digits are too many even when they are leading zeros.
        ArgumentCase{"00000001234:" + KEY, false, 0},
        ArgumentCase{"12345678901:" + KEY, false, 0},
        ArgumentCase{"+1234:" + KEY, false, 0},
        ArgumentCase{"-1234:" + KEY, false, 0},
        ArgumentCase{" 1234:" + KEY, false, 0},
        ArgumentCase{"1234 :" + KEY, false, 0},
        ArgumentCase{"12a4:" + KEY, false, 0},
        ArgumentCase{"0x12:" + KEY, false, 0},
        ArgumentCase{"0:" + KEY, false, 0},
        ArgumentCase{"1:" + KEY, false, 0},
        ArgumentCase{"2:" + KEY, false, 0},
        ArgumentCase{"3:" + KEY, false, 0},
        ArgumentCase{"4294967295:" + KEY, false, 0},
        ArgumentCase{"4294967296:" + KEY, false, 0},
        ArgumentCase{"9999999999:" + KEY, false, 0},
        ArgumentCase{"1234:" + KEY.substr(1), false, 0},
        ArgumentCase{"1234:" + KEY + "0", false, 0},
        ArgumentCase{"1234:0123456789ABCDEF0123456789abcdef", false, 0},
        ArgumentCase{"1234:0123456789abcdeF0123456789abcdef", false, 0},
        ArgumentCase{"1234:0123456789abcdeg0123456789abcdef", false, 0},
        ArgumentCase{"1234:0123456789abcde:0123456789abcdef", false, 0},
        ArgumentCase{"1234:" + KEY.substr(0, 31) + ":", false, 0},
        ArgumentCase{"1234:" + KEY + "\n", false, 0},
        ArgumentCase{"1234:" + KEY.substr(0, 31) + " ", false, 0}));

TEST(TunnelArgument, RefusesNull) {
    qorl::TunnelArgument argument{};
    EXPECT_FALSE(qorl::parse_tunnel_argument(nullptr, argument));
}

TEST(PipeName, IsThePrefixAndTheKey) {
    wchar_t name[qorl::PIPE_NAME_CAPACITY];
    ASSERT_TRUE(qorl::format_pipe_name(KEY.c_str(), name));
    EXPECT_EQ(std::wstring(name), L"\\\\.\\pipe\\qorl-tun-0123456789abcdef0123456789abcdef");
}

TEST(PipeName, FailsRatherThanCuts) {
    // 18 prefix characters, so 77 key characters and the terminator fill all 96.
    wchar_t name[qorl::PIPE_NAME_CAPACITY];
    EXPECT_TRUE(qorl::format_pipe_name(std::string(77, 'a').c_str(), name));
    EXPECT_EQ(std::wstring(name).size(), 95u);
    EXPECT_FALSE(qorl::format_pipe_name(std::string(78, 'a').c_str(), name));
}

}  // namespace
