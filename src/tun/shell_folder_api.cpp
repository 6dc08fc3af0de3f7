#include "tun/shell_folder_api.h"

#include "core/entry_point.h"

namespace qorl {

namespace {

// By name, but only ever from the system directory: never the current
// directory, the program's folder or PATH.
HMODULE load_system_library(const wchar_t *name) {
    return LoadLibraryExW(name, nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
}

}  // namespace

bool load_shell_folder_api(ShellFolderApi &api) {
    // ole32 first: whatever SHGetKnownFolderPath returns must be freeable.
    api.ole32 = load_system_library(L"ole32.dll");
    if (api.ole32 == nullptr) return false;
    api.task_mem_free = entry_point<decltype(api.task_mem_free)>(api.ole32, "CoTaskMemFree");
    if (api.task_mem_free == nullptr) return false;
    api.shell32 = load_system_library(L"shell32.dll");
    if (api.shell32 == nullptr) return false;
    api.get_known_folder_path =
        entry_point<decltype(api.get_known_folder_path)>(api.shell32, "SHGetKnownFolderPath");
    return api.get_known_folder_path != nullptr;
}

}  // namespace qorl
