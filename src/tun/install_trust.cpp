#include "tun/install_trust.h"

#include <knownfolders.h>
#include <sddl.h>

#include "tun/bounded_path.h"
#include "tun/file_security.h"
#include "tun/image_comparison.h"
#include "tun/install_layout.h"
#include "tun/shell_folder_api.h"

namespace qorl {

namespace {

constexpr wchar_t TRUSTED_INSTALLER_SID[] =
    L"S-1-5-80-956008885-3418522649-1831038044-1853292631-2271478464";

TrustFinding found(TrustProblem problem) {
    TrustFinding finding = {};
    finding.problem = problem;
    return finding;
}

TrustFinding failed_call(const char *call, DWORD error) {
    TrustFinding finding = found(TrustProblem::call_failed);
    finding.failed_call = call;
    finding.win_error = error;
    return finding;
}

// The SID is kept only for the report; a copy that fails leaves it out.
void keep_sid(TrustFinding &finding, PSID sid) {
    finding.has_sid = CopySid(sizeof finding.sid, finding.sid, sid) != FALSE;
}

TrustFinding judge_ace(const ACE_HEADER *ace) {
    if (ace->AceType == ACCESS_DENIED_ACE_TYPE) return found(TrustProblem::none);
    if (ace->AceType != ACCESS_ALLOWED_ACE_TYPE) {
        TrustFinding finding = found(TrustProblem::unjudged_ace);
        finding.ace_type = ace->AceType;
        return finding;
    }
    const auto *allowed = reinterpret_cast<const ACCESS_ALLOWED_ACE *>(ace);
    if ((allowed->Mask & TRUST_WRITE_MASK) == 0) return found(TrustProblem::none);
    const PSID trustee = const_cast<DWORD *>(&allowed->SidStart);
    if (is_trusted_owner(trustee)) return found(TrustProblem::none);
    // What a creator of a child object receives is that creator's own right
    // to its own object; the ACE grants nothing on this object.
    if ((ace->AceFlags & INHERIT_ONLY_ACE) != 0 && IsWellKnownSid(trustee, WinCreatorOwnerSid))
        return found(TrustProblem::none);
    TrustFinding finding = found(TrustProblem::writable);
    finding.ace_type = ace->AceType;
    finding.rights = allowed->Mask;
    keep_sid(finding, trustee);
    return finding;
}

TrustFinding judge_attributes(const wchar_t *path, PathKind kind) {
    const DWORD attributes = GetFileAttributesW(path);
    switch (attributes_problem(attributes, kind)) {
    case AttributeProblem::none: return found(TrustProblem::none);
    case AttributeProblem::reparse_point: return found(TrustProblem::reparse_point);
    case AttributeProblem::not_a_directory: return found(TrustProblem::not_a_directory);
    case AttributeProblem::not_a_file: return found(TrustProblem::not_a_file);
    case AttributeProblem::unreadable: break;
    }
    const DWORD error = GetLastError();
    if (error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND)
        return found(TrustProblem::missing);
    return failed_call("GetFileAttributesW", error);
}

bool is_own_image(const wchar_t *expected) {
    wchar_t own_image[TUNNEL_PATH_CAPACITY];
    const DWORD own_length = GetModuleFileNameW(nullptr, own_image, TUNNEL_PATH_CAPACITY);
    // TUNNEL_PATH_CAPACITY itself means the path was cut.
    if (own_length == 0 || own_length >= TUNNEL_PATH_CAPACITY) return false;
    return same_image_path(own_image, expected);
}

// One path of the walk. The parent's image and the worker's own must be
// the built paths before those are tested.
bool verify_layout_path(LayoutPaths &paths, std::size_t index, const wchar_t *parent_image) {
    const wchar_t *path = build_layout_path(paths, index);
    if (path == nullptr) return false;
    if (index == LAYOUT_PARENT_IMAGE && !same_image_path(parent_image, path)) return false;
    if (index == LAYOUT_WORKER_IMAGE && !is_own_image(path)) return false;
    return is_trusted_path(path, INSTALL_LAYOUT[index].kind);
}

}  // namespace

bool is_trusted_owner(PSID sid) {
    if (IsWellKnownSid(sid, WinBuiltinAdministratorsSid)) return true;
    if (IsWellKnownSid(sid, WinLocalSystemSid)) return true;
    PSID trusted_installer = nullptr;
    if (!ConvertStringSidToSidW(TRUSTED_INSTALLER_SID, &trusted_installer)) return false;
    const bool trusted = EqualSid(sid, trusted_installer) != FALSE;
    LocalFree(trusted_installer);
    return trusted;
}

TrustFinding judge_security(PSID owner, const ACL *dacl) {
    if (owner == nullptr) return found(TrustProblem::untrusted_owner);
    // A missing DACL grants everyone every right.
    if (dacl == nullptr) return found(TrustProblem::no_dacl);
    if (!is_trusted_owner(owner)) {
        TrustFinding finding = found(TrustProblem::untrusted_owner);
        keep_sid(finding, owner);
        return finding;
    }
    for (DWORD index = 0; index < dacl->AceCount; ++index) {
        void *ace = nullptr;
        if (!GetAce(const_cast<ACL *>(dacl), index, &ace))
            return failed_call("GetAce", GetLastError());
        const TrustFinding finding = judge_ace(static_cast<const ACE_HEADER *>(ace));
        if (finding.problem != TrustProblem::none) return finding;
    }
    return found(TrustProblem::none);
}

bool is_trusted_security(PSID owner, const ACL *dacl) {
    return judge_security(owner, dacl).problem == TrustProblem::none;
}

TrustFinding judge_path(const wchar_t *path, PathKind kind) {
    const TrustFinding attributes = judge_attributes(path, kind);
    if (attributes.problem != TrustProblem::none) return attributes;
    FileSecurity security;
    const DWORD error = read_file_security(path, security);
    if (error != ERROR_SUCCESS) return failed_call("GetNamedSecurityInfoW", error);
    const TrustFinding finding = judge_security(security.owner, security.dacl);
    LocalFree(security.descriptor);
    return finding;
}

bool is_trusted_path(const wchar_t *path, PathKind kind) {
    return judge_path(path, kind).problem == TrustProblem::none;
}

bool verify_install_location(TunnelContext &context, const wchar_t *parent_image) {
    ShellFolderApi shell = {};
    if (!load_shell_folder_api(shell)) return false;
    PWSTR program_files = nullptr;
    const HRESULT folder_found = shell.get_known_folder_path(
        FOLDERID_ProgramFiles, KF_FLAG_DONT_VERIFY, nullptr, &program_files);
    LayoutPaths paths = {};
    paths.program_files = program_files;
    bool verified = folder_found == S_OK;
    // Up to the parent's image the walk reads the folder text, which is the
    // caller's to free whether or not the call worked.
    for (std::size_t index = LAYOUT_PROGRAM_FILES; verified && index <= LAYOUT_PARENT_IMAGE;
         ++index)
        verified = verify_layout_path(paths, index, parent_image);
    shell.task_mem_free(program_files);
    paths.program_files = nullptr;
    for (std::size_t index = LAYOUT_APP_DIR; verified && index < LAYOUT_PATH_COUNT; ++index)
        verified = verify_layout_path(paths, index, parent_image);
    if (!verified) return false;

    const wchar_t *install_dir = paths.built[LAYOUT_INSTALL_DIR];
    if (!copy_text(context.install_dir, TUNNEL_PATH_CAPACITY, install_dir)) return false;
    return SetCurrentDirectoryW(install_dir) != FALSE;
}

}  // namespace qorl
