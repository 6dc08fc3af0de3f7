// Owns a window and starts qorl-elevate.exe with it as the prompt's owner:
//   elevate_window_owner HELPER NAMED KEY [closed-output]
// runs HELPER --worker-win-tun-v1 PID:KEY WINDOW, where PID is this
// process's own ID when NAMED is "self" and NAMED itself otherwise. The
// helper shares the standard streams, except with "closed-output": then its
// standard output is a pipe that nobody reads any more, and it gets no
// window (that case is about the output alone). The exit status is the
// helper's. The window is message-only, since Wine here has no display for
// any other kind.
#include <windows.h>

#include <cwchar>
#include <string>

int wmain(int argc, wchar_t **argv) {
    const bool closed_output = argc == 5 && std::wcscmp(argv[4], L"closed-output") == 0;
    if (argc != 4 && !closed_output) return 120;
    // Wine starts its desktop process for the first window of a prefix; under
    // a loaded machine that start can fail the first calls, so a few tries.
    HWND window = nullptr;
    for (int tries = 0; !closed_output && window == nullptr && tries < 100; ++tries) {
        window = CreateWindowExW(0, L"STATIC", L"qorl-elevate owner", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr,
                                 nullptr, nullptr);
        if (window == nullptr) Sleep(200);
    }
    if (!closed_output && window == nullptr) return 121;

    const std::wstring named =
        std::wcscmp(argv[2], L"self") == 0 ? std::to_wstring(GetCurrentProcessId()) : argv[2];
    std::wstring command = L"\"" + std::wstring(argv[1]) + L"\" --worker-win-tun-v1 " + named + L":" + argv[3];
    if (window != nullptr)
        command += L" " + std::to_wstring(static_cast<unsigned long long>(reinterpret_cast<UINT_PTR>(window)));
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    HANDLE unread_output = nullptr;
    if (closed_output) {
        SECURITY_ATTRIBUTES inheritable{sizeof inheritable, nullptr, TRUE};
        HANDLE reader = nullptr;
        if (!CreatePipe(&reader, &unread_output, &inheritable, 0)) return 125;
        CloseHandle(reader);
        startup.dwFlags = STARTF_USESTDHANDLES;
        startup.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
        startup.hStdOutput = unread_output;
        startup.hStdError = GetStdHandle(STD_ERROR_HANDLE);
    }
    PROCESS_INFORMATION helper{};
    const BOOL created = CreateProcessW(nullptr, command.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr,
                                        &startup, &helper);
    if (unread_output != nullptr) CloseHandle(unread_output);
    if (!created) return 122;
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
    if (window != nullptr) DestroyWindow(window);
    return static_cast<int>(status);
}
