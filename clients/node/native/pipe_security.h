// The tunnel pipe's security descriptor, for the native part of qorl-tunnel
// and the C++ test parent: C and C++.
#pragma once

#include <windows.h>
#include <sddl.h>

// Read and write, but not FILE_CREATE_PIPE_INSTANCE (part of
// FILE_GENERIC_WRITE): nobody may add an instance beside ours.
#define PIPE_CLIENT_ACCESS ((FILE_GENERIC_READ | FILE_GENERIC_WRITE) & ~FILE_CREATE_PIPE_INSTANCE)
#define PIPE_CLIENT_ACCESS_TEXT L"0x12019b"
#ifdef __cplusplus
static_assert(PIPE_CLIENT_ACCESS == 0x12019b, "PIPE_CLIENT_ACCESS_TEXT");
#else
_Static_assert(PIPE_CLIENT_ACCESS == 0x12019b, "PIPE_CLIENT_ACCESS_TEXT");
#endif

// D:P(A;;access;;;SY)(A;;access;;;BA)(A;;access;;;USER), USER this process's
// token user: protected, so nothing is inherited, and no entry for anyone
// else. Null on failure, with the Win32 error; LocalFree it.
static inline PSECURITY_DESCRIPTOR tunnel_pipe_security(DWORD *error) {
    HANDLE token = NULL;
    union {
        TOKEN_USER token_user;
        BYTE bytes[sizeof(TOKEN_USER) + SECURITY_MAX_SID_SIZE];
    } user;
    DWORD size = 0;
    wchar_t *user_text = NULL;
    PSECURITY_DESCRIPTOR security = NULL;
    *error = 0;
    if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token)) {
        *error = GetLastError();
        return NULL;
    }
    if (!GetTokenInformation(token, TokenUser, user.bytes, sizeof user.bytes, &size) ||
        !ConvertSidToStringSidW(user.token_user.User.Sid, &user_text)) {
        *error = GetLastError();
        CloseHandle(token);
        return NULL;
    }
    CloseHandle(token);
    static const wchar_t ENTRIES[] = L"D:P(A;;" PIPE_CLIENT_ACCESS_TEXT L";;;SY)(A;;" PIPE_CLIENT_ACCESS_TEXT
                                     L";;;BA)(A;;" PIPE_CLIENT_ACCESS_TEXT L";;;";
    wchar_t sddl[256];
    const int fits = lstrlenW(ENTRIES) + lstrlenW(user_text) + 2 <= (int)(sizeof sddl / sizeof sddl[0]);
    if (fits) {
        lstrcpyW(sddl, ENTRIES);
        lstrcatW(sddl, user_text);
        lstrcatW(sddl, L")");
    }
    LocalFree(user_text);
    if (!fits) {
        *error = ERROR_INSUFFICIENT_BUFFER;
        return NULL;
    }
    if (!ConvertStringSecurityDescriptorToSecurityDescriptorW(sddl, SDDL_REVISION_1, &security, NULL)) {
        *error = GetLastError();
        return NULL;
    }
    return security;
}
