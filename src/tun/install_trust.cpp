#include "tun/install_trust.h"

#include <knownfolders.h>
#include <sddl.h>

#include "tun/bounded_path.h"
#include "tun/file_security.h"
#include "tun/image_comparison.h"
#include "tun/shell_folder_api.h"

namespace qorl {

namespace {

constexpr wchar_t TRUSTED_INSTALLER_SID[] =
    L"S-1-5-80-956008885-3418522649-1831038044-1853292631-2271478464";

constexpr wchar_t APPLICATION_DIR_NAME[] = L"QORL";
constexpr wchar_t PARENT_IMAGE_NAME[] = L"qorl.exe";
constexpr const wchar_t *INSTALL_DIR_STEPS[] = {L"\\app", L"\\resources", L"\\bin"};
constexpr wchar_t WORKER_IMAGE_NAME[] = L"qorl-worker.exe";
constexpr const wchar_t *INSTALLED_FILES[] = {L"qorlcore.dll", L"wintun.dll", L"geoip.dat",
                                              L"geosite.dat"};

bool is_acceptable_ace(const ACE_HEADER *ace) {
    if (ace->AceType == ACCESS_DENIED_ACE_TYPE) return true;
    if (ace->AceType != ACCESS_ALLOWED_ACE_TYPE) return false;
    const auto *allowed = reinterpret_cast<const ACCESS_ALLOWED_ACE *>(ace);
    if ((allowed->Mask & TRUST_WRITE_MASK) == 0) return true;
    const PSID trustee = const_cast<DWORD *>(&allowed->SidStart);
    if (is_trusted_owner(trustee)) return true;
    // What a creator of a child object receives is that creator's own right
    // to its own object; the ACE grants nothing on this object.
    return (ace->AceFlags & INHERIT_ONLY_ACE) != 0 && IsWellKnownSid(trustee, WinCreatorOwnerSid);
}

bool is_trusted_file(const wchar_t *directory, const wchar_t *name) {
    wchar_t path[TUNNEL_PATH_CAPACITY];
    return join_path(path, TUNNEL_PATH_CAPACITY, directory, name) &&
           is_trusted_path(path, PathKind::file);
}

// Steps 2 to 4 of the walk: the Program Files folder, the application
// directory and the parent's image, which must be its qorl.exe.
bool verify_application_dir(const wchar_t *program_files, const wchar_t *parent_image,
                            wchar_t (&application_dir)[TUNNEL_PATH_CAPACITY]) {
    if (!is_trusted_path(program_files, PathKind::directory)) return false;
    if (!join_path(application_dir, TUNNEL_PATH_CAPACITY, program_files, APPLICATION_DIR_NAME))
        return false;
    if (!is_trusted_path(application_dir, PathKind::directory)) return false;
    wchar_t expected_parent[TUNNEL_PATH_CAPACITY];
    if (!join_path(expected_parent, TUNNEL_PATH_CAPACITY, application_dir, PARENT_IMAGE_NAME))
        return false;
    if (!same_image_path(parent_image, expected_parent)) return false;
    return is_trusted_path(expected_parent, PathKind::file);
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

bool is_trusted_security(PSID owner, const ACL *dacl) {
    // A missing DACL grants everyone every right.
    if (owner == nullptr || dacl == nullptr) return false;
    if (!is_trusted_owner(owner)) return false;
    for (DWORD index = 0; index < dacl->AceCount; ++index) {
        void *ace = nullptr;
        if (!GetAce(const_cast<ACL *>(dacl), index, &ace)) return false;
        if (!is_acceptable_ace(static_cast<const ACE_HEADER *>(ace))) return false;
    }
    return true;
}

bool is_trusted_path(const wchar_t *path, PathKind kind) {
    if (!attributes_allow_trust(GetFileAttributesW(path), kind)) return false;
    FileSecurity security;
    if (!read_file_security(path, security)) return false;
    const bool trusted = is_trusted_security(security.owner, security.dacl);
    LocalFree(security.descriptor);
    return trusted;
}

bool verify_install_location(TunnelContext &context, const wchar_t *parent_image) {
    ShellFolderApi shell = {};
    if (!load_shell_folder_api(shell)) return false;
    PWSTR program_files = nullptr;
    const HRESULT found = shell.get_known_folder_path(FOLDERID_ProgramFiles, KF_FLAG_DONT_VERIFY,
                                                      nullptr, &program_files);
    wchar_t install_dir[TUNNEL_PATH_CAPACITY];
    // The folder text is the caller's to free whether or not the call worked.
    const bool application_verified =
        found == S_OK && verify_application_dir(program_files, parent_image, install_dir);
    shell.task_mem_free(program_files);
    if (!application_verified) return false;

    // The application directory grows into the install directory in place.
    for (const wchar_t *step : INSTALL_DIR_STEPS) {
        if (!append_text(install_dir, TUNNEL_PATH_CAPACITY, step)) return false;
        if (!is_trusted_path(install_dir, PathKind::directory)) return false;
    }

    wchar_t own_image[TUNNEL_PATH_CAPACITY];
    const DWORD own_length = GetModuleFileNameW(nullptr, own_image, TUNNEL_PATH_CAPACITY);
    // TUNNEL_PATH_CAPACITY itself means the path was cut.
    if (own_length == 0 || own_length >= TUNNEL_PATH_CAPACITY) return false;
    wchar_t expected_worker[TUNNEL_PATH_CAPACITY];
    if (!join_path(expected_worker, TUNNEL_PATH_CAPACITY, install_dir, WORKER_IMAGE_NAME))
        return false;
    if (!same_image_path(own_image, expected_worker)) return false;
    if (!is_trusted_path(expected_worker, PathKind::file)) return false;

    for (const wchar_t *name : INSTALLED_FILES) {
        if (!is_trusted_file(install_dir, name)) return false;
    }

    if (!copy_text(context.install_dir, TUNNEL_PATH_CAPACITY, install_dir)) return false;
    return SetCurrentDirectoryW(install_dir) != FALSE;
}

}  // namespace qorl
