// Stands in for qorl-worker.exe beside qorl-elevate.exe: writes what it was
// started with to probe-record.txt in its own folder, one line each (every
// argument after its own name, then its working directory, in UTF-8, then its
// process ID), and exits with the number in probe-status.txt there (0
// without one).
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <cwchar>
#include <string>

namespace {

std::string utf8(const wchar_t *text) {
    const int size = WideCharToMultiByte(CP_UTF8, 0, text, -1, nullptr, 0, nullptr, nullptr);
    if (size <= 0) return "?";
    std::string out(static_cast<std::size_t>(size), '\0');
    WideCharToMultiByte(CP_UTF8, 0, text, -1, out.data(), size, nullptr, nullptr);
    out.pop_back();
    return out;
}

}  // namespace

int wmain(int argc, wchar_t **argv) {
    wchar_t folder[MAX_PATH];
    const DWORD length = GetModuleFileNameW(nullptr, folder, MAX_PATH);
    if (length == 0 || length >= MAX_PATH) return 120;
    *(std::wcsrchr(folder, L'\\') + 1) = 0;
    wchar_t cwd[MAX_PATH];
    const DWORD cwd_length = GetCurrentDirectoryW(MAX_PATH, cwd);
    if (cwd_length == 0 || cwd_length >= MAX_PATH) return 121;

    std::FILE *record = _wfopen((std::wstring(folder) + L"probe-record.txt").c_str(), L"wb");
    if (record == nullptr) return 122;
    for (int i = 1; i < argc; ++i) std::fprintf(record, "%s\n", utf8(argv[i]).c_str());
    std::fprintf(record, "%s\n", utf8(cwd).c_str());
    std::fprintf(record, "%lu\n", GetCurrentProcessId());
    std::fclose(record);

    int status = 0;
    if (std::FILE *given = _wfopen((std::wstring(folder) + L"probe-status.txt").c_str(), L"rb")) {
        if (std::fscanf(given, "%d", &status) != 1) status = 123;
        std::fclose(given);
    }
    return status;
}
