// Owns a window and starts qorl-elevate.exe with it as the prompt's owner:
//   elevate_window_owner HELPER NAMED KEY
// runs HELPER --worker-win-tun-v1 PID:KEY WINDOW, where PID is this
// process's own ID when NAMED is "self" and NAMED itself otherwise. The
// helper shares the standard streams; the exit status is the helper's. The
// window is message-only, since Wine here has no display for any other kind.
#include <windows.h>

#include <cwchar>
#include <string>

int wmain(int argc, wchar_t **argv) {
    if (argc != 4) return 120;
    const HWND window = CreateWindowExW(0, L"STATIC", L"qorl-elevate owner", 0, 0, 0, 0, 0,
                                        HWND_MESSAGE, nullptr, nullptr, nullptr);
    if (window == nullptr) return 121;

    const std::wstring named =
        std::wcscmp(argv[2], L"self") == 0 ? std::to_wstring(GetCurrentProcessId()) : argv[2];
    std::wstring command = L"\"" + std::wstring(argv[1]) + L"\" --worker-win-tun-v1 " + named + L":" +
                           argv[3] + L" " +
                           std::to_wstring(static_cast<unsigned long long>(reinterpret_cast<UINT_PTR>(window)));
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION helper{};
    if (!CreateProcessW(nullptr, command.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr, &startup,
                        &helper)) {
        return 122;
    }
    CloseHandle(helper.hThread);
    // Messages keep flowing while the helper runs, as in an application.
    for (;;) {
        const DWORD woken = MsgWaitForMultipleObjects(1, &helper.hProcess, FALSE, INFINITE, QS_ALLINPUT);
        if (woken == WAIT_OBJECT_0) break;
        if (woken != WAIT_OBJECT_0 + 1) return 123;
        MSG message;
        while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) DispatchMessageW(&message);
    }
    DWORD status = 124;
    GetExitCodeProcess(helper.hProcess, &status);
    CloseHandle(helper.hProcess);
    DestroyWindow(window);
    return static_cast<int>(status);
}
