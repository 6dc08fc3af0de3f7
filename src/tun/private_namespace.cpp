#include "tun/private_namespace.h"

namespace qorl {

namespace {

// A boundary named like the alias, holding the one SID; null on failure.
HANDLE make_boundary(const wchar_t *alias, PSID boundary_sid) {
    HANDLE boundary = CreateBoundaryDescriptorW(alias, 0);
    if (boundary == nullptr) return nullptr;
    if (!AddSIDToBoundaryDescriptor(&boundary, boundary_sid)) {
        DeleteBoundaryDescriptor(boundary);
        return nullptr;
    }
    return boundary;
}

// DeleteBoundaryDescriptor may change the last error; the caller reads it.
void delete_boundary_keeping_error(HANDLE boundary) {
    const DWORD error = GetLastError();
    DeleteBoundaryDescriptor(boundary);
    SetLastError(error);
}

}  // namespace

HANDLE create_private_namespace(const wchar_t *alias, PSID boundary_sid, SECURITY_ATTRIBUTES *attributes) {
    HANDLE boundary = make_boundary(alias, boundary_sid);
    if (boundary == nullptr) return nullptr;
    HANDLE created = CreatePrivateNamespaceW(attributes, boundary, alias);
    delete_boundary_keeping_error(boundary);
    return created;
}

HANDLE open_private_namespace(const wchar_t *alias, PSID boundary_sid) {
    HANDLE boundary = make_boundary(alias, boundary_sid);
    if (boundary == nullptr) return nullptr;
    HANDLE opened = OpenPrivateNamespaceW(boundary, alias);
    delete_boundary_keeping_error(boundary);
    return opened;
}

void close_private_namespace(HANDLE private_namespace) { ClosePrivateNamespace(private_namespace, 0); }

}  // namespace qorl
