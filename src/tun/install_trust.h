// Proof that the installed application, and every directory that leads to
// it, can be modified only by a trusted principal: Administrators,
// LocalSystem or the TrustedInstaller service.
#pragma once

#include <windows.h>

#include "tun/path_attributes.h"
#include "tun/tunnel_context.h"

namespace qorl {

// The rights that count as modifying a file or directory.
inline constexpr DWORD TRUST_WRITE_MASK = 0x500D0156;

bool is_trusted_owner(PSID sid);

// The owner and every ACE of one security descriptor: a trusted owner, a
// present DACL, and no ACE that lets anyone else modify the object.
bool is_trusted_security(PSID owner, const ACL *dacl);

// The object exists, is of the kind, is no reparse point, and its security
// is trusted.
bool is_trusted_path(const wchar_t *path, PathKind kind);

// The walk over the whole install layout under Program Files. parent_image is
// the parent's image path in Win32 form. On true, install_dir holds the
// install directory and it is the working directory.
bool verify_install_location(TunnelContext &context, const wchar_t *parent_image);

}  // namespace qorl
