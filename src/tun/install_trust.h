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

// The first reason a path is not trusted. Tunnel mode only asks whether
// there is one; qorl-install-check says which.
enum class TrustProblem {
    none,
    missing,
    not_a_directory,
    not_a_file,
    reparse_point,
    untrusted_owner,   // also an absent owner: has_sid is false then
    no_dacl,
    writable,          // an access-allowed ACE grants a modifying right
    unjudged_ace,      // an ACE of a type the rule does not accept
    call_failed,
    too_long,          // a layout path that does not fit: never from judge_path
};

struct TrustFinding {
    TrustProblem problem;
    const char *failed_call;   // call_failed: the platform function
    DWORD win_error;           // call_failed: its error
    BYTE ace_type;             // writable, unjudged_ace
    ACCESS_MASK rights;        // writable: the ACE's mask as stored
    bool has_sid;              // untrusted_owner: the owner; writable: the trustee
    BYTE sid[SECURITY_MAX_SID_SIZE];
};

bool is_trusted_owner(PSID sid);

// The owner and every ACE of one security descriptor: a trusted owner, a
// present DACL, and no ACE that lets anyone else modify the object.
TrustFinding judge_security(PSID owner, const ACL *dacl);
bool is_trusted_security(PSID owner, const ACL *dacl);

// The object exists, is of the kind, is no reparse point, and its security
// is trusted.
TrustFinding judge_path(const wchar_t *path, PathKind kind);
bool is_trusted_path(const wchar_t *path, PathKind kind);

// The walk over the whole install layout under Program Files. parent_image is
// the parent's image path in Win32 form. On true, install_dir holds the
// install directory and it is the working directory.
bool verify_install_location(TunnelContext &context, const wchar_t *parent_image);

}  // namespace qorl
