// pipe_intruder.exe PIPE: another program of the same user that connects to
// the tunnel pipe before the worker does, as the attack on Node's own pipe
// did. It prints, one "name=value" line each on standard output:
//   connected=1|0     whether it got the pipe
//   dacl=SDDL         the pipe's DACL as GetSecurityInfo reads it back
//   wrote=1           it answered 'R' at once, as a fake worker would
//   bytes=N           what the server sent it before dropping it (0 is right)
//   dropped=1|0       whether the server disconnected it within 20 s
//   held_ms=MS        from its connection to being dropped
#include <windows.h>
#include <aclapi.h>
#include <sddl.h>

#include <cstdio>

int wmain(int argc, wchar_t **argv) {
    if (argc != 2) {
        std::fputs("usage: pipe_intruder.exe PIPE\n", stderr);
        return 64;
    }
    HANDLE pipe = INVALID_HANDLE_VALUE;
    for (int tries = 0; tries < 500 && pipe == INVALID_HANDLE_VALUE; ++tries) {
        pipe = CreateFileW(argv[1], GENERIC_READ | GENERIC_WRITE | READ_CONTROL, 0, nullptr, OPEN_EXISTING, 0,
                           nullptr);
        if (pipe == INVALID_HANDLE_VALUE) Sleep(10);
    }
    std::printf("connected=%d\n", pipe != INVALID_HANDLE_VALUE);
    std::fflush(stdout);
    if (pipe == INVALID_HANDLE_VALUE) return 1;
    const ULONGLONG connected_at = GetTickCount64();

    PSECURITY_DESCRIPTOR security = nullptr;
    wchar_t *sddl = nullptr;
    const DWORD read_back = GetSecurityInfo(pipe, SE_KERNEL_OBJECT, DACL_SECURITY_INFORMATION, nullptr, nullptr,
                                            nullptr, nullptr, &security);
    if (read_back == ERROR_SUCCESS &&
        ConvertSecurityDescriptorToStringSecurityDescriptorW(security, SDDL_REVISION_1, DACL_SECURITY_INFORMATION,
                                                             &sddl, nullptr)) {
        std::printf("dacl=%ls\n", sddl);
        LocalFree(sddl);
    } else {
        std::printf("dacl=error %lu\n", read_back == ERROR_SUCCESS ? GetLastError() : read_back);
    }
    if (security != nullptr) LocalFree(security);

    DWORD written = 0;
    std::printf("wrote=%d\n", WriteFile(pipe, "R", 1, &written, nullptr) && written == 1);
    std::fflush(stdout);

    DWORD available = 0;
    bool dropped = false;
    DWORD total = 0;
    while (GetTickCount64() - connected_at < 20000) {
        if (!PeekNamedPipe(pipe, nullptr, 0, nullptr, &available, nullptr)) {
            dropped = true;
            break;
        }
        total = available > total ? available : total;
        Sleep(10);
    }
    std::printf("bytes=%lu\ndropped=%d\nheld_ms=%llu\n", total, dropped, GetTickCount64() - connected_at);
    CloseHandle(pipe);
    return 0;
}
