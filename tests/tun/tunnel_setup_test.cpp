// Tunnel connection setup and install trust, black-box under Wine: the test
// parent plays qorl.exe in a slot of its own with the installed layout, and
// the worker is the Wine test build (wine-e2e), which differs from the
// shipped one only in reading the Wine user as Administrators.
//
// A refused setup ends the run before the request is read. What tells the
// outcomes apart: whether the worker connected, whether it sent the failure
// status 'E' (only after it opened the parent process, into a quiet pipe),
// and, under the probe, its working directory and environment at exit
// (changed only by a setup that succeeded).
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>

#include "tunnel_scenario.h"
#include "wine_harness.h"
#include "wine_slot.h"

namespace qorl_test {
namespace {

namespace fs = std::filesystem;

constexpr char PARENT[] = "C:\\Program Files\\QORL\\qorl.exe";
constexpr char NO_BYTES[] = "";
constexpr char FAILED_STATUS[] = "45";   // 'E'
// Given to every parent, and so inherited by every worker.
constexpr char INHERITED_VARIABLE[] = "QORL_TEST_INHERITED";

ParentReport run_probed(const std::string &parent, std::vector<std::string> options,
                        std::vector<std::string> extra_env = {}) {
    options.push_back("--probe");
    extra_env.push_back(std::string(INHERITED_VARIABLE) + "=1");
    ParentReport report = run_test_parent(parent, options, extra_env);
    EXPECT_EQ(report.parent_exit, 0) << report.out << report.err;
    EXPECT_EQ(report.value("probe"), "1") << report.out;
    // Tunnel mode writes no diagnostics.
    EXPECT_EQ(report.value("worker_output"), "") << report.out;
    return report;
}

class TunnelSetup : public ::testing::Test {
protected:
    void SetUp() override {
        slot = open_wine_slot("tun");
        app = install_application(slot, wine_test_worker());
    }
    void TearDown() override { close_wine_slot(slot); }

    ParentReport run(const std::vector<std::string> &options,
                     const std::vector<std::string> &extra_env = {},
                     const std::string &parent = PARENT) {
        return run_probed(parent, options, extra_env);
    }

    WineSlot slot;
    InstalledApplication app;
};

bool has_entry_named(const ParentReport &report, const std::string &name) {
    return std::any_of(report.environment.begin(), report.environment.end(),
                       [&](const std::string &entry) { return entry.rfind(name + "=", 0) == 0; });
}

// A refused setup changes neither the working directory nor the environment.
void expect_refused(const ParentReport &report, const char *connected, const char *received) {
    EXPECT_EQ(report.value("worker_exit"), "65");
    EXPECT_EQ(report.value("client_connected"), connected);
    EXPECT_EQ(report.value("received"), received);
    EXPECT_NE(report.value("cwd"), std::string(INSTALL_DIR_WINDOWS) + "\\");
    EXPECT_TRUE(has_entry_named(report, INHERITED_VARIABLE)) << report.out;
}

// Refused once the parent was opened, which is still there: 'E' is sent.
void expect_refused_after_parent_opened(const ParentReport &report) {
    expect_refused(report, "1", FAILED_STATUS);
}

TEST_F(TunnelSetup, SucceedsAndLeavesOnlyTheWindowsVariables) {
    // After the setup the worker reads the request: a wrong magic of the
    // right length ends the run with 'E' into the quiet pipe.
    const ParentReport report = run({"--write", "NOT-THE-MAGIC!"},
                                    {"XRAY_LOCATION_ASSET=C:\\users\\assets", "QORL_TEST_EMPTY="});
    EXPECT_EQ(report.value("worker_exit"), "65");
    EXPECT_EQ(report.value("client_connected"), "1");
    EXPECT_EQ(report.value("received"), FAILED_STATUS);
    EXPECT_EQ(report.value("cwd"), std::string(INSTALL_DIR_WINDOWS) + "\\");
    std::vector<std::string> named;
    for (const std::string &entry : report.environment) {
        if (entry.rfind("=", 0) != 0) named.push_back(entry);
    }
    std::sort(named.begin(), named.end());
    EXPECT_EQ(named, (std::vector<std::string>{"SystemRoot=C:\\windows", "WINDIR=C:\\windows"}))
        << report.out;
}

// The control for the silence checked in every run: the front end's own
// refusal, of an argument that splits into two, is seen.
TEST_F(TunnelSetup, SeesWhatTheWorkerPrints) {
    const ParentReport report =
        run_test_parent(PARENT, {"--argument", "1234 0123456789abcdef0123456789abcdef"});
    EXPECT_EQ(report.value("worker_exit"), "64");
    std::string expected;
    for (unsigned char c : std::string("QORL internal worker: unsupported invocation")) {
        expected += "0123456789abcdef"[c >> 4];
        expected += "0123456789abcdef"[c & 15];
    }
    EXPECT_NE(report.value("worker_output").find(expected), std::string::npos) << report.out;
}

// Refused before the parent process is opened, so nothing is sent.
struct EarlyRefusalCase {
    const char *name;
    std::vector<std::string> options;
    const char *connected;
};

class EarlyRefusal : public TunnelSetup, public ::testing::WithParamInterface<EarlyRefusalCase> {};

TEST_P(EarlyRefusal, SendsNothing) {
    const ParentReport report = run(GetParam().options);
    expect_refused(report, GetParam().connected, NO_BYTES);
}

INSTANTIATE_TEST_SUITE_P(
    Setup, EarlyRefusal,
    ::testing::Values(
        EarlyRefusalCase{"UnelevatedWorkerOpensNothing", {"--unelevated"}, "0"},
        EarlyRefusalCase{"MalformedArgumentOpensNothing",
                         {"--argument", "1234:0123456789ABCDEF0123456789abcdef"}, "0"},
        EarlyRefusalCase{"MissingPipeFailsAtOnce", {"--no-pipe"}, "0"},
        EarlyRefusalCase{"BusyPipeFailsAtOnce", {"--occupy-pipe"}, "0"},
        // The process named is a live copy of the installed qorl.exe: only the
        // pipe's server identity refuses it.
        EarlyRefusalCase{"PipeServedByAnotherProcessIsRefused", {"--name-other-process"}, "1"},
        // The named process made the pipe and has exited; its server end lives
        // on in the test parent. No status: the parent is gone.
        EarlyRefusalCase{"ExitedParentIsRefused", {"--parent-exited"}, "1"}),
    [](const auto &info) { return std::string(info.param.name); });

TEST_F(TunnelSetup, WorkerStartedFromElsewhereIsRefused) {
    copy_file(app.install_dir + "/qorl-worker.exe", app.application_dir + "/qorl-worker.exe");
    const ParentReport report =
        run({"--worker", std::string(APPLICATION_DIR_WINDOWS) + "\\qorl-worker.exe"});
    expect_refused_after_parent_opened(report);
}

TEST_F(TunnelSetup, ParentImageElsewhereIsRefused) {
    // A protected copy of the application in another folder.
    fs::create_directories(app.program_files + "/Other");
    fs::permissions(app.program_files + "/Other", fs::perms(0755));
    copy_file(test_parent_program(), app.program_files + "/Other/qorl.exe");
    const ParentReport report =
        run({"--worker", std::string(INSTALL_DIR_WINDOWS) + "\\qorl-worker.exe"}, {},
            "C:\\Program Files\\Other\\qorl.exe");
    expect_refused_after_parent_opened(report);
}

TEST_F(TunnelSetup, DirectoryWhereFileIsExpectedIsRefused) {
    fs::remove(app.install_dir + "/qorlcore.dll");
    fs::create_directory(app.install_dir + "/qorlcore.dll");
    fs::permissions(app.install_dir + "/qorlcore.dll", fs::perms(0755));
    expect_refused_after_parent_opened(run({}));
}

// One per layout path: each layout scenario is its own slot and test.
class TunnelLayout : public TunnelSetup, public ::testing::WithParamInterface<std::string> {};

// Under Wine only a link to a directory shows as a reparse point; the file
// case is in the attribute table.
class DirectoryLink : public TunnelLayout {};

TEST_P(DirectoryLink, IsRefused) {
    // The linked-to copy is as protected as the original.
    const std::string path = slot_drive_c(slot) + GetParam();
    const std::string target = path + ".target";
    fs::rename(path, target);
    fs::create_directory_symlink(fs::path(target).filename(), path);
    expect_refused_after_parent_opened(run({}));
}

INSTANTIATE_TEST_SUITE_P(LayoutDirectories, DirectoryLink,
                         ::testing::Values("/Program Files", "/Program Files/QORL",
                                           "/Program Files/QORL/app",
                                           "/Program Files/QORL/app/resources",
                                           "/Program Files/QORL/app/resources/bin"),
                         [](const auto &info) { return std::to_string(info.index); });

class MissingFile : public TunnelLayout {};

TEST_P(MissingFile, IsRefused) {
    fs::remove(app.install_dir + "/" + GetParam());
    expect_refused_after_parent_opened(run({}));
}

// Without wintun.dll the run ends here, before a core could answer 'L'.
INSTANTIATE_TEST_SUITE_P(InstalledFiles, MissingFile,
                         ::testing::Values("geoip.dat", "geosite.dat", "wintun.dll"),
                         [](const auto &info) { return std::to_string(info.index); });

// chmod o+w: Wine grants Everyone write, which no walk may accept.
class WorldWritable : public TunnelLayout {};

TEST_P(WorldWritable, IsRefused) {
    const std::string path = slot_drive_c(slot) + GetParam();
    fs::permissions(path, fs::perms::others_write, fs::perm_options::add);
    expect_refused_after_parent_opened(run({}));
}

INSTANTIATE_TEST_SUITE_P(LayoutPaths, WorldWritable,
                         ::testing::Values("/Program Files/QORL/qorl.exe",
                                           "/Program Files/QORL/app/resources",
                                           "/Program Files/QORL/app/resources/bin/wintun.dll"),
                         [](const auto &info) { return std::to_string(info.index); });

// The shipped worker reads Wine's owner as it is, the Wine user, which is
// no trusted principal.
TEST(ShippedWorker, RefusesWineDefaultOwner) {
    WineSlot slot = open_wine_slot("tun-shipped");
    install_application(slot, shipped_worker());
    const ParentReport report = run_probed(PARENT, {});
    close_wine_slot(slot);
    expect_refused_after_parent_opened(report);
}

// The substitution exists only in the Wine test build.
TEST(ShippedWorker, HoldsNoTraceOfTheWineSubstitution) {
    const std::string sid = "S-1-5-21-0-0-0-1000";
    std::string wide_sid;
    for (char c : sid) {
        wide_sid += c;
        wide_sid += '\0';
    }
    const std::string shipped = read_file(shipped_worker());
    const std::string wine_build = read_file(wine_test_worker());
    ASSERT_FALSE(shipped.empty());
    ASSERT_FALSE(wine_build.empty());
    EXPECT_EQ(shipped.find(sid), std::string::npos);
    EXPECT_EQ(shipped.find(wide_sid), std::string::npos);
    EXPECT_EQ(shipped.find("substitute_wine_user"), std::string::npos);
    // The same search finds it in the build that has it.
    EXPECT_NE(wine_build.find(wide_sid), std::string::npos);
}

}  // namespace
}  // namespace qorl_test
