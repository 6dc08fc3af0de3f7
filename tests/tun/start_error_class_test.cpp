#include <gtest/gtest.h>

#include "tun/start_error_class.h"

namespace {

struct StartErrorCase {
    const char *error_text;
    char start_class;
};

class StartErrorClass : public ::testing::TestWithParam<StartErrorCase> {};

TEST_P(StartErrorClass, IsReadFromTheErrorText) {
    EXPECT_EQ(qorl::classify_start_error(GetParam().error_text), GetParam().start_class)
        << GetParam().error_text;
}

INSTANTIATE_TEST_SUITE_P(
    Texts, StartErrorClass,
    ::testing::Values(
        // The filtering transaction needs its name and one form of the code.
        StartErrorCase{"FwpmTransactionCommit0 failed: FWP_E_IN_USE", 'W'},
        StartErrorCase{"FwpmTransactionCommit0: code -2144206838", 'W'},
        StartErrorCase{"FwpmTransactionCommit0: code 2150760458", 'W'},
        StartErrorCase{"FwpmTransactionCommit0: 0x8032000a", 'W'},
        StartErrorCase{"FwpmTransactionCommit0: 0x8032000A", 'E'},          // needles are exact
        StartErrorCase{"FwpmTransactionCommit0 failed: access denied", 'E'},
        StartErrorCase{"FwpmTransactionBegin0: FWP_E_IN_USE", 'E'},
        StartErrorCase{"FWP_E_IN_USE", 'E'},
        // The first row wins over the driver row.
        StartErrorCase{"wintun.dll: FwpmTransactionCommit0 FWP_E_IN_USE", 'W'},
        StartErrorCase{"failed to load wintun.dll", 'L'},
        StartErrorCase{"failed to load Wintun.dll", 'E'},
        StartErrorCase{"create adapter: os error 1247", 'A'},
        StartErrorCase{"Wintun adapter (os error 2)", 'A'},
        StartErrorCase{"Wintun adapter (os error 21)", 'A'},
        StartErrorCase{"Wintun adapter (os error 32)", 'A'},
        StartErrorCase{"Wintun adapter (os error 170)", 'A'},
        // The closing parenthesis keeps 2 from matching 22, 21 from 210.
        StartErrorCase{"Wintun adapter (os error 22)", 'E'},
        StartErrorCase{"Wintun adapter (os error 210)", 'E'},
        StartErrorCase{"Wintun adapter (os error 2", 'E'},
        StartErrorCase{"wintun adapter (os error 2)", 'E'},
        StartErrorCase{"os error 2) without the adapter", 'E'},
        StartErrorCase{"", 'E'},
        StartErrorCase{"unknown config id: tun", 'E'}));

TEST(StartErrorClass, OnlyBusyFilteringAndAdapterErrorsAreRetried) {
    EXPECT_TRUE(qorl::is_retried_start_class('W'));
    EXPECT_TRUE(qorl::is_retried_start_class('A'));
    EXPECT_FALSE(qorl::is_retried_start_class('L'));
    EXPECT_FALSE(qorl::is_retried_start_class('E'));
}

}  // namespace
