// The reading of file owners and DACLs for the Wine test build of the worker
// only. Wine reports every file as owned by the Wine user and cannot store
// another owner, so this reading presents that user as BUILTIN\Administrators
// wherever it appears: as the owner and as the trustee of an ACE. Everything
// else Wine reports, its DACL entries for Everyone included, stays as it is.
#include <aclapi.h>
#include <sddl.h>

#include "tun/file_security.h"

namespace qorl {

namespace {

constexpr wchar_t WINE_USER_SID[] = L"S-1-5-21-0-0-0-1000";

// The Administrators SID is shorter than the Wine user's, so it fits in the
// place of it; an ACE keeps its size, and its extra bytes are ignored.
void present_as_administrators(PSID sid, PSID wine_user, PSID administrators) {
    if (sid == nullptr || !IsValidSid(sid) || !EqualSid(sid, wine_user)) return;
    CopySid(GetLengthSid(sid), sid, administrators);
}

void substitute_wine_user(FileSecurity &security) {
    PSID wine_user = nullptr;
    if (!ConvertStringSidToSidW(WINE_USER_SID, &wine_user)) return;
    BYTE administrators[SECURITY_MAX_SID_SIZE];
    DWORD administrators_size = sizeof administrators;
    if (CreateWellKnownSid(WinBuiltinAdministratorsSid, nullptr, administrators,
                           &administrators_size)) {
        present_as_administrators(security.owner, wine_user, administrators);
        for (DWORD index = 0; security.dacl && index < security.dacl->AceCount; ++index) {
            void *ace = nullptr;
            if (!GetAce(security.dacl, index, &ace)) continue;
            const BYTE type = static_cast<ACE_HEADER *>(ace)->AceType;
            if (type != ACCESS_ALLOWED_ACE_TYPE && type != ACCESS_DENIED_ACE_TYPE) continue;
            present_as_administrators(&static_cast<ACCESS_ALLOWED_ACE *>(ace)->SidStart,
                                      wine_user, administrators);
        }
    }
    LocalFree(wine_user);
}

}  // namespace

DWORD read_file_security(const wchar_t *path, FileSecurity &security) {
    security = FileSecurity{};
    const DWORD result = GetNamedSecurityInfoW(
        const_cast<wchar_t *>(path), SE_FILE_OBJECT,
        OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION, &security.owner, nullptr,
        &security.dacl, nullptr, &security.descriptor);
    if (result != ERROR_SUCCESS) return result;
    substitute_wine_user(security);
    return ERROR_SUCCESS;
}

}  // namespace qorl
