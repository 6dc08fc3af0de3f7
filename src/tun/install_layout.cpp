#include "tun/install_layout.h"

namespace qorl {

const LayoutEntry INSTALL_LAYOUT[LAYOUT_PATH_COUNT] = {
    {LAYOUT_PROGRAM_FILES, nullptr, PathKind::directory},
    {LAYOUT_PROGRAM_FILES, L"QORL", PathKind::directory},
    {LAYOUT_APPLICATION_DIR, L"qorl.exe", PathKind::file},
    {LAYOUT_APPLICATION_DIR, L"app", PathKind::directory},
    {LAYOUT_APP_DIR, L"resources", PathKind::directory},
    {LAYOUT_RESOURCES_DIR, L"bin", PathKind::directory},
    {LAYOUT_INSTALL_DIR, L"qorl-worker.exe", PathKind::file},
    {LAYOUT_INSTALL_DIR, L"qorlcore.dll", PathKind::file},
    {LAYOUT_INSTALL_DIR, L"wintun.dll", PathKind::file},
    {LAYOUT_INSTALL_DIR, L"geoip.dat", PathKind::file},
    {LAYOUT_INSTALL_DIR, L"geosite.dat", PathKind::file},
};

const wchar_t *build_layout_path(LayoutPaths &paths, std::size_t index) {
    if (index == LAYOUT_PROGRAM_FILES) return paths.program_files;
    const LayoutEntry &entry = INSTALL_LAYOUT[index];
    const wchar_t *base = nullptr;
    if (entry.base == LAYOUT_PROGRAM_FILES) base = paths.program_files;
    else if (paths.fits[entry.base]) base = paths.built[entry.base];
    paths.fits[index] = base != nullptr &&
                        join_path(paths.built[index], TUNNEL_PATH_CAPACITY, base, entry.name);
    return paths.fits[index] ? paths.built[index] : nullptr;
}

}  // namespace qorl
