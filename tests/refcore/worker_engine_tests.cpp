// The worker's standard-input mode with a real engine behind it, each case
// once per core of the Windows tree: the reference core (Debian's v2ray) and
// the Xray core. The engine runs under Wine; a real request goes through its
// SOCKS inbound to a server on the Linux side of the loopback interface.
#include "loopback_http.h"
#include "wine_harness.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <string>
#include <thread>

namespace qorl_test {
namespace {

struct EngineCore {
    std::string name;
    std::string library;         // in the Windows build tree
    std::string version_start;   // how its version text begins
};

void PrintTo(const EngineCore &core, std::ostream *out) { *out << core.name; }

const EngineCore ENGINE_CORES[] = {
    {"ReferenceCore", "bin/qorlcore.dll", "V2Ray 4."},
    {"XrayCore", "xray-core/qorlcore.dll", "Xray 26.3.27"},
};

std::string geo_dir() { return windows_build_dir() + "/geo"; }

// The shipped worker and the core as qorlcore.dll beside it, in a folder of
// the case's own.
class WorkerWithEngine : public ::testing::TestWithParam<EngineCore> {
protected:
    void SetUp() override {
        const std::string library = windows_build_dir() + "/" + GetParam().library;
        if (!file_exists(library)) GTEST_SKIP() << "built without this core: " << library;
        dir = make_temp_dir("qorl-engine");
        copy_file(windows_build_dir() + "/bin/qorl-worker.exe", dir + "/qorl-worker.exe");
        copy_file(library, dir + "/qorlcore.dll");
    }
    void TearDown() override {
        if (!dir.empty()) remove_tree(dir);
    }
    std::string worker_exe() const { return dir + "/qorl-worker.exe"; }

    std::string dir;
};

std::string worker_frame(const std::string &config) {
    std::string frame = "QORL-WORKER/1\n";
    const auto size = static_cast<std::uint32_t>(config.size());
    for (int shift = 24; shift >= 0; shift -= 8) frame += static_cast<char>((size >> shift) & 0xff);
    return frame + config;
}

// A SOCKS inbound on 127.0.0.1 and a direct outbound; extra holds further
// top-level members, first_outbound one placed before the direct one (the
// first outbound is where unmatched traffic goes).
std::string socks_config(int socks_port, const std::string &extra = "",
                         const std::string &first_outbound = "") {
    return R"({"log":{"loglevel":"warning"},)"
           R"("inbounds":[{"protocol":"socks","listen":"127.0.0.1","port":)" +
           std::to_string(socks_port) +
           R"(,"settings":{"auth":"noauth","udp":false}}],"outbounds":[)" + first_outbound +
           R"({"protocol":"freedom","tag":"direct"}])" + extra + "}";
}

// Blocked unless a geo rule sends it to the direct outbound.
std::string geo_routed_config(int socks_port) {
    return socks_config(socks_port,
                        R"(,"routing":{"rules":[)"
                        R"({"type":"field","ip":["geoip:private"],"outboundTag":"direct"},)"
                        R"({"type":"field","domain":["geosite:private"],"outboundTag":"direct"}]})",
                        R"({"protocol":"blackhole","tag":"block"},)");
}

// Runs the worker with the configuration; once its SOCKS inbound listens,
// fetch runs on a thread of its own and the worker is interrupted after it.
template <typename Fetch>
WineResult run_worker_then_interrupt(const std::string &worker_exe, const std::string &config, int socks_port,
                                     std::vector<std::string> env, Fetch fetch) {
    std::atomic<bool> fetched{false};
    std::jthread client([&] {
        if (wait_for_listener(socks_port, 60000)) fetch();
        fetched = true;
    });
    WineCommand command;
    command.argv = {worker_exe, "--worker-v1"};
    command.stdin_data = worker_frame(config);
    command.env = std::move(env);
    command.interrupt_when = [&] { return fetched.load(); };
    return run_wine(command);  // the client thread is joined on the way out
}

std::string asset_env() { return "XRAY_LOCATION_ASSET=" + windows_path(geo_dir()); }

TEST_P(WorkerWithEngine, IdentifyPrintsTheEnginesVersion) {
    WineCommand command;
    command.argv = {worker_exe(), "--identify"};
    WineResult result = run_wine(command);
    EXPECT_EQ(result.exit_status, 0) << result.err;
    EXPECT_EQ(result.out.rfind("QORL-WORKER/1 " + GetParam().version_start, 0), 0u) << result.out;
    EXPECT_NE(result.out.find("QORLXR"), std::string::npos) << result.out;
    EXPECT_EQ(result.out.find('\n'), result.out.size() - 1) << "one line: " << result.out;
}

TEST_P(WorkerWithEngine, ProxiesARequestIntactAndEndsWithZeroOnInterrupt) {
    // Every byte value, and more than a few socket buffers' worth.
    const std::string page = binary_pattern(1 << 20);
    LoopbackHttpServer server(page);
    const int socks_port = free_loopback_port();
    std::string response;
    using Clock = std::chrono::steady_clock;
    Clock::time_point start, last_byte, closed;
    WineResult result = run_worker_then_interrupt(
        worker_exe(), socks_config(socks_port), socks_port, {}, [&] {
            start = Clock::now();
            response = http_get_through_socks(socks_port, "127.0.0.1", server.port(), "/page", &last_byte);
            closed = Clock::now();
        });
    // Figures for the reader of the test's output, not limits.
    const auto ms = [&](Clock::time_point end) {
        return static_cast<long>(std::chrono::duration_cast<std::chrono::milliseconds>(end - start).count());
    };
    std::printf("figure: 1 MiB page through the %s's SOCKS inbound: last byte after %ld ms, closed after %ld ms\n",
                GetParam().name.c_str(), ms(last_byte), ms(closed));
    RecordProperty("page_ms", std::to_string(ms(last_byte)));

    EXPECT_TRUE(result.interrupted);
    EXPECT_FALSE(result.timed_out);
    EXPECT_EQ(result.exit_status, 0) << result.err;
    EXPECT_EQ(result.err, "");
    std::string body = http_body(response);
    EXPECT_EQ(body.size(), page.size()) << response.substr(0, 200);
    EXPECT_TRUE(body == page) << "the page changed on its way through the engine";
    EXPECT_EQ(server.request_lines(), std::vector<std::string>{"GET /page HTTP/1.1"});
}

// Both engines' configuration readers word these the same.
TEST_P(WorkerWithEngine, ConfigurationTheEngineRefusesGivesTheStartFailureLine) {
    struct Case {
        std::string config;
        std::string engine_says;
    } cases[] = {
        {"{\"inbounds\": [", "failed to read config file"},
        {R"({"inbounds":[{"protocol":"nosuch","listen":"127.0.0.1","port":1080}]})",
         "unknown config id: nosuch"},
    };
    for (const Case &c : cases) {
        WineCommand command;
        command.argv = {worker_exe(), "--worker-v1"};
        command.stdin_data = worker_frame(c.config);
        WineResult result = run_wine(command);
        EXPECT_EQ(result.exit_status, 70) << c.config << "\n" << result.err;
        const std::string prefix = "QORL worker: core startup failed: ";
        EXPECT_EQ(result.err.rfind(prefix, 0), 0u) << result.err;
        EXPECT_NE(result.err.find(c.engine_says, prefix.size()), std::string::npos) << result.err;
        EXPECT_EQ(result.err.find('\n'), result.err.size() - 1) << "one line: " << result.err;
    }
}

// The generated lists are in v2ray's router format, which Xray reads too.
TEST_P(WorkerWithEngine, GeoRulesRouteWithTheGeneratedFilesFromTheAssetDirectory) {
    const std::string page = "routed by the geo lists\n";
    LoopbackHttpServer server(page);
    const int socks_port = free_loopback_port();
    std::string by_address, by_name;
    WineResult result = run_worker_then_interrupt(
        worker_exe(), geo_routed_config(socks_port), socks_port, {asset_env()}, [&] {
            // 127.0.0.1 is in geoip "private", localhost in geosite "private";
            // anything else would go to the blackhole.
            by_address = http_get_through_socks(socks_port, "127.0.0.1", server.port(), "/ip");
            by_name = http_get_through_socks(socks_port, "localhost", server.port(), "/site");
        });

    EXPECT_EQ(result.exit_status, 0) << result.err;
    EXPECT_EQ(http_body(by_address), page) << by_address;
    EXPECT_EQ(http_body(by_name), page) << by_name;
    EXPECT_EQ(server.request_lines(),
              (std::vector<std::string>{"GET /ip HTTP/1.1", "GET /site HTTP/1.1"}));
}

// Neither the worker's folder nor anywhere else holds geo files.
TEST_P(WorkerWithEngine, GeoRulesFailToStartWithoutTheAssetDirectory) {
    WineCommand command;
    command.argv = {worker_exe(), "--worker-v1"};
    command.stdin_data = worker_frame(geo_routed_config(free_loopback_port()));
    WineResult result = run_wine(command);
    EXPECT_EQ(result.exit_status, 70) << result.err;
    EXPECT_EQ(result.err.rfind("QORL worker: core startup failed: ", 0), 0u) << result.err;
    EXPECT_NE(result.err.find("failed to open file: geoip.dat"), std::string::npos) << result.err;
}

INSTANTIATE_TEST_SUITE_P(Cores, WorkerWithEngine, ::testing::ValuesIn(ENGINE_CORES),
                         [](const auto &info) { return info.param.name; });

}  // namespace
}  // namespace qorl_test
