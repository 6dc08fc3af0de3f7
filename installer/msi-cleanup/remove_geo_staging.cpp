// The worker's MSI runs this on uninstalling, deferred and as LocalSystem:
// it removes the geo staging directories that a worker ended from outside
// (a kill, a logoff) left in the install directory. Their names carry the
// run's key, so no RemoveFile row can name them. Only the worker's own
// pattern is touched, reparse points are never followed, and nothing here
// fails the uninstallation: what cannot be removed stays.
#include <windows.h>
#include <msi.h>
#include <msiquery.h>

#include <wchar.h>

namespace {

constexpr wchar_t STAGING_PREFIX[] = L".qorl-geo-";
constexpr size_t STAGING_PREFIX_LENGTH = sizeof STAGING_PREFIX / sizeof STAGING_PREFIX[0] - 1;
constexpr size_t STAGING_KEY_LENGTH = 32;
constexpr DWORD PATH_CAPACITY = 1024;

// ".qorl-geo-" and 32 lowercase hexadecimal characters, as the worker names them.
bool is_staging_name(const wchar_t *name)
{
    if (wcsncmp(name, STAGING_PREFIX, STAGING_PREFIX_LENGTH) != 0) {
        return false;
    }
    const wchar_t *key = name + STAGING_PREFIX_LENGTH;
    size_t count = 0;
    for (; key[count] != L'\0'; ++count) {
        wchar_t c = key[count];
        if (!((c >= L'0' && c <= L'9') || (c >= L'a' && c <= L'f'))) {
            return false;
        }
    }
    return count == STAGING_KEY_LENGTH;
}

// DIRECTORY, a backslash and NAME into OUT; false rather than truncated.
bool join_path(wchar_t *out, const wchar_t *directory, const wchar_t *name)
{
    size_t directory_length = wcslen(directory);
    bool has_separator = directory_length > 0 && directory[directory_length - 1] == L'\\';
    size_t needed = directory_length + (has_separator ? 0 : 1) + wcslen(name) + 1;
    if (needed > PATH_CAPACITY) {
        return false;
    }
    wcscpy(out, directory);
    if (!has_separator) {
        wcscat(out, L"\\");
    }
    wcscat(out, name);
    return true;
}

bool is_dot_entry(const wchar_t *name)
{
    return wcscmp(name, L".") == 0 || wcscmp(name, L"..") == 0;
}

// The plain files directly in a staging directory (the worker puts nothing
// else there), then the directory itself.
void remove_staging_directory(const wchar_t *staging)
{
    wchar_t pattern[PATH_CAPACITY];
    if (!join_path(pattern, staging, L"*")) {
        return;
    }
    WIN32_FIND_DATAW entry;
    HANDLE search = FindFirstFileExW(pattern, FindExInfoBasic, &entry, FindExSearchNameMatch, nullptr, 0);
    if (search != INVALID_HANDLE_VALUE) {
        do {
            if (is_dot_entry(entry.cFileName) ||
                (entry.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)) != 0) {
                continue;
            }
            wchar_t file[PATH_CAPACITY];
            if (!join_path(file, staging, entry.cFileName)) {
                continue;
            }
            if ((entry.dwFileAttributes & FILE_ATTRIBUTE_READONLY) != 0 &&
                !SetFileAttributesW(file, FILE_ATTRIBUTE_NORMAL)) {
                continue;
            }
            DeleteFileW(file);  // what stays makes the directory stay too
        } while (FindNextFileW(search, &entry));
        FindClose(search);
    }
    RemoveDirectoryW(staging);
}

}  // namespace

// CustomActionData: the install directory (app\resources\bin), set by the
// type 51 action of the same name.
extern "C" __declspec(dllexport) UINT __stdcall RemoveGeoStaging(MSIHANDLE install)
{
    wchar_t directory[PATH_CAPACITY];
    DWORD length = PATH_CAPACITY;
    if (MsiGetPropertyW(install, L"CustomActionData", directory, &length) != ERROR_SUCCESS || length == 0) {
        return ERROR_SUCCESS;
    }
    wchar_t pattern[PATH_CAPACITY];
    if (!join_path(pattern, directory, L".qorl-geo-*")) {
        return ERROR_SUCCESS;
    }
    WIN32_FIND_DATAW entry;
    HANDLE search = FindFirstFileExW(pattern, FindExInfoBasic, &entry, FindExSearchLimitToDirectories, nullptr, 0);
    if (search == INVALID_HANDLE_VALUE) {
        return ERROR_SUCCESS;
    }
    do {
        // A junction or link of that name is left alone: never followed as SYSTEM.
        if ((entry.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0 ||
            (entry.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0 || !is_staging_name(entry.cFileName)) {
            continue;
        }
        wchar_t staging[PATH_CAPACITY];
        if (join_path(staging, directory, entry.cFileName)) {
            remove_staging_directory(staging);
        }
    } while (FindNextFileW(search, &entry));
    FindClose(search);
    return ERROR_SUCCESS;
}
