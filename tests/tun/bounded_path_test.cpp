#include "tun/bounded_path.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using qorl::TUNNEL_PATH_CAPACITY;

std::wstring of_length(std::size_t length) { return std::wstring(length, L'p'); }

TEST(JoinPath, PutsOneSeparatorBetween) {
    wchar_t path[TUNNEL_PATH_CAPACITY];
    ASSERT_TRUE(qorl::join_path(path, TUNNEL_PATH_CAPACITY, L"C:\\Program Files", L"QORL"));
    EXPECT_EQ(std::wstring(path), L"C:\\Program Files\\QORL");
}

// A result of 259 characters fits with its terminator; one more does not, and
// the buffer is left as it was.
TEST(JoinPath, FitsUpTo259Characters) {
    wchar_t path[TUNNEL_PATH_CAPACITY];
    const std::wstring directory = of_length(250);
    ASSERT_TRUE(qorl::join_path(path, TUNNEL_PATH_CAPACITY, directory.c_str(), L"12345678"));
    EXPECT_EQ(std::wstring(path).size(), 259u);
    EXPECT_FALSE(qorl::join_path(path, TUNNEL_PATH_CAPACITY, directory.c_str(), L"123456789"));
    EXPECT_EQ(std::wstring(path).size(), 259u);
    EXPECT_FALSE(qorl::join_path(path, TUNNEL_PATH_CAPACITY, of_length(259).c_str(), L""));
    EXPECT_FALSE(qorl::join_path(path, TUNNEL_PATH_CAPACITY, of_length(4000).c_str(), L"x"));
}

TEST(AppendText, ExtendsUpTo259Characters) {
    wchar_t path[TUNNEL_PATH_CAPACITY];
    ASSERT_TRUE(qorl::copy_text(path, TUNNEL_PATH_CAPACITY, of_length(255).c_str()));
    EXPECT_TRUE(qorl::append_text(path, TUNNEL_PATH_CAPACITY, L"\\bin"));
    EXPECT_EQ(std::wstring(path), of_length(255) + L"\\bin");
    EXPECT_FALSE(qorl::append_text(path, TUNNEL_PATH_CAPACITY, L"x"));
    EXPECT_EQ(std::wstring(path).size(), 259u);
    EXPECT_TRUE(qorl::append_text(path, TUNNEL_PATH_CAPACITY, L""));
}

TEST(AppendText, FailsWithoutTerminatorInTheBuffer) {
    wchar_t path[TUNNEL_PATH_CAPACITY + 1];
    for (wchar_t &c : path) c = L'p';
    path[TUNNEL_PATH_CAPACITY] = 0;  // just past the capacity
    EXPECT_FALSE(qorl::append_text(path, TUNNEL_PATH_CAPACITY, L""));
    EXPECT_FALSE(qorl::append_narrow_text(path, TUNNEL_PATH_CAPACITY, ""));
}

TEST(AppendNarrowText, WidensEachCharacter) {
    wchar_t text[8];
    ASSERT_TRUE(qorl::copy_text(text, 8, L"k-"));
    ASSERT_TRUE(qorl::append_narrow_text(text, 8, "ab\xe9"));
    EXPECT_EQ(std::wstring(text), std::wstring(L"k-ab") + wchar_t(0xe9));
    EXPECT_FALSE(qorl::append_narrow_text(text, 8, "xyz"));
    EXPECT_TRUE(qorl::append_narrow_text(text, 8, "xy"));
}

TEST(CopyText, FitsUpTo259Characters) {
    wchar_t path[TUNNEL_PATH_CAPACITY];
    EXPECT_TRUE(qorl::copy_text(path, TUNNEL_PATH_CAPACITY, of_length(259).c_str()));
    EXPECT_FALSE(qorl::copy_text(path, TUNNEL_PATH_CAPACITY, of_length(260).c_str()));
    EXPECT_EQ(std::wstring(path), of_length(259));
}

// The walk's longest path is the install directory's qorl-worker.exe: with a
// Program Files folder of 220 characters it needs 259, with 221 it cannot be
// built.
TEST(InstallPaths, LongestPathBoundsTheProgramFilesFolder) {
    auto build_worker_path = [](const std::wstring &program_files) {
        wchar_t path[TUNNEL_PATH_CAPACITY];
        wchar_t worker[TUNNEL_PATH_CAPACITY];
        return qorl::join_path(path, TUNNEL_PATH_CAPACITY, program_files.c_str(), L"QORL") &&
               qorl::append_text(path, TUNNEL_PATH_CAPACITY, L"\\app") &&
               qorl::append_text(path, TUNNEL_PATH_CAPACITY, L"\\resources") &&
               qorl::append_text(path, TUNNEL_PATH_CAPACITY, L"\\bin") &&
               qorl::join_path(worker, TUNNEL_PATH_CAPACITY, path, L"qorl-worker.exe");
    };
    EXPECT_TRUE(build_worker_path(of_length(220)));
    EXPECT_FALSE(build_worker_path(of_length(221)));
}

}  // namespace
