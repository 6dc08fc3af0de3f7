#include "tun/environment_entry.h"

#include <gtest/gtest.h>

namespace {

struct EntryCase {
    const wchar_t *entry;
    std::size_t name_length;
};

class EnvironmentEntryTest : public ::testing::TestWithParam<EntryCase> {};

TEST_P(EnvironmentEntryTest, NamesTheVariableToDelete) {
    EXPECT_EQ(qorl::deletable_name_length(GetParam().entry), GetParam().name_length);
}

INSTANTIATE_TEST_SUITE_P(
    Entries, EnvironmentEntryTest,
    ::testing::Values(EntryCase{L"PATH=C:\\windows", 4}, EntryCase{L"XRAY_LOCATION_ASSET=", 19},
                      EntryCase{L"A=B=C", 1}, EntryCase{L"=C:=C:\\work", 0},
                      EntryCase{L"=", 0}, EntryCase{L"=::=::\\", 0},
                      EntryCase{L"NO_EQUALS_SIGN", 0}, EntryCase{L"x", 0}));

}  // namespace
