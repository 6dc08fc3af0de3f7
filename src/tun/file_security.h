// Reading a file's owner and DACL. Its own library, so that the shipped
// worker and a test build can each link their own reading.
#pragma once

#include <windows.h>

namespace qorl {

// Owner and DACL point into descriptor, which the caller releases with
// LocalFree once read_file_security has returned ERROR_SUCCESS. Either
// pointer may be null when the object has no such part.
struct FileSecurity {
    PSID owner;
    PACL dacl;
    PSECURITY_DESCRIPTOR descriptor;
};

// GetNamedSecurityInfoW's result: ERROR_SUCCESS or the error.
DWORD read_file_security(const wchar_t *path, FileSecurity &security);

}  // namespace qorl
