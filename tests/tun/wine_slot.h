// A Wine prefix of a test's own, for tunnel-mode scenarios that each need
// their own Program Files layout and run in parallel: a copy of the test
// run's booted prefix (system files hard-linked, registry copied) with its
// own persistent wineserver, ended and removed at the end.
#pragma once

#include <string>

namespace qorl_test {

struct WineSlot {
    std::string dir;                    // holds the prefix and its path file
    std::string prefix;                 // the WINEPREFIX
    std::string previous_prefix_file;   // QORL_WINE_PREFIX_FILE before the slot
};

// run_wine runs programs in the slot until close_wine_slot: it is pointed at
// the slot through QORL_WINE_PREFIX_FILE, which is this process's own.
WineSlot open_wine_slot(const std::string &tag);
void close_wine_slot(WineSlot &slot);

// Unix path of C:\ in the slot.
std::string slot_drive_c(const WineSlot &slot);

}  // namespace qorl_test
