// The fixed install layout under the Program Files folder, in the order in
// which the trust walk tests it. The tunnel mode's walk and
// qorl-install-check both build their paths here. Portable: no Windows
// headers.
#pragma once

#include <cstddef>

#include "tun/bounded_path.h"
#include "tun/path_attributes.h"

namespace qorl {

// Positions in INSTALL_LAYOUT, which is also the order of the walk.
enum LayoutIndex : std::size_t {
    LAYOUT_PROGRAM_FILES,
    LAYOUT_APPLICATION_DIR,
    LAYOUT_PARENT_IMAGE,
    LAYOUT_APP_DIR,
    LAYOUT_RESOURCES_DIR,
    LAYOUT_INSTALL_DIR,
    LAYOUT_WORKER_IMAGE,
    LAYOUT_CORE_LIBRARY,
    LAYOUT_WINTUN_LIBRARY,
    LAYOUT_GEOIP_FILE,
    LAYOUT_GEOSITE_FILE,
    LAYOUT_PATH_COUNT
};

// Each path but the Program Files folder is an earlier one, a backslash and
// a name.
struct LayoutEntry {
    std::size_t base;
    const wchar_t *name;
    PathKind kind;
};

extern const LayoutEntry INSTALL_LAYOUT[LAYOUT_PATH_COUNT];

// The paths built so far. program_files is the caller's and is read only
// when the application directory is built.
struct LayoutPaths {
    const wchar_t *program_files;
    wchar_t built[LAYOUT_PATH_COUNT][TUNNEL_PATH_CAPACITY];
    bool fits[LAYOUT_PATH_COUNT];
};

// The path at index, built from its base, which must have been built first;
// null when it, or its base, does not fit in TUNNEL_PATH_CAPACITY. The
// Program Files folder is program_files itself, whatever its length.
const wchar_t *build_layout_path(LayoutPaths &paths, std::size_t index);

}  // namespace qorl
