// The private namespace calls for the Wine test build of the worker and for
// the test parent. Wine 8 has none of them: CreateBoundaryDescriptorW is a
// stub that returns null, and the other five end the process when called.
// A namespace is played here by a directory object of the alias's name in
// the session's BaseNamedObjects, made with the namespace's security
// descriptor and temporary as a namespace is: it goes with its last handle.
// Names "ALIAS\NAME" then resolve into it, as they do into a namespace the
// process holds, and Wine enforces its DACL on every opening. Not played:
// a boundary that only some tokens are within (under Wine every process is
// elevated and holds Administrators), and namespaces of one alias with
// different boundaries, which here would be one directory.
#include <winternl.h>

#include <cwchar>

#include "tun/private_namespace.h"

extern "C" NTSTATUS NTAPI NtCreateDirectoryObject(PHANDLE, ACCESS_MASK, POBJECT_ATTRIBUTES);
extern "C" NTSTATUS NTAPI NtOpenDirectoryObject(PHANDLE, ACCESS_MASK, POBJECT_ATTRIBUTES);

namespace qorl {

namespace {

// What a run needs of its namespace: to look names up and make objects in it.
constexpr ACCESS_MASK DIRECTORY_ALL_ACCESS_RIGHTS = STANDARD_RIGHTS_REQUIRED | 0xF;
constexpr std::size_t DIRECTORY_PATH_CAPACITY = 128;

bool directory_path(const wchar_t *alias, wchar_t (&path)[DIRECTORY_PATH_CAPACITY]) {
    DWORD session = 0;
    if (!ProcessIdToSessionId(GetCurrentProcessId(), &session)) return false;
    const int length = std::swprintf(path, DIRECTORY_PATH_CAPACITY, L"\\Sessions\\%lu\\BaseNamedObjects\\%ls",
                                     session, alias);
    return length > 0 && static_cast<std::size_t>(length) < DIRECTORY_PATH_CAPACITY;
}

bool token_within_boundary(PSID boundary_sid) {
    BOOL member = FALSE;
    return CheckTokenMembership(nullptr, boundary_sid, &member) && member;
}

HANDLE directory_object(const wchar_t *alias, SECURITY_ATTRIBUTES *attributes, bool create) {
    wchar_t path[DIRECTORY_PATH_CAPACITY];
    if (!directory_path(alias, path)) return nullptr;
    UNICODE_STRING name;
    RtlInitUnicodeString(&name, path);
    OBJECT_ATTRIBUTES object = {};
    InitializeObjectAttributes(&object, &name, 0, nullptr, attributes ? attributes->lpSecurityDescriptor : nullptr);
    HANDLE directory = nullptr;
    // The creator keeps what its descriptor grants; an opener asks for all.
    const NTSTATUS status = create ? NtCreateDirectoryObject(&directory, MAXIMUM_ALLOWED, &object)
                                   : NtOpenDirectoryObject(&directory, DIRECTORY_ALL_ACCESS_RIGHTS, &object);
    if (status >= 0) return directory;
    SetLastError(RtlNtStatusToDosError(status));
    return nullptr;
}

}  // namespace

HANDLE create_private_namespace(const wchar_t *alias, PSID boundary_sid, SECURITY_ATTRIBUTES *attributes) {
    if (!token_within_boundary(boundary_sid)) {
        SetLastError(ERROR_ACCESS_DENIED);
        return nullptr;
    }
    return directory_object(alias, attributes, true);
}

HANDLE open_private_namespace(const wchar_t *alias, PSID) { return directory_object(alias, nullptr, false); }

void close_private_namespace(HANDLE private_namespace) { CloseHandle(private_namespace); }

}  // namespace qorl
