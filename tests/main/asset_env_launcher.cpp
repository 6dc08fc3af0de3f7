// Starts a program with an XRAY_LOCATION_ASSET value that cannot be passed in
// from Linux, and returns the program's exit code.
//   asset_env_launcher.exe surrogate PROGRAM [ARGS...]   an unpaired surrogate
//   asset_env_launcher.exe long:N PROGRAM [ARGS...]      N characters
// The value goes into an environment block of its own, since
// SetEnvironmentVariableW under Wine cuts long values.
#include <windows.h>

#include <cwchar>
#include <string>

int wmain(int argc, wchar_t **argv) {
    if (argc < 3) return 2;
    std::wstring value;
    if (std::wcscmp(argv[1], L"surrogate") == 0) {
        value = L"C:\\assets\xD800x";
    } else if (std::wcsncmp(argv[1], L"long:", 5) == 0) {
        value = L"C:\\";
        value.resize(static_cast<std::size_t>(std::wcstoul(argv[1] + 5, nullptr, 10)), L'a');
    } else {
        return 2;
    }

    std::wstring block;
    wchar_t *inherited = GetEnvironmentStringsW();
    if (!inherited) return 3;
    for (wchar_t *entry = inherited; *entry; entry += std::wcslen(entry) + 1) {
        block += entry;
        block += L'\0';
    }
    FreeEnvironmentStringsW(inherited);
    block += L"XRAY_LOCATION_ASSET=" + value;
    block += L'\0';
    block += L'\0';

    std::wstring command_line;
    for (int i = 2; i < argc; ++i) {
        if (i > 2) command_line += L' ';
        command_line += L'"';
        command_line += argv[i];
        command_line += L'"';
    }
    STARTUPINFOW startup = {};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION process = {};
    if (!CreateProcessW(nullptr, command_line.data(), nullptr, nullptr, TRUE, CREATE_UNICODE_ENVIRONMENT,
                        block.data(), nullptr, &startup, &process))
        return 4;
    CloseHandle(process.hThread);
    WaitForSingleObject(process.hProcess, INFINITE);
    DWORD code = 5;
    GetExitCodeProcess(process.hProcess, &code);
    CloseHandle(process.hProcess);
    return static_cast<int>(code);
}
