#include "tun/parent_process.h"

#include "tun/process_open.h"

namespace qorl {

namespace {

constexpr DWORD PARENT_PROCESS_RIGHTS = SYNCHRONIZE | PROCESS_QUERY_LIMITED_INFORMATION;

// SE_PRIVILEGE_ENABLED, or SE_PRIVILEGE_REMOVED. True when the token held
// the privilege and took the change; AdjustTokenPrivileges succeeds, having
// assigned nothing, when it does not hold it.
bool adjust_debug_privilege(DWORD attributes, bool &held) {
    held = false;
    HANDLE token = nullptr;
    if (!OpenProcessToken(GetCurrentProcess(), TOKEN_ADJUST_PRIVILEGES, &token)) return false;
    TOKEN_PRIVILEGES privileges = {};
    privileges.PrivilegeCount = 1;
    privileges.Privileges[0].Attributes = attributes;
    bool adjusted = false;
    if (LookupPrivilegeValueW(nullptr, L"SeDebugPrivilege", &privileges.Privileges[0].Luid) &&
        AdjustTokenPrivileges(token, FALSE, &privileges, 0, nullptr, nullptr)) {
        const DWORD error = GetLastError();
        held = error == ERROR_SUCCESS;
        adjusted = held || error == ERROR_NOT_ALL_ASSIGNED;
    }
    CloseHandle(token);
    return adjusted;
}

// A process of another account grants only its own user and SYSTEM; an
// administrator opens it only with SeDebugPrivilege enabled.
bool open_with_debug_privilege(TunnelContext &context, DWORD process_id) {
    bool held = false;
    if (!adjust_debug_privilege(SE_PRIVILEGE_ENABLED, held) || !held) return false;
    context.parent_process = open_process(PARENT_PROCESS_RIGHTS, process_id);
    return context.parent_process != nullptr;
}

// Nothing after the open needs the privilege, the core least of all; removed,
// it cannot be enabled again by anything in this process. A token that never
// held it is as good.
bool remove_debug_privilege() {
    bool held = false;
    return adjust_debug_privilege(SE_PRIVILEGE_REMOVED, held);
}

}  // namespace

bool open_parent_process(TunnelContext &context, DWORD process_id) {
    context.parent_process = open_process(PARENT_PROCESS_RIGHTS, process_id);
    bool opened = context.parent_process != nullptr;
    if (!opened && GetLastError() == ERROR_ACCESS_DENIED) opened = open_with_debug_privilege(context, process_id);
    if (!remove_debug_privilege() || !opened) return false;
    // An exited process, or a failed wait, is no parent to serve.
    return WaitForSingleObject(context.parent_process, 0) == WAIT_TIMEOUT;
}

}  // namespace qorl
