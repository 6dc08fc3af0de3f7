// The two shell and COM entry points that the install walk needs. shell32
// and ole32 are loaded from the system directory when the walk needs them
// instead of being imported, so that --identify and --worker-v1 never load them, nor
// what they bring along (user32 and gdi32 among it).
#pragma once

#include <windows.h>
#include <objbase.h>
#include <shlobj.h>

namespace qorl {

struct ShellFolderApi {
    HMODULE shell32;
    HMODULE ole32;
    decltype(&SHGetKnownFolderPath) get_known_folder_path;
    decltype(&CoTaskMemFree) task_mem_free;
};

// api starts zeroed. The libraries are never freed, as the core is not:
// shell components may leave threads or callbacks behind that would run
// into an unloaded library later in a run of hours, and user32, which
// shell32 brings along, stays loaded in any case.
bool load_shell_folder_api(ShellFolderApi &api);

}  // namespace qorl
