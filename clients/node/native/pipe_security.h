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

// D:P(A;;access;;;SY)(A;;access;;;BA)(A;;access;;;USER)S:(ML;;NWNRNX;;;LEVEL),
// USER this process's token user and LEVEL its integrity level: protected,
// so nothing is inherited, no entry for anyone else, and no process below
// this one's integrity level may open it at all (a low-integrity process of
// the same user would otherwise connect, be dropped, and end the run). Null
// on failure, with the Win32 error; LocalFree it.
static inline PSECURITY_DESCRIPTOR tunnel_pipe_security(DWORD *error) {
    HANDLE token = NULL;
    union {
        TOKEN_USER token_user;
        BYTE bytes[sizeof(TOKEN_USER) + SECURITY_MAX_SID_SIZE];
    } user;
    union {
        TOKEN_MANDATORY_LABEL label;
        BYTE bytes[sizeof(TOKEN_MANDATORY_LABEL) + SECURITY_MAX_SID_SIZE];
    } level;
    DWORD size = 0;
    wchar_t *user_text = NULL;
    wchar_t *level_text = NULL;
    PSECURITY_DESCRIPTOR security = NULL;
    *error = 0;
    if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token)) {
        *error = GetLastError();
        return NULL;
    }
    if (!GetTokenInformation(token, TokenUser, user.bytes, sizeof user.bytes, &size) ||
        !GetTokenInformation(token, TokenIntegrityLevel, level.bytes, sizeof level.bytes, &size) ||
        !ConvertSidToStringSidW(user.token_user.User.Sid, &user_text)) {
        *error = GetLastError();
        CloseHandle(token);
        return NULL;
    }
    CloseHandle(token);
    if (!ConvertSidToStringSidW(level.label.Label.Sid, &level_text)) {
        *error = GetLastError();
        LocalFree(user_text);
        return NULL;
    }
    static const wchar_t ENTRIES[] = L"D:P(A;;" PIPE_CLIENT_ACCESS_TEXT L";;;SY)(A;;" PIPE_CLIENT_ACCESS_TEXT
                                     L";;;BA)(A;;" PIPE_CLIENT_ACCESS_TEXT L";;;";
    static const wchar_t LABEL[] = L")S:(ML;;NWNRNX;;;";
    wchar_t sddl[320];
    const int fits = lstrlenW(ENTRIES) + lstrlenW(user_text) + lstrlenW(LABEL) + lstrlenW(level_text) + 2 <=
                     (int)(sizeof sddl / sizeof sddl[0]);
    if (fits) {
        lstrcpyW(sddl, ENTRIES);
        lstrcatW(sddl, user_text);
        lstrcatW(sddl, LABEL);
        lstrcatW(sddl, level_text);
        lstrcatW(sddl, L")");
    }
    LocalFree(user_text);
    LocalFree(level_text);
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
