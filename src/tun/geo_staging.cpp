#include "tun/geo_staging.h"

#include <sddl.h>

#include "tun/bounded_path.h"
#include "tun/path_attributes.h"
#include "tun/pipe_protocol.h"
#include "tun/staging_claim.h"
#include "tun/staging_name.h"

namespace qorl {

namespace {

const wchar_t *const GEO_FILE_NAMES[] = {L"geoip.dat", L"geosite.dat"};
constexpr std::size_t GEO_FILE_COUNT = sizeof GEO_FILE_NAMES / sizeof GEO_FILE_NAMES[0];
constexpr DWORD TRANSFER_CHUNK_BYTES = 65536;

// Owned by Administrators, nothing inherited from the install directory,
// full control for LocalSystem and Administrators only.
constexpr wchar_t STAGING_DIRECTORY_SDDL[] = L"O:BAD:P(A;OICI;GA;;;SY)(A;OICI;GA;;;BA)";

// One chunk in memory at a time, each written before the next is read.
unsigned char transfer_buffer[TRANSFER_CHUNK_BYTES];

// "%ls\.qorl-geo-%hs" of the install directory and the instance key.
bool format_staging_path(const TunnelContext &context, wchar_t (&path)[TUNNEL_PATH_CAPACITY]) {
    return join_path(path, TUNNEL_PATH_CAPACITY, context.install_dir, STAGING_DIRECTORY_PREFIX) &&
           append_narrow_text(path, TUNNEL_PATH_CAPACITY, context.instance_key);
}

bool create_staging_directory(const wchar_t *path) {
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    if (!ConvertStringSecurityDescriptorToSecurityDescriptorW(STAGING_DIRECTORY_SDDL, SDDL_REVISION_1,
                                                              &descriptor, nullptr))
        return false;
    SECURITY_ATTRIBUTES attributes = {sizeof attributes, descriptor, FALSE};
    // A directory that is already there is refused, never reused.
    BOOL created = CreateDirectoryW(path, &attributes);
    LocalFree(descriptor);
    return created != FALSE;
}

// CopyFileW carries a read-only attribute over from the installed file, and
// a read-only file cannot be deleted.
bool clear_read_only(const wchar_t *path) {
    const DWORD attributes = GetFileAttributesW(path);
    if (attributes == INVALID_FILE_ATTRIBUTES) return false;
    if ((attributes & FILE_ATTRIBUTE_READONLY) == 0) return true;
    DWORD cleared = attributes & ~static_cast<DWORD>(FILE_ATTRIBUTE_READONLY);
    return SetFileAttributesW(path, cleared != 0 ? cleared : FILE_ATTRIBUTE_NORMAL) != FALSE;
}

void delete_staged_file(const wchar_t *path) {
    if (DeleteFileW(path) || GetLastError() != ERROR_ACCESS_DENIED) return;
    if (clear_read_only(path)) DeleteFileW(path);
}

// The two geo files, then the directory; never anything else, so a
// directory holding more stays.
void remove_staging_directory(const wchar_t *directory) {
    for (const wchar_t *name : GEO_FILE_NAMES) {
        wchar_t path[TUNNEL_PATH_CAPACITY];
        if (join_path(path, TUNNEL_PATH_CAPACITY, directory, name)) delete_staged_file(path);
    }
    RemoveDirectoryW(directory);
}

// Streams length bytes from the pipe into a new file.
bool receive_geo_file(const TunnelContext &context, const wchar_t *destination, std::uint32_t length,
                      ULONGLONG deadline) {
    HANDLE file = CreateFileW(destination, GENERIC_WRITE, FILE_SHARE_READ, nullptr, CREATE_NEW,
                              FILE_ATTRIBUTE_TEMPORARY, nullptr);
    if (file == INVALID_HANDLE_VALUE) return false;
    std::uint32_t remaining = length;
    while (remaining > 0) {
        DWORD chunk = remaining < TRANSFER_CHUNK_BYTES ? remaining : TRANSFER_CHUNK_BYTES;
        if (!read_pipe_exact(context, transfer_buffer, chunk, deadline)) break;
        DWORD written = 0;
        if (!WriteFile(file, transfer_buffer, chunk, &written, nullptr) || written != chunk) break;
        remaining -= chunk;
    }
    CloseHandle(file);
    return remaining == 0;
}

}  // namespace

bool stage_geo_assets(TunnelContext &context, std::uint32_t geoip_length, std::uint32_t geosite_length,
                      ULONGLONG deadline) {
    if (geoip_length == 0 && geosite_length == 0) return true;

    wchar_t staging_path[TUNNEL_PATH_CAPACITY];
    if (!format_staging_path(context, staging_path)) return false;
    if (!create_staging_directory(staging_path)) return false;
    // Recorded at once, so the clean-up removes whatever follows.
    if (!copy_text(context.staging_dir, TUNNEL_PATH_CAPACITY, staging_path)) return false;

    const std::uint32_t lengths[GEO_FILE_COUNT] = {geoip_length, geosite_length};
    for (std::size_t i = 0; i < GEO_FILE_COUNT; ++i) {
        wchar_t destination[TUNNEL_PATH_CAPACITY];
        if (!join_path(destination, TUNNEL_PATH_CAPACITY, context.staging_dir, GEO_FILE_NAMES[i]))
            return false;
        if (lengths[i] == 0) {
            wchar_t source[TUNNEL_PATH_CAPACITY];
            if (!join_path(source, TUNNEL_PATH_CAPACITY, context.install_dir, GEO_FILE_NAMES[i])) return false;
            if (!CopyFileW(source, destination, TRUE) || !clear_read_only(destination)) return false;
        } else if (!receive_geo_file(context, destination, lengths[i], deadline)) {
            return false;
        }
    }
    return true;
}

void remove_staged_assets(const TunnelContext &context) {
    if (context.staging_dir[0] != L'\0') remove_staging_directory(context.staging_dir);
}

void remove_stale_staging_directories(const TunnelContext &context) {
    wchar_t pattern[TUNNEL_PATH_CAPACITY];
    if (!join_path(pattern, TUNNEL_PATH_CAPACITY, context.install_dir, STAGING_DIRECTORY_PREFIX) ||
        !append_text(pattern, TUNNEL_PATH_CAPACITY, L"*"))
        return;
    const std::size_t staging_prefix_length = sizeof STAGING_DIRECTORY_PREFIX / sizeof(wchar_t) - 1;
    WIN32_FIND_DATAW entry;
    HANDLE search = FindFirstFileExW(pattern, FindExInfoBasic, &entry, FindExSearchNameMatch, nullptr, 0);
    if (search == INVALID_HANDLE_VALUE) return;
    do {
        // The pattern also matches short names; only the exact long name
        // of a real directory counts, never a link to one elsewhere.
        if (!is_staging_directory_name(entry.cFileName) ||
            !attributes_allow_trust(entry.dwFileAttributes, PathKind::directory))
            continue;
        // A run that is still alive, in any session, holds its key's claim.
        if (staging_key_is_claimed(entry.cFileName + staging_prefix_length)) continue;
        wchar_t directory[TUNNEL_PATH_CAPACITY];
        if (join_path(directory, TUNNEL_PATH_CAPACITY, context.install_dir, entry.cFileName))
            remove_staging_directory(directory);
    } while (FindNextFileW(search, &entry));
    FindClose(search);
}

}  // namespace qorl
