#include "tun/file_security.h"

#include <aclapi.h>

namespace qorl {

DWORD read_file_security(const wchar_t *path, FileSecurity &security) {
    security = FileSecurity{};
    // The function takes a writable path but does not write it.
    return GetNamedSecurityInfoW(
        const_cast<wchar_t *>(path), SE_FILE_OBJECT,
        OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION, &security.owner, nullptr,
        &security.dacl, nullptr, &security.descriptor);
}

}  // namespace qorl
