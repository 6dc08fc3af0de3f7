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
    }
    void TearDown() override { close_wine_slot(slot); }

    NodeReport run(const Payloads &payloads, const std::string &script, std::vector<std::string> options = {},
                   bool expect_success = true) {
        write_file(app.install_dir + "/qorlcore-script.txt", script + "\ncopy-assets\n");
        const std::vector<std::string> files =
            write_request_files(slot, payloads.config, payloads.geoip, payloads.geosite);
        options.insert(options.end(), files.begin(), files.end());
        NodeReport report = run_node_scenario(slot, app, options);
        if (expect_success) {
            EXPECT_EQ(report.node_exit, 0) << report.text << report.err;
            EXPECT_EQ(report.value("error"), "") << report.text;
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
    const NodeReport report = run(payloads, "", {"--second-client", "--running-ms", "300"});
    EXPECT_EQ(report.value("result"), "running") << report.text;
    // The listener closed once the worker had connected.
    EXPECT_EQ(report.value("second_client"), "refused") << report.text;
    EXPECT_EQ(report.value("second_client_after_r"), "refused") << report.text;
    EXPECT_EQ(report.value("worker_exit"), "0") << report.text;
    EXPECT_GT(report.number("status_ms"), report.number("connected_ms"));
    EXPECT_EQ(calls("QorlcoreXrayStart"), 1);
    EXPECT_EQ(calls("QorlcoreXrayStop"), 1);
    expect_core_contract(record);
    EXPECT_TRUE(read_file(app.install_dir + "/qorlcore-assets-geoip.dat") == payloads.geoip);
    EXPECT_FALSE(staging_left());
}

TEST_F(NodeClient, ConfigRejected) {
    Payloads payloads;
    payloads.config = R"({"inbounds":[{"protocol":"socks","port":1080}]})";
    const NodeReport report = run(payloads, "");
    EXPECT_EQ(report.value("result"), "config-rejected") << report.text;
    EXPECT_EQ(report.value("worker_exit"), "65") << report.text;
    EXPECT_TRUE(record.empty()) << "the core was loaded";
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
// connecting: the result is the exit status alone.
TEST_F(NodeClient, WorkerExitsWithoutAByte) {
    const NodeReport report = run({}, "", {"--bad-key"});
    EXPECT_EQ(report.value("result"), "exited") << report.text;
    EXPECT_EQ(report.value("worker_exit"), "65") << report.text;
    EXPECT_EQ(report.number("connected_ms"), -1);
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
