// Binding to the core library qorlcore.dll: loaded from the program's own
// folder only, six entry points, and the core build marker.
#pragma once

#include <cstdint>
#include <windows.h>

namespace qorl {

using CoreFreeStringFn = void (*)(char *text);
using CoreXrayVersionFn = char *(*)();
using CoreSetAssetsPathFn = void (*)(const char *utf8_path);
using CoreXrayStartFn = char *(*)(const char *config_text);
using CoreXrayStopFn = char *(*)();
using CoreXrayIsRunningFn = std::int32_t (*)();

// Process-wide; filled once, never cleared, the library never unloaded.
struct CoreApi {
    CoreFreeStringFn free_string;
    CoreXrayVersionFn xray_version;
    CoreSetAssetsPathFn set_assets_path;
    CoreXrayStartFn xray_start;
    CoreXrayStopFn xray_stop;
    CoreXrayIsRunningFn xray_is_running;
    HMODULE module;
};

extern CoreApi core_api;

// The word every version text of a matching core contains (case-sensitive).
inline constexpr char CORE_BUILD_MARKER[] = "QORLXR";

bool load_core_library();
bool resolve_core_exports();
// The version text, which the caller gives back with core_api.free_string,
// or null when there is none or it lacks the marker.
char *verify_core_build();

}  // namespace qorl
