// clients/node as qorl.exe: the real Node.js 20 for Windows runs the module
// under Wine against the Wine test build of the worker and the stand-in
// core (tests/core/standin_core.cpp), each case in a Wine slot of its own.
// The worker's own outcomes are covered by tunnel_run_test; these cases are
// about the module as the worker's peer: its pipe, its request, its reading
// of the status byte, its ending of the tunnel, and a parent that dies.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <thread>

#include "node_client.h"
#include "standin_record.h"
#include "tunnel_config.h"
#include "wine_harness.h"

namespace qorl_test {
namespace {

namespace fs = std::filesystem;

constexpr char REQUEST_DIR[] = "qorl-request";   // beside the request files

struct Payloads {
    std::string config = tun_config();
    std::string geoip;
    std::string geosite;
};

class NodeClient : public ::testing::Test {
protected:
    void SetUp() override {
        slot = open_wine_slot("node-client");
        app = install_application(slot, wine_test_worker());
        install_bin_copy(app, "qorlcore.dll", standin_core());
        install_node_as_application(slot, app);
        install_node_package(slot);
    }
    void TearDown() override { close_wine_slot(slot); }

    NodeReport run(const Payloads &payloads, const std::string &script, std::vector<std::string> options = {},
                   bool expect_success = true) {
        write_file(app.install_dir + "/qorlcore-script.txt", script + "\ncopy-assets\n");
        const std::vector<std::string> files =
            write_request_files(slot, payloads.config, payloads.geoip, payloads.geosite);
        options.insert(options.end(), files.begin(), files.end());
        if (std::find(options.begin(), options.end(), "--module") == options.end())
            options.insert(options.begin(), {"--module", installed_package()});
        NodeReport report = run_node_scenario(slot, app, options);
        if (expect_success) {
            EXPECT_EQ(report.node_exit, 0) << report.text << report.err;
            EXPECT_EQ(report.value("error"), "") << report.text;
        }
        // Whatever the result, once the tunnel has ended no timer of the
        // module keeps the process, nor anything else for long, and it exits
        // (the module's exit bound once kept it 15 s).
        if (report.values.count("closed_by")) {
            EXPECT_EQ(report.value("leftover_timers"), "0") << report.text;
            EXPECT_EQ(report.value("leftover"), "none") << report.text;
            EXPECT_GE(report.number("exit_after_report_ms"), 0) << report.text;
            EXPECT_LT(report.number("exit_after_report_ms"), 5000) << report.text;
        }
        record = read_standin_record(app.install_dir);
        return report;
    }

    int calls(const std::string &name) const {
        return static_cast<int>(std::count_if(record.begin(), record.end(), [&](const std::string &line) {
            return line.rfind("call " + name + " ", 0) == 0;
        }));
    }

    // The module's key is its own: any staging directory counts.
    bool staging_left() const {
        for (const auto &entry : fs::directory_iterator(app.install_dir))
            if (entry.path().filename().string().rfind(".qorl-geo-", 0) == 0) return true;
        return false;
    }

    WineSlot slot;
    InstalledApplication app;
    std::vector<std::string> record;
};

TEST_F(NodeClient, RunningUntilThePipeIsClosed) {
    Payloads payloads;
    payloads.geoip = pattern_bytes(5000, 1);
    const NodeReport report = run(payloads, "", {"--second-client", "--second-open", "--running-ms", "300"});
    EXPECT_EQ(report.value("result"), "running") << report.text;
    // The listener closed once the worker had connected.
    EXPECT_EQ(report.value("second_client"), "refused") << report.text;
    EXPECT_EQ(report.value("second_client_after_r"), "refused") << report.text;
    // Two tunnels cannot coexist: the interface name is fixed.
    EXPECT_EQ(report.value("second_open"), "ERR_QORL_TUNNEL_OPEN") << report.text;
    EXPECT_EQ(report.value("closed_by"), "application") << report.text;
    EXPECT_EQ(report.value("worker_exit"), "0") << report.text;
    EXPECT_GT(report.number("status_ms"), report.number("connected_ms"));
    EXPECT_EQ(calls("QorlcoreXrayStart"), 1);
    EXPECT_EQ(calls("QorlcoreXrayStop"), 1);
    expect_core_contract(record);
    EXPECT_TRUE(read_file(app.install_dir + "/qorlcore-assets-geoip.dat") == payloads.geoip);
    EXPECT_FALSE(staging_left());
}

// With the checker beside the worker, the refusal comes with its reason.
TEST_F(NodeClient, ConfigRejectedWithTheReason) {
    install_bin_copy(app, "qorl-config-check.exe", config_checker());
    Payloads payloads;
    payloads.config = R"({"inbounds":[{"protocol":"socks","port":1080}]})";
    const NodeReport report = run(payloads, "");
    EXPECT_EQ(report.value("result"), "config-rejected") << report.text;
    EXPECT_EQ(report.value("reason"), "no tun inbound") << report.text;
    EXPECT_EQ(report.value("check_line"), "1") << report.text;
    EXPECT_EQ(report.value("check_column"), "46") << report.text;
    EXPECT_EQ(report.value("worker_exit"), "65") << report.text;
    EXPECT_TRUE(record.empty()) << "the core was loaded";
}

// The result does not wait for the exit status: here it never comes, and
// openTunnel still resolves at the byte, long before the 15 s bound on it.
TEST_F(NodeClient, ConfigRejectedWithoutWaitingForTheExit) {
    Payloads payloads;
    payloads.config = R"({"inbounds":[{"protocol":"socks","port":1080}]})";
    const NodeReport report = run(payloads, "", {"--start", "never-exits", "--no-wait"});
    EXPECT_EQ(report.value("result"), "config-rejected") << report.text;
    EXPECT_EQ(report.value("reason"), "") << "no checker is installed\n" << report.text;
    EXPECT_GE(report.number("status_to_resolved_ms"), 0) << report.text;
    EXPECT_LT(report.number("status_to_resolved_ms"), 5000) << report.text;
}

TEST_F(NodeClient, CoreStartFails) {
    const NodeReport report = run({}, "start error the engine did not start");
    EXPECT_EQ(report.value("result"), "failed") << report.text;
    EXPECT_EQ(report.value("worker_exit"), "70") << report.text;
    EXPECT_EQ(calls("QorlcoreXrayStart"), 1);
}

// A request the worker would refuse is refused by openTunnel, which checks
// it before it creates the pipe or starts the worker.
TEST_F(NodeClient, MalformedRequestIsRefusedBeforeTheWorkerStarts) {
    const struct {
        std::string config;
        std::string error;
    } cases[] = {
        {tun_config() + std::string(1, '\0'), "the configuration must not contain a zero byte"},
        {tun_config_of_size(16777216) + " ", "the configuration must be 1 to 16,777,216 bytes"},
    };
    for (const auto &refused : cases) {
        Payloads payloads;
        payloads.config = refused.config;
        const NodeReport report = run(payloads, "", {}, false);
        EXPECT_EQ(report.value("error"), refused.error) << report.text;
        EXPECT_EQ(report.value("result"), "") << report.text;
    }
}

// The worker is told a key that names no pipe, so it exits without
// connecting: the result is the exit status alone, as soon as it is known
// (not after the second's grace a connected peer gets to close the pipe).
TEST_F(NodeClient, WorkerExitsWithoutAByte) {
    const NodeReport report = run({}, "", {"--bad-key"});
    EXPECT_EQ(report.value("result"), "exited") << report.text;
    EXPECT_EQ(report.value("worker_exit"), "65") << report.text;
    EXPECT_EQ(report.number("connected_ms"), -1);
    EXPECT_GE(report.number("exited_to_resolved_ms"), 0) << report.text;
    EXPECT_LT(report.number("exited_to_resolved_ms"), 500) << report.text;
}

// The worker connects, finds that the pipe's server is not the process its
// argument names, and closes the pipe without a byte.
TEST_F(NodeClient, SetupRefused) {
    const NodeReport report = run({}, "", {"--wrong-parent"});
    EXPECT_EQ(report.value("result"), "setup-refused") << report.text;
    EXPECT_EQ(report.value("status_byte"), "") << report.text;
    EXPECT_GE(report.number("connected_ms"), 0) << report.text;
    EXPECT_EQ(report.value("closed_by"), "worker") << report.text;
    EXPECT_EQ(report.value("worker_exit"), "65") << report.text;
}

TEST_F(NodeClient, SpawnFailed) {
    const std::vector<std::string> cases[] = {
        {"--start", "throws"},
        {"--worker", "C:\\nowhere\\qorl-worker.exe"},
        {"--start", "exit-71"},   // the helper could not start the worker
    };
    for (const auto &options : cases) {
        const NodeReport report = run({}, "", options);
        EXPECT_EQ(report.value("result"), "spawn-failed") << report.text;
        EXPECT_EQ(report.value("start_error_code"), "ERR_QORL_SPAWN_FAILED") << report.text;
        EXPECT_EQ(report.value("closed_by"), "none") << "no worker was started\n" << report.text;
    }
}

// The real helper with no worker beside it: its line on standard error
// reaches the result's error with the Win32 error.
TEST_F(NodeClient, HelperFailureWithItsError) {
    const std::string lonely = slot_drive_c(slot) + "/qorl-lonely";
    fs::create_directories(lonely);
    copy_file(elevation_helper(), lonely + "/qorl-elevate.exe");
    const NodeReport report = run({}, "", {"--worker", "C:\\qorl-lonely\\qorl-worker.exe"});
    EXPECT_EQ(report.value("result"), "spawn-failed") << report.text;
    EXPECT_EQ(report.value("closed_by"), "none") << report.text;
    EXPECT_EQ(report.value("worker_exit"), "71") << report.text;
    EXPECT_EQ(report.value("start_error_win"), "2") << report.text;
    EXPECT_NE(report.value("start_error").find("qorl-elevate: ShellExecuteExW failed (error 2)"), std::string::npos)
        << report.text;
}

// The helper's status for a declined prompt, which Wine never shows, comes
// from a start function; the worker itself never exits 77.
TEST_F(NodeClient, ElevationDeclined) {
    const NodeReport report = run({}, "", {"--start", "exit-77"});
    EXPECT_EQ(report.value("result"), "elevation-declined") << report.text;
    EXPECT_EQ(report.value("closed_by"), "none") << report.text;
    EXPECT_EQ(report.value("worker_exit"), "77") << report.text;
}

// Aborted at the connection, before the request: the pipe closes, which
// ends the worker before it loads the core. The AbortError's `ended` says
// when the next tunnel may open.
TEST_F(NodeClient, AbortBeforeTheOutcome) {
    const NodeReport report = run({}, "", {"--abort", "connected", "--reopen"}, false);
    EXPECT_EQ(report.node_exit, 1) << report.text;
    EXPECT_EQ(report.value("error_name"), "AbortError") << report.text;
    EXPECT_EQ(report.value("error_code"), "ABORT_ERR") << report.text;
    EXPECT_EQ(report.value("result"), "") << report.text;
    EXPECT_EQ(report.value("child_exit"), "65") << report.text;
    EXPECT_EQ(report.value("reopen"), "running") << report.text;
    EXPECT_EQ(calls("QorlcoreXrayStart"), 1) << "only the second tunnel started the core";
}

// The worker is still in its start when the byte's time limit closes the
// pipe; once the record's `ended` has settled the next tunnel opens.
TEST_F(NodeClient, TimeoutThenOpenAgain) {
    const NodeReport report = run({}, "start-delay-ms 2000", {"--status-limit-ms", "500", "--reopen"});
    EXPECT_EQ(report.value("result"), "timeout") << report.text;
    EXPECT_EQ(report.value("closed_by"), "application") << report.text;
    EXPECT_NE(report.value("worker_exit"), "unknown") << report.text;
    EXPECT_EQ(report.value("reopen"), "running") << report.text;
}

TEST_F(NodeClient, AbortAfterRunningClosesTheTunnel) {
    const NodeReport report = run({}, "", {"--abort", "running", "--running-ms", "200"});
    EXPECT_EQ(report.value("result"), "running") << report.text;
    EXPECT_EQ(report.value("closed_by"), "application") << report.text;
    EXPECT_EQ(report.value("worker_exit"), "0") << report.text;
    EXPECT_EQ(calls("QorlcoreXrayStop"), 1);
}

// The core stops by itself: `ended` says that the worker, not close(), ended it.
TEST_F(NodeClient, RunningTunnelEndsByItself) {
    const NodeReport report = run({}, "run-ms 300", {"--after-running", "wait"});
    EXPECT_EQ(report.value("result"), "running") << report.text;
    EXPECT_EQ(report.value("closed_by"), "worker") << report.text;
    EXPECT_NE(report.value("worker_exit"), "unknown") << report.text;
}

TEST_F(NodeClient, CheckConfig) {
    install_bin_copy(app, "qorl-config-check.exe", config_checker());
    const struct {
        std::string config;
        std::string answer;
    } cases[] = {
        {tun_config(), R"({"file":"-","accepted":true})"},
        {R"({"log":{},"inbounds":[]})",
         R"({"file":"-","accepted":false,"line":1,"column":8,"reason":"section \"log\" is not allowed in tunnel mode"})"},
    };
    for (const auto &checked : cases) {
        const std::vector<std::string> files = write_request_files(slot, checked.config, "", "");
        const NodeReport report = run_node_scenario(slot, app, {"--check", files.at(1)});
        EXPECT_EQ(report.node_exit, 0) << report.text << report.err;
        EXPECT_EQ(report.value("check"), checked.answer) << report.text;
    }
}

// The example application script, as the demo runs it, finding the module
// as the package qorl-tunnel.
TEST_F(NodeClient, ExampleApplication) {
    install_bin_copy(app, "qorl-config-check.exe", config_checker());
    write_file(app.install_dir + "/qorlcore-script.txt", "");
    NodeReport report = run_node_scenario(slot, app, {"--module", installed_package(), "--example", "--seconds", "1"});   // the built-in configuration
    EXPECT_EQ(report.value("example_exit"), "0") << report.text;
    EXPECT_NE(report.text.find("\"name\": \"tun_qorl\""), std::string::npos) << report.text;
    EXPECT_NE(report.text.find("openTunnel: running (status byte 'R')"), std::string::npos) << report.text;
    EXPECT_NE(report.text.find("close(): worker exit status 0"), std::string::npos) << report.text;

    Payloads refused;
    refused.config = R"({"inbounds":[{"protocol":"socks","port":1080}]})";
    report = run(refused, "", {"--example"}, false);
    EXPECT_EQ(report.value("example_exit"), "1") << report.text;
    EXPECT_NE(report.text.find("openTunnel: config-rejected (status byte 'C')"), std::string::npos) << report.text;
    EXPECT_NE(report.text.find("reason: line 1, column 46: no tun inbound"), std::string::npos) << report.text;
}

// With qorl-elevate.exe beside the worker the module starts the worker
// through it, and the helper's exit status is the worker's; the helper's
// worker-pid line lets the native pipe serve the worker. A window handle
// reaches it as its third argument, which it takes (no window of this
// process has it, so the prompt gets no owner; Wine shows none anyway).
TEST_F(NodeClient, ThroughTheElevationHelper) {
    install_bin_copy(app, "qorl-elevate.exe", elevation_helper());
    const struct {
        std::string config;
        std::string script;
        std::string result;
        std::string exit;
        std::vector<std::string> options;
    } cases[] = {
        {tun_config(), "", "running", "0", {}},
        {R"({"inbounds":[{"protocol":"socks","port":1080}]})", "", "config-rejected", "65", {}},
        {tun_config(), "start error the engine did not start", "failed", "70", {}},
        {tun_config(), "", "running", "0", {"--parent-window", "bc0a120000000000"}},
        {tun_config(), "", "running", "0", {"--parent-window", "ffffffffffffffff"}},
    };
    for (const auto &started : cases) {
        Payloads payloads;
        payloads.config = started.config;
        const NodeReport report = run(payloads, started.script, started.options);
        EXPECT_EQ(report.value("pipe"), "native") << report.text;
        EXPECT_EQ(report.value("started"), "qorl-elevate.exe") << report.text;
        EXPECT_EQ(report.value("result"), started.result) << report.text;
        EXPECT_EQ(report.value("worker_exit"), started.exit) << report.text;
    }
}

// Another program of the user connects first and answers 'R' at once, as a
// fake worker would; the worker starts 500 ms later, as after a prompt, and
// its ID with it. The client is held
// unread and unanswered until then, and dropped; the run fails by name, and
// the worker, its pipe gone, exits without a byte. The client reads the
// pipe's DACL back: SYSTEM, Administrators and the user, nothing inherited.
TEST_F(NodeClient, ForeignClientIsDroppedUnread) {
    const NodeReport report = run({}, "", {"--intruder", windows_path(pipe_intruder()), "--start-delay-ms", "500"});
    EXPECT_EQ(report.value("result"), "client-refused") << report.text;
    EXPECT_EQ(report.value("pipe"), "native") << report.text;
    EXPECT_EQ(report.value("intruder_connected"), "1") << report.text;
    EXPECT_EQ(report.value("client_pid"), report.value("intruder_pid")) << report.text;
    EXPECT_EQ(report.value("intruder_wrote"), "1") << report.text;
    EXPECT_EQ(report.value("intruder_bytes"), "0") << report.text;
    EXPECT_EQ(report.value("intruder_dropped"), "1") << report.text;
    EXPECT_GE(report.number("intruder_held_ms"), 500 - 17) << report.text;
    EXPECT_EQ(report.value("worker_exit"), "65") << report.text;
    EXPECT_EQ(report.value("closed_by"), "application") << "the module dropped the client\n" << report.text;
    EXPECT_TRUE(record.empty()) << "the core was loaded";

    const std::string dacl = report.value("intruder_dacl");
    EXPECT_EQ(dacl.rfind("D:P(", 0), 0u) << dacl;
    for (const char *granted : {"(A;;0x12019b;;;SY)", "(A;;0x12019b;;;BA)", "(A;;0x12019b;;;S-1-5-21-"})
        EXPECT_NE(dacl.find(granted), std::string::npos) << granted << " in " << dacl;
    for (const char *absent : {";WD)", ";AN)", ";BU)", ";AU)"})
        EXPECT_EQ(dacl.find(absent), std::string::npos) << absent << " in " << dacl;
}

// The worker itself connects before its ID is known: held, then served.
TEST_F(NodeClient, WorkerHeldUntilItsIdIsKnown) {
    const NodeReport report = run({}, "", {"--pid-delay-ms", "500"});
    EXPECT_EQ(report.value("result"), "running") << report.text;
    EXPECT_EQ(report.value("pipe"), "native") << report.text;
    EXPECT_GE(report.number("connected_ms"), 500 - 17) << report.text;
    EXPECT_EQ(report.value("worker_exit"), "0") << report.text;
}

// Which pipe serves the run: no native pipe without the worker's ID or
// without the native part, unless the application gives up its protection.
TEST_F(NodeClient, PipeChoice) {
    const struct {
        std::vector<std::string> options;
        std::string result;
        std::string pipe;
        std::string error_code;
        std::string closed_by;
    } cases[] = {
        {{"--start", "no-pid"}, "worker-pid-unknown", "native", "", "application"},
        {{"--module", checkout_package()}, "", "", "ERR_QORL_NATIVE_PIPE_UNAVAILABLE", ""},
        {{"--module", checkout_package(), "--unprotected-pipe"}, "running", "javascript", "", "application"},
    };
    for (const auto &chosen : cases) {
        const NodeReport report = run({}, "", chosen.options, false);
        EXPECT_EQ(report.value("result"), chosen.result) << report.text;
        EXPECT_EQ(report.value("pipe"), chosen.pipe) << report.text;
        EXPECT_EQ(report.value("error_code"), chosen.error_code) << report.text;
        EXPECT_EQ(report.value("closed_by"), chosen.closed_by) << report.text;
    }
}

std::string hex_of(const std::string &bytes) {
    static const char digits[] = "0123456789abcdef";
    std::string hex;
    for (unsigned char c : bytes) {
        hex += digits[c >> 4];
        hex += digits[c & 15];
    }
    return hex;
}

// The installed worker's --identify, run by identify() as the application
// would before a tunnel: the core's version as the core gave it, a line
// feed, a tab and UTF-8 included; a core that is missing or gives no version
// is the worker's 69 with its line. (Through Node's pipe Wine's run time
// writes LF where Windows' writes CR LF: module_test.js covers that.)
TEST_F(NodeClient, IdentifyTheInstalledWorker) {
    const std::string odd = "QORLXR 2\nbuild\t7 \xc3\xa9";
    const struct {
        std::string script;
        bool core_present;
        std::string core_hex;   // empty: refused with identify_exit
        std::string exit;
        std::string error;
    } cases[] = {
        {"", true, hex_of("stand-in core QORLXR 1.0"), "", ""},
        {"version-hex " + hex_of(odd), true, hex_of(odd), "", ""},
        {"version-none", true, "", "69", "qorl-worker.exe failed (exit status 69)"},
        {"", false, "", "69",
         "qorl-worker.exe failed (exit status 69): QORL worker: bundled library missing or incompatible"},
    };
    for (const auto &identified : cases) {
        write_file(app.install_dir + "/qorlcore-script.txt", identified.script + "\n");
        if (!identified.core_present) fs::remove(app.install_dir + "/qorlcore.dll");
        const NodeReport report = run_node_scenario(slot, app, {"--module", installed_package(), "--identify"});
        if (identified.core_hex.empty()) {
            EXPECT_EQ(report.value("error_code"), "ERR_QORL_IDENTIFY_FAILED") << report.text;
            EXPECT_EQ(report.value("identify_exit"), identified.exit) << report.text;
            EXPECT_EQ(report.value("error"), identified.error) << report.text;
        } else {
            EXPECT_EQ(report.node_exit, 0) << report.text << report.err;
            EXPECT_EQ(report.value("identify_protocol"), "QORL-WORKER/1") << report.text;
            EXPECT_EQ(report.value("identify_core_hex"), identified.core_hex) << report.text;
        }
    }
}

// checkInstall() says whether this qorl.exe is the installed one, as the
// worker judges it: a copy of the same program elsewhere passes the walk of
// the installation's files, is not installed, and its tunnel is refused.
TEST_F(NodeClient, InstalledOrPortableQorlExe) {
    install_bin_copy(app, "qorl-install-check.exe", install_checker());
    const std::string bin = "C:\\Program Files\\QORL\\app\\resources\\bin\\";
    NodeReport report = run_node_scenario(slot, app, {"--module", installed_package(), "--check-install"});
    EXPECT_EQ(report.value("install_passed"), "1") << report.text << report.err;
    EXPECT_EQ(report.value("install_installed"), "1") << report.text;
    EXPECT_EQ(report.value("install_application"), "C:\\Program Files\\QORL\\qorl.exe") << report.text;

    InstalledApplication portable = app;
    portable.application_dir = slot_drive_c(slot) + "/portable/QORL";
    fs::create_directories(portable.application_dir);
    copy_file(app.application_dir + "/qorl.exe", portable.application_dir + "/qorl.exe");
    fs::permissions(portable.application_dir + "/qorl.exe", fs::perms(0755));
    std::vector<std::string> options = {"--module", installed_package(), "--check-install", "--install-check",
                                        bin + "qorl-install-check.exe", "--worker", bin + "qorl-worker.exe"};
    const std::vector<std::string> files = write_request_files(slot, tun_config(), "", "");
    options.insert(options.end(), files.begin(), files.end());
    report = run_node_scenario(slot, portable, options);
    EXPECT_EQ(report.value("install_passed"), "1") << report.text << report.err;
    EXPECT_EQ(report.value("install_installed"), "0") << report.text;
    EXPECT_EQ(report.value("result"), "setup-refused") << report.text;
    EXPECT_EQ(report.value("worker_exit"), "65") << report.text;
}

// qorl.exe exits with the tunnel open. The worker, started by the module
// detached from qorl.exe's job, sees its parent gone, stops the core and
// removes its staging directory; in the job it would die with qorl.exe.
TEST_F(NodeClient, ParentExitsWhileRunning) {
    Payloads payloads;
    payloads.geoip = pattern_bytes(5000, 1);
    const NodeReport report = run(payloads, "", {"--after-running", "exit", "--running-ms", "300"});
    EXPECT_EQ(report.value("result"), "running") << report.text;
    for (int waited = 0; (calls("QorlcoreXrayStop") == 0 || staging_left()) && waited < 30000; waited += 100) {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        record = read_standin_record(app.install_dir);
    }
    EXPECT_EQ(calls("QorlcoreXrayStop"), 1);
    EXPECT_FALSE(staging_left());
}

// The same through a launcher of the application's own that outlives
// qorl.exe and records the worker's exit status.
TEST_F(NodeClient, ParentExitsWhileRunningExitStatus) {
    Payloads payloads;
    payloads.geoip = pattern_bytes(5000, 1);
    const std::string exit_file = slot_drive_c(slot) + "/" + REQUEST_DIR + "/worker-exit.txt";
    const NodeReport report = run(payloads, "",
                                  {"--after-running", "exit", "--running-ms", "300", "--exit-file",
                                   std::string("C:\\") + REQUEST_DIR + "\\worker-exit.txt"});
    EXPECT_EQ(report.value("result"), "running") << report.text;
    for (int waited = 0; !file_exists(exit_file) && waited < 30000; waited += 100)
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_EQ(read_file(exit_file), "worker_exit=0\n");
    EXPECT_FALSE(staging_left());
}

// The largest request: 16 MiB of configuration and two 32 MiB geo files,
// through libuv's 64 KiB pipe buffers, arrive whole and in time.
TEST_F(NodeClient, LargestRequest) {
    Payloads payloads;
    payloads.config = tun_config_of_size(16777216);
    payloads.geoip = pattern_bytes(33554432, 1);
    payloads.geosite = pattern_bytes(33554432, 2);
    const NodeReport report = run(payloads, "");
    EXPECT_EQ(report.value("result"), "running") << report.text;
    EXPECT_EQ(report.value("worker_exit"), "0") << report.text;
    EXPECT_TRUE(read_file(app.install_dir + "/qorlcore-assets-geoip.dat") == payloads.geoip);
    EXPECT_TRUE(read_file(app.install_dir + "/qorlcore-assets-geosite.dat") == payloads.geosite);
    EXPECT_TRUE(read_file(app.install_dir + "/qorlcore-config-1.bin") == payloads.config);
    EXPECT_FALSE(staging_left());
    RecordProperty("status_ms", report.value("status_ms"));
}

}  // namespace
}  // namespace qorl_test
