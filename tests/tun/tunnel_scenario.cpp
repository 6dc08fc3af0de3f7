#include "tunnel_scenario.h"

#include <filesystem>
#include <sstream>
#include <stdexcept>

#include "wine_harness.h"

namespace qorl_test {

namespace fs = std::filesystem;

namespace {

void install_file(const std::string &path, const std::string &bytes, fs::perms mode) {
    write_file(path, bytes);
    fs::permissions(path, mode);
}

void install_copy(const std::string &from, const std::string &to, fs::perms mode) {
    copy_file(from, to);
    fs::permissions(to, mode);
}

constexpr fs::perms DIRECTORY_MODE = fs::perms(0755);
constexpr fs::perms PROGRAM_MODE = fs::perms(0755);
constexpr fs::perms DATA_MODE = fs::perms(0644);

}  // namespace

std::string test_parent_program() { return windows_build_dir() + "/test-bin/tun-parent/qorl.exe"; }
std::string wine_test_worker() { return windows_build_dir() + "/wine-e2e/qorl-worker.exe"; }
std::string shipped_worker() { return windows_build_dir() + "/bin/qorl-worker.exe"; }
std::string standin_core(const std::string &variant) {
    return windows_build_dir() + "/test-cores/" + variant + "/qorlcore.dll";
}
std::string reference_core() { return windows_build_dir() + "/bin/qorlcore.dll"; }
std::string xray_core() { return windows_build_dir() + "/xray-core/qorlcore.dll"; }
std::string wintun_without_exports() {
    return windows_build_dir() + "/test-bin/placeholder-wintun/wintun.dll";
}

void use_program_files_folder(const WineSlot &slot, const std::string &name) {
    (void)slot;   // run_wine runs in the slot's prefix
    WineCommand command;
    command.argv = {"reg", "add", "HKLM\\Software\\Microsoft\\Windows\\CurrentVersion", "/v",
                    "ProgramFilesDir", "/d", "C:\\" + name, "/f"};
    const WineResult result = run_wine(command);
    if (result.exit_status != 0) throw std::runtime_error("reg add failed: " + result.err);
}

void install_bin_file(const InstalledApplication &app, const std::string &name,
                      const std::string &bytes) {
    install_file(app.install_dir + "/" + name, bytes, DATA_MODE);
}

void install_bin_copy(const InstalledApplication &app, const std::string &name,
                      const std::string &from) {
    install_copy(from, app.install_dir + "/" + name, DATA_MODE);
}

InstalledApplication install_application(const WineSlot &slot, const std::string &worker,
                                         const std::string &program_files_name) {
    InstalledApplication app;
    app.program_files = slot_drive_c(slot) + "/" + program_files_name;
    app.application_dir = app.program_files + "/QORL";
    app.install_dir = app.application_dir + "/app/resources/bin";
    fs::create_directories(app.install_dir);
    for (const std::string &dir : {app.program_files, app.application_dir,
                                   app.application_dir + "/app",
                                   app.application_dir + "/app/resources", app.install_dir})
        fs::permissions(dir, DIRECTORY_MODE);
    install_copy(test_parent_program(), app.application_dir + "/qorl.exe", PROGRAM_MODE);
    install_copy(worker, app.install_dir + "/qorl-worker.exe", PROGRAM_MODE);
    // The setup only proves these files protected; it does not read them.
    for (const char *name : {"qorlcore.dll", "wintun.dll", "geoip.dat", "geosite.dat"})
        install_file(app.install_dir + "/" + name, std::string("stand-in ") + name, DATA_MODE);
    return app;
}

std::vector<std::string> write_request_files(const WineSlot &slot, const std::string &config,
                                             const std::string &geoip, const std::string &geosite) {
    const std::string dir = slot_drive_c(slot) + "/qorl-request";
    fs::create_directories(dir);
    std::vector<std::string> options;
    const struct {
        const char *option;
        const std::string &bytes;
    } payloads[] = {{"--config", config}, {"--geoip", geoip}, {"--geosite", geosite}};
    for (const auto &payload : payloads) {
        if (payload.bytes.empty()) continue;
        const std::string name = std::string(payload.option + 2) + ".bin";
        write_file(dir + "/" + name, payload.bytes);
        options.push_back(payload.option);
        options.push_back("C:\\qorl-request\\" + name);
    }
    return options;
}

std::string ParentReport::value(const std::string &name) const {
    auto found = values.find(name);
    return found == values.end() ? std::string() : found->second;
}

ParentReport run_test_parent(const std::string &parent, const std::vector<std::string> &options,
                             const std::vector<std::string> &extra_env) {
    WineCommand command;
    command.argv.push_back(parent);
    command.argv.insert(command.argv.end(), options.begin(), options.end());
    command.env = extra_env;
    command.timeout_ms = 90000;
    WineResult result = run_wine(command);
    // Under heavy parallel load Wine now and then fails to start a program
    // at all: status 1 and not a byte of output, where the test parent
    // always prints its report or an error line. Such a run did nothing, so
    // it is tried once more.
    if (result.exit_status == 1 && result.out.empty() && result.err.empty() && !result.timed_out)
        result = run_wine(command);

    ParentReport report;
    report.parent_exit = result.exit_status;
    report.timed_out = result.timed_out;
    report.out = result.out;
    report.err = result.err;
    std::istringstream lines(result.out);
    std::string line;
    while (std::getline(lines, line)) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        const auto equals = line.find('=');
        if (equals == std::string::npos) continue;
        const std::string name = line.substr(0, equals);
        const std::string value = line.substr(equals + 1);
        if (name == "env") report.environment.push_back(value);
        else report.values[name] = value;
    }
    return report;
}

}  // namespace qorl_test
