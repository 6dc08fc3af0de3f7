#include "tun/staging_namespace.h"

#include <sddl.h>

#include "tun/private_namespace.h"

namespace qorl {

namespace {

// Full control for LocalSystem and Administrators only, nothing inherited.
constexpr wchar_t STAGING_NAMESPACE_SDDL[] = L"D:P(A;;GA;;;SY)(A;;GA;;;BA)";

// A namespace lives only while some run holds it, so one may vanish between
// the failed creation and the opening; it is then made again, a few times.
constexpr unsigned NAMESPACE_ATTEMPTS = 3;

bool vanished(DWORD error) { return error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND; }

}  // namespace

bool open_staging_namespace(HANDLE &staging_namespace) {
    staging_namespace = nullptr;
    BYTE administrators[SECURITY_MAX_SID_SIZE];
    DWORD administrators_size = sizeof administrators;
    if (!CreateWellKnownSid(WinBuiltinAdministratorsSid, nullptr, administrators, &administrators_size))
        return false;
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    if (!ConvertStringSecurityDescriptorToSecurityDescriptorW(STAGING_NAMESPACE_SDDL, SDDL_REVISION_1,
                                                              &descriptor, nullptr))
        return false;
    SECURITY_ATTRIBUTES attributes = {sizeof attributes, descriptor, FALSE};
    for (unsigned attempt = 0; attempt < NAMESPACE_ATTEMPTS; ++attempt) {
        staging_namespace = create_private_namespace(STAGING_NAMESPACE_ALIAS, administrators, &attributes);
        if (staging_namespace != nullptr || GetLastError() != ERROR_ALREADY_EXISTS) break;
        staging_namespace = open_private_namespace(STAGING_NAMESPACE_ALIAS, administrators);
        if (staging_namespace != nullptr || !vanished(GetLastError())) break;
    }
    LocalFree(descriptor);
    return staging_namespace != nullptr;
}

void close_staging_namespace(HANDLE &staging_namespace) {
    if (staging_namespace != nullptr) close_private_namespace(staging_namespace);
    staging_namespace = nullptr;
}

}  // namespace qorl
