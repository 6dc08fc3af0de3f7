#include "tun/staging_claim.h"

#include "tun/bounded_path.h"
#include "tun/staging_namespace.h"

namespace qorl {

namespace {

constexpr std::size_t CLAIM_NAME_CAPACITY = 64;

}  // namespace

bool claim_staging_key(const char *instance_key, HANDLE &claim) {
    claim = nullptr;
    wchar_t name[CLAIM_NAME_CAPACITY];
    if (!copy_text(name, CLAIM_NAME_CAPACITY, STAGING_CLAIM_NAME_PREFIX) ||
        !append_narrow_text(name, CLAIM_NAME_CAPACITY, instance_key))
        return false;
    // Its existence is the claim; nobody ever waits on it.
    claim = CreateMutexW(nullptr, FALSE, name);
    return claim != nullptr;
}

bool staging_key_is_claimed(const wchar_t *instance_key) {
    wchar_t name[CLAIM_NAME_CAPACITY];
    if (!copy_text(name, CLAIM_NAME_CAPACITY, STAGING_CLAIM_NAME_PREFIX) ||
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
