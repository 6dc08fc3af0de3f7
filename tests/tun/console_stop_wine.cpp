// The tunnel worker's console handler in a process of its own
// (console_stop_child.cpp). Wine produces no close, logoff or shutdown
// event, so the child hands each event to the handler itself, on a thread,
// as the system would. Ctrl+C and Ctrl+Break let the process go on and
// return its own status; after the other three the system would end the
// process as soon as the handler returns, so the handler ends it first with
// the status the driver reported, or 70 once 4.5 s have passed without it.
#include <windows.h>

#include <gtest/gtest.h>

#include <string>

namespace {

struct EventCase {
    const char *name;
    const wchar_t *arguments;
    DWORD exit_code;
    ULONGLONG at_least_ms;
};

void PrintTo(const EventCase &c, std::ostream *out) { *out << c.name; }

std::wstring child_image() {
    wchar_t image[MAX_PATH];
    const DWORD length = GetModuleFileNameW(nullptr, image, MAX_PATH);
    if (length == 0 || length >= MAX_PATH) return {};
    std::wstring path(image, length);
    return path.substr(0, path.rfind(L'\\') + 1) + L"tun_console_stop_child.exe";
}

class ConsoleEvent : public ::testing::TestWithParam<EventCase> {};

TEST_P(ConsoleEvent, EndsWithTheDriversStatus) {
    std::wstring command = L"\"" + child_image() + L"\" " + GetParam().arguments;
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION info{};
    const ULONGLONG started = GetTickCount64();
    ASSERT_TRUE(CreateProcessW(nullptr, command.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr,
                               &startup, &info));
    const DWORD waited = WaitForSingleObject(info.hProcess, 20000);
    const ULONGLONG elapsed = GetTickCount64() - started;
    DWORD exit_code = 0;
    GetExitCodeProcess(info.hProcess, &exit_code);
    if (waited != WAIT_OBJECT_0) TerminateProcess(info.hProcess, 1);
    CloseHandle(info.hThread);
    CloseHandle(info.hProcess);
    ASSERT_EQ(waited, WAIT_OBJECT_0);
    EXPECT_EQ(exit_code, GetParam().exit_code);
    // The tick count moves in steps of up to 17 ms under Wine.
    EXPECT_GE(elapsed + 17, GetParam().at_least_ms);
}

INSTANTIATE_TEST_SUITE_P(
    Events, ConsoleEvent,
    ::testing::Values(EventCase{"CtrlCLetsTheDriverReturn", L"c 65", 3, 0},
                      EventCase{"CtrlBreakLetsTheDriverReturn", L"break 65", 3, 0},
                      EventCase{"CloseEndsWithTheReportedStatus", L"close 65", 65, 0},
                      EventCase{"LogoffEndsWithTheReportedStatus", L"logoff 69", 69, 0},
                      EventCase{"ShutdownEndsWithTheReportedStatus", L"shutdown 70", 70, 0},
                      EventCase{"CloseWithTheCleanupNotOverEndsWith70", L"close never", 70, 4500}),
    [](const auto &info) { return std::string(info.param.name); });

}  // namespace
