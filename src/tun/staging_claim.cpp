#include "tun/staging_claim.h"

#include "tun/bounded_path.h"

namespace qorl {

namespace {

constexpr wchar_t CLAIM_NAME_PREFIX[] = L"Global\\qorl-geo-";
constexpr std::size_t CLAIM_NAME_CAPACITY = 64;

}  // namespace

bool claim_staging_key(const char *instance_key, HANDLE &claim) {
    claim = nullptr;
    wchar_t name[CLAIM_NAME_CAPACITY];
    if (!copy_text(name, CLAIM_NAME_CAPACITY, CLAIM_NAME_PREFIX) ||
        !append_narrow_text(name, CLAIM_NAME_CAPACITY, instance_key))
        return false;
    // Its existence is the claim; nobody ever waits on it.
    claim = CreateMutexW(nullptr, FALSE, name);
    if (claim != nullptr) return true;
    // The key is public (the pipe's name), so any account may have made an
    // object of that name first, of another type or shut to this worker.
    // The sweep reads such a name as a live run's too, so the run goes on:
    // failing it would hand every account a way to stop other users' tunnels.
    const DWORD error = GetLastError();
    return error == ERROR_INVALID_HANDLE || error == ERROR_ACCESS_DENIED;
}

bool staging_key_is_claimed(const wchar_t *instance_key) {
    wchar_t name[CLAIM_NAME_CAPACITY];
    if (!copy_text(name, CLAIM_NAME_CAPACITY, CLAIM_NAME_PREFIX) ||
        !append_text(name, CLAIM_NAME_CAPACITY, instance_key))
        return true;
    HANDLE claim = OpenMutexW(SYNCHRONIZE, FALSE, name);
    if (claim != nullptr) {
        CloseHandle(claim);
        return true;
    }
    return GetLastError() != ERROR_FILE_NOT_FOUND;
}

}  // namespace qorl
