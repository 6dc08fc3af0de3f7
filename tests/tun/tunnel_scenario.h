// The installed application in a Wine slot, and one run of the test parent
// that plays qorl.exe in it.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "wine_slot.h"

namespace qorl_test {

inline constexpr char PROGRAM_FILES_WINDOWS[] = "C:\\Program Files";
inline constexpr char APPLICATION_DIR_WINDOWS[] = "C:\\Program Files\\QORL";
inline constexpr char INSTALL_DIR_WINDOWS[] = "C:\\Program Files\\QORL\\app\\resources\\bin";

// Unix paths of the installation in one slot.
struct InstalledApplication {
    std::string program_files;
    std::string application_dir;   // holds qorl.exe
    std::string install_dir;       // app/resources/bin
};

// Programs of the Windows build tree.
std::string test_parent_program();     // the test parent, named qorl.exe
std::string wine_test_worker();        // wine-e2e/qorl-worker.exe
std::string shipped_worker();          // bin/qorl-worker.exe
std::string standin_core(const std::string &variant = "standin");   // test-cores/VARIANT/qorlcore.dll
std::string reference_core();          // bin/qorlcore.dll
std::string xray_core();               // xray-core/qorlcore.dll
std::string wintun_without_exports();  // test-bin/placeholder-wintun/wintun.dll

// Installs qorl.exe and app\resources\bin with the worker and stand-ins for
// qorlcore.dll, wintun.dll, geoip.dat and geosite.dat, all of modes 755 and
// 644, which Wine shows as writable only by the owner. The Program Files
// folder is C:\<program_files_name>; another name than "Program Files" must
// first be made the known folder with use_program_files_folder.
InstalledApplication install_application(const WineSlot &slot, const std::string &worker,
                                         const std::string &program_files_name = "Program Files");

// Points the slot's known folder for Program Files at C:\<name> (UTF-8).
void use_program_files_folder(const WineSlot &slot, const std::string &name);

// Replaces one installed file of app\resources\bin, keeping it protected.
void install_bin_file(const InstalledApplication &app, const std::string &name,
                      const std::string &bytes);
void install_bin_copy(const InstalledApplication &app, const std::string &name,
                      const std::string &from);

// Writes the payloads that are not empty to C:\qorl-request in the slot (not
// in the installation) and returns the options that name them, as the test
// parent and tests/clients/node/tunnel_scenario.js take them:
// --config FILE --geoip FILE --geosite FILE.
std::vector<std::string> write_request_files(const WineSlot &slot, const std::string &config,
                                             const std::string &geoip, const std::string &geosite);

struct ParentReport {
    int parent_exit = -1;
    bool timed_out = false;
    std::map<std::string, std::string> values;   // the last value of each name
    std::vector<std::string> environment;        // env= lines, in order
    std::string out;
    std::string err;

    std::string value(const std::string &name) const;
};

// Runs the test parent (Unix path of its image) with the options, in the
// slot; extra_env are "NAME=value" entries for its environment.
ParentReport run_test_parent(const std::string &parent, const std::vector<std::string> &options,
                             const std::vector<std::string> &extra_env = {});

}  // namespace qorl_test
