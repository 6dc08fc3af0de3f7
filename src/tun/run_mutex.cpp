#include "tun/run_mutex.h"

#include "tun/staging_namespace.h"

namespace qorl {

void acquire_run_mutex(RunMutex &mutex) {
    mutex.held = false;
    mutex.handle = CreateMutexW(nullptr, FALSE, RUN_MUTEX_NAME);
    if (mutex.handle == nullptr) return;
    const DWORD waited = WaitForSingleObject(mutex.handle, 0);
    mutex.held = waited == WAIT_OBJECT_0 || waited == WAIT_ABANDONED;
}

void release_run_mutex(RunMutex &mutex) {
    if (mutex.held) ReleaseMutex(mutex.handle);
    if (mutex.handle != nullptr) CloseHandle(mutex.handle);
    mutex = RunMutex{nullptr, false};
}

}  // namespace qorl
