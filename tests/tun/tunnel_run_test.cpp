// The tunnel run end to end under Wine: the test parent plays qorl.exe and
// writes the request, the Wine test build of the worker reads it, stages the
// geo files and supervises the scriptable stand-in core
// (tests/core/standin_core.cpp), each scenario in a Wine slot of its own.
// Checked from outside only: the exit status, the status byte and when it
// came, what the stand-in recorded inside the worker, and what is left in
// the install directory.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <set>
#include <thread>

#include "config/policy.h"
#include "parent/tunnel_request.h"
#include "standin_record.h"
#include "tunnel_config.h"
#include "tunnel_scenario.h"
#include "wine_harness.h"
#include "wine_slot.h"

namespace qorl_test {
namespace {

namespace fs = std::filesystem;

constexpr char KEY[] = "0123456789abcdef0123456789abcdef";
// Wine's tick count moves in steps of 16 or 17 ms, so a difference of two
// readings may fall short of the real time by up to one step.
constexpr long TICK_STEP_MS = 17;
constexpr double RETRY_DELAYS_MS[] = {750, 1500, 2250};

const std::string INSTALLED_GEOIP = pattern_bytes(3001, 1);
const std::string INSTALLED_GEOSITE = pattern_bytes(4002, 2);

std::string header_hex(std::uint32_t config, std::uint32_t geoip, std::uint32_t geosite) {
    return to_hex(encode_tunnel_header(config, geoip, geosite));
}

std::string staging_dir_windows(const std::string &install_dir_windows) {
    return install_dir_windows + "\\.qorl-geo-" + KEY;
}

// Offsets into a request, for breaking it off in the middle of a part.
std::string config_offset(std::size_t config_bytes_in) { return std::to_string(26 + config_bytes_in); }
std::string geo_offset(std::size_t config_size, std::size_t geo_bytes_in) {
    return std::to_string(26 + config_size + geo_bytes_in);
}

// ------------------------------------------------------------------ a run

struct Request {
    std::string config = tun_config();   // empty: no --config, for forged headers
    std::string geoip;                   // sent payloads; empty: not sent
    std::string geosite;
    std::vector<std::string> options;    // further options of the test parent
    std::vector<std::string> env;        // NAME=value for the test parent and so the worker
};

struct Outcome {
    ParentReport parent;
    std::vector<std::string> record;     // the stand-in's record lines
    bool core_loaded = false;
    bool staging_left = false;
    std::string staged_geoip;            // the assets directory's files at the first start
    std::string staged_geosite;
    std::vector<std::string> configs;    // each start's configuration text

    int exit_status() const {
        const std::string text = parent.value("worker_exit");
        return text.empty() || text == "timeout" ? -1 : std::stoi(text);
    }
    std::string received() const { return parent.value("received"); }
    double ms(const std::string &name) const {
        const std::string text = parent.value(name);
        return text.empty() ? -1 : std::stod(text);
    }
};

int count_calls(const std::vector<std::string> &record, const std::string &name) {
    return static_cast<int>(std::count_if(record.begin(), record.end(), [&](const std::string &line) {
        return line.rfind("call " + name + " ", 0) == 0;
    }));
}

// The stand-in's milliseconds since it was loaded, for each call of a name.
std::vector<long> call_times(const std::vector<std::string> &record, const std::string &name) {
    std::vector<long> times;
    for (const std::string &line : record) {
        if (line.rfind("call " + name + " ", 0) != 0) continue;
        times.push_back(std::stol(line.substr(line.find(" ms=") + 4)));
    }
    return times;
}

bool has_line(const std::vector<std::string> &record, const std::string &wanted) {
    return std::find(record.begin(), record.end(), wanted) != record.end();
}

std::string value_of(const std::vector<std::string> &record, const std::string &prefix) {
    for (const std::string &line : record)
        if (line.rfind(prefix, 0) == 0) return line.substr(prefix.size());
    return {};
}

std::string last_value_of(const std::vector<std::string> &record, const std::string &prefix) {
    for (auto line = record.rbegin(); line != record.rend(); ++line)
        if (line->rfind(prefix, 0) == 0) return line->substr(prefix.size());
    return {};
}

// The core's contract, and the library loaded and every call made on the
// worker's main thread.
void expect_core_contract(const std::vector<std::string> &record, const ParentReport &report) {
    const std::string loader = qorl_test::expect_core_contract(record);
    ASSERT_FALSE(loader.empty());
    EXPECT_EQ(loader, report.value("worker_main_thread"));
}

// As connection setup leaves them: the install directory, and only the two
// Windows variables besides the hidden '=' entries.
void expect_setup_environment(const std::vector<std::string> &record, const std::string &install_dir_windows) {
    EXPECT_EQ(value_of(record, "cwd "), install_dir_windows);
    std::vector<std::string> named;
    for (const std::string &line : record)
        if (line.rfind("env ", 0) == 0 && line.rfind("env =", 0) != 0) named.push_back(line.substr(4));
    std::sort(named.begin(), named.end());
    EXPECT_EQ(named, (std::vector<std::string>{"SystemRoot=C:\\windows", "WINDIR=C:\\windows"}));
}

// A slot with the application installed, the stand-in core as qorlcore.dll
// and geo files of known content.
struct Installation {
    WineSlot slot;
    InstalledApplication app;
    std::string install_dir_windows;
    std::string script;

    std::string staging_dir() const { return app.install_dir + "/.qorl-geo-" + KEY; }
};

Installation install(const std::string &program_files_name = "Program Files") {
    Installation in;
    in.slot = open_wine_slot("tun-run");
    if (program_files_name != "Program Files") use_program_files_folder(in.slot, program_files_name);
    in.app = install_application(in.slot, wine_test_worker(), program_files_name);
    in.install_dir_windows = "C:\\" + program_files_name + "\\QORL\\app\\resources\\bin";
    install_bin_copy(in.app, "qorlcore.dll", standin_core());
    install_bin_file(in.app, "geoip.dat", INSTALLED_GEOIP);
    install_bin_file(in.app, "geosite.dat", INSTALLED_GEOSITE);
    return in;
}

bool has_option(const std::vector<std::string> &options, const std::string &name) {
    return std::find(options.begin(), options.end(), name) != options.end();
}

Outcome run(Installation &in, const Request &request) {
    // The stand-in keeps copies of its assets directory's geo files: a
    // staging directory is gone once the run ends.
    write_file(in.app.install_dir + "/qorlcore-script.txt", in.script + "\ncopy-assets\n");
    std::vector<std::string> options = {"--key", KEY};
    const std::vector<std::string> files = write_request_files(in.slot, request.config, request.geoip, request.geosite);
    options.insert(options.end(), files.begin(), files.end());
    options.insert(options.end(), request.options.begin(), request.options.end());
    if (!has_option(options, "--time-limit")) {
        options.push_back("--time-limit");
        options.push_back("60000");
    }

    Outcome outcome;
    outcome.parent = run_test_parent(in.app.application_dir + "/qorl.exe", options, request.env);
    const std::string record_path = in.app.install_dir + "/qorlcore-record.txt";
    outcome.core_loaded = file_exists(record_path);
    outcome.record = read_standin_record(in.app.install_dir);
    outcome.staging_left = file_exists(in.staging_dir());
    outcome.staged_geoip = read_file(in.app.install_dir + "/qorlcore-assets-geoip.dat");
    outcome.staged_geosite = read_file(in.app.install_dir + "/qorlcore-assets-geosite.dat");
    for (int k = 1; file_exists(in.app.install_dir + "/qorlcore-config-" + std::to_string(k) + ".bin"); ++k)
        outcome.configs.push_back(read_file(in.app.install_dir + "/qorlcore-config-" + std::to_string(k) + ".bin"));

    // Whatever happened: the test parent worked, the worker exited in time,
    // tunnel mode wrote no diagnostics, and at most one byte came back.
    EXPECT_EQ(outcome.parent.parent_exit, 0) << outcome.parent.out << outcome.parent.err;
    EXPECT_NE(outcome.parent.value("worker_exit"), "timeout") << outcome.parent.out;
    EXPECT_EQ(outcome.parent.value("worker_output"), "") << outcome.parent.out;
    EXPECT_EQ(outcome.parent.value("client_connected"), "1") << outcome.parent.out;
    EXPECT_LE(outcome.received().size(), 2u) << outcome.parent.out;
    return outcome;
}

class TunnelRun : public ::testing::Test {
protected:
    void SetUp() override { in = install(); }
    void TearDown() override { close_wine_slot(in.slot); }
    Outcome run(const Request &request) { return qorl_test::run(in, request); }

    Installation in;
};

// ------------------------------------------------------------------ the table

enum class Assets { NOT_SET, INSTALL_DIR, STAGING_DIR };

constexpr int NOT_LOADED = -1;

struct RunCase {
    std::string name;
    Request request;
    std::string script;                  // the stand-in's script
    std::string core = "standin";        // a test-cores variant, or "not-a-library"
    int exit_status;
    std::string received;                // hex; empty: no byte
    int starts = NOT_LOADED;             // 0: loaded, never started
    int stops = 0;
    Assets assets = Assets::NOT_SET;
    std::function<void(const Outcome &)> also = nullptr;   // checks of this case alone
};

Request with_options(std::vector<std::string> options, Request request = {}) {
    request.options = std::move(options);
    return request;
}

Request with_geo(std::string geoip, std::string geosite, std::vector<std::string> options = {}) {
    Request request;
    request.geoip = std::move(geoip);
    request.geosite = std::move(geosite);
    request.options = std::move(options);
    return request;
}

// The Wine test build then plays a parent of another account (see
// tests/tun/process_open_wine.cpp).
Request parent_account(const std::string &account) {
    Request request;
    request.env = {"QORL_TEST_PARENT_ACCOUNT=" + account};
    return request;
}

Request forged_header(const std::string &hex) {
    Request request;
    request.config.clear();
    request.options = {"--header-hex", hex};
    return request;
}

Request config_of(std::string config) {
    Request request;
    request.config = std::move(config);
    return request;
}

const std::string FILTER_BUSY = "start error FwpmTransactionCommit0 failed: 0x8032000a FWP_E_IN_USE";
const std::string ADAPTER_FAILED = "start error creating Wintun adapter: Wintun adapter open failed (os error 2)";

// The retries slept their delays: each start after a failed attempt's stop
// came at least the delay of its retry later (lower bounds only).
std::function<void(const Outcome &)> retried_after_delays(std::size_t retries) {
    return [retries](const Outcome &outcome) {
        const std::vector<long> starts = call_times(outcome.record, "QorlcoreXrayStart");
        const std::vector<long> stops = call_times(outcome.record, "QorlcoreXrayStop");
        ASSERT_GE(starts.size(), retries + 1);
        ASSERT_GE(stops.size(), retries);
        double total = 0;
        for (std::size_t k = 0; k < retries; ++k) {
            EXPECT_GE(starts[k + 1] - stops[k], RETRY_DELAYS_MS[k] - TICK_STEP_MS) << "retry " << k;
            total += RETRY_DELAYS_MS[k];
        }
        // The status byte follows the last attempt.
        EXPECT_GE(outcome.ms("status_ms") - outcome.ms("request_written_ms"), total) << outcome.parent.out;
    };
}

// The stop of a start that succeeded after a stop was asked for is the next
// core call after that start: the text must be zeros by then.
void wiped_before_the_stop(const Outcome &outcome) {
    const std::vector<std::string> &record = outcome.record;
    const auto last_start = std::find_if(record.rbegin(), record.rend(), [](const std::string &line) {
        return line.rfind("call QorlcoreXrayStart ", 0) == 0;
    });
    ASSERT_NE(last_start, record.rend());
    std::vector<std::string> after(last_start.base(), record.end());
    const auto next_call = std::find_if(after.begin(), after.end(), [](const std::string &line) {
        return line.rfind("call ", 0) == 0;
    });
    ASSERT_NE(next_call, after.end());
    EXPECT_EQ(next_call->rfind("call QorlcoreXrayStop ", 0), 0u) << *next_call;
    EXPECT_EQ(value_of(after, "config-at-next-call "), "zero");
}

void debug_privilege_gone(const Outcome &outcome) {
    EXPECT_EQ(value_of(outcome.record, "debug-privilege "), "absent");
}

std::vector<RunCase> run_cases() {
    const std::string config = tun_config();
    const std::size_t config_size = config.size();
    const std::string rejected = R"({"inbounds":[{"protocol":"socks","port":1080}]})";
    std::vector<RunCase> cases = {
        // The request refused before the core is loaded: 65. A refusal into a
        // quiet pipe is answered with 'E'; bytes still waiting keep it silent.
        // Where bytes must be waiting, the request goes as one write
        // (--one-stream): separate writes may reach the worker after it looked.
        {"BadMagicAlone", with_options({"--write-hex", to_hex("QORL-WORKER/1\r")}), "", "standin", 65, "45"},
        {"BadMagicThenTheRest", with_options({"--magic-hex", to_hex("QORL-WORKER/1\r"), "--one-stream"}), "", "standin", 65, ""},
        {"ConfigLengthZero", forged_header(header_hex(0, 0, 0)), "", "standin", 65, "45"},
        {"ConfigLengthAboveMaximum", forged_header(header_hex(16777217, 0, 0)), "", "standin", 65, "45"},
        {"GeoipLengthAboveMaximum", forged_header(header_hex(100, 33554433, 0)), "", "standin", 65, "45"},
        {"GeositeLengthAboveMaximum", forged_header(header_hex(100, 0, 33554433)), "", "standin", 65, "45"},
        {"ZeroByteFirstInConfig", config_of(std::string(1, '\0') + config.substr(1)), "", "standin", 65, "45"},
        {"ZeroByteLastInConfig", config_of(config + std::string(1, '\0')), "", "standin", 65, "45"},
        {"RejectedByTheAllowList", config_of(rejected), "", "standin", 65, "43"},
        // A listen address that the core would bind as a socket path.
        {"RejectedListenOnAPath",
         config_of(R"({"inbounds":[{"protocol":"socks","listen":" \u00a0[C:\\x]"},)"
                   R"({"protocol":"tun","settings":{"name":"tun_qorl"}}]})"),
         "", "standin", 65, "43"},
        // The geo bytes after a rejected text wait unread: no byte, nothing staged.
        {"RejectedWithGeoWaiting", [&] {
             Request request = with_geo(pattern_bytes(1000, 3), "", {"--one-stream"});
             request.config = rejected;
             return request;
         }(), "", "standin", 65, ""},
        {"ExtraByteAfterRequest", with_options({"--extra-hex", "41", "--one-stream"}), "", "standin", 65, ""},
        {"ExtraByteAfterStagedGeo", with_geo(pattern_bytes(1000, 3), "", {"--extra-hex", "41", "--one-stream"}), "", "standin", 65, ""},
        // Broken off mid-request. With no pipe buffer, Wine completes each
        // write only once the worker has read all of it, so the worker is
        // known to be waiting in the middle of that part when the run ends.
        {"PipeClosedInTheHeader", with_options({"--pipe-buffer", "0", "--break-at", "20", "close"}), "", "standin",
         65, ""},
        {"PipeClosedInTheConfig", with_options({"--pipe-buffer", "0", "--break-at", config_offset(10), "close"}), "",
         "standin", 65, ""},
        {"PipeClosedInTheGeoip",
         with_geo(pattern_bytes(200000, 3), "",
                  {"--pipe-buffer", "0", "--break-at", geo_offset(config_size, 70000), "close"}),
         "", "standin", 65, ""},
        // The named process exits while its pipe stays open: only the
        // parent check can notice, and nothing is sent.
        {"ParentExitsInTheConfig", with_options({"--pipe-buffer", "0", "--break-at", config_offset(10), "exit"}), "",
         "standin", 65, ""},
        {"ParentExitsInTheGeosite",
         with_geo(pattern_bytes(10, 3), pattern_bytes(200000, 4),
                  {"--pipe-buffer", "0", "--break-at", geo_offset(config_size, 10 + 70000), "exit"}),
         "", "standin", 65, ""},

        // The core cannot be used: 69, with any staged files removed.
        {"CoreIsNotALibrary", with_geo(pattern_bytes(1000, 3), ""), "", "not-a-library", 69, "45"},
        {"CoreLacksAnExport", with_geo(pattern_bytes(1000, 3), ""), "", "no-QorlcoreXrayIsRunning", 69, "45", 0},
        {"VersionWithoutMarker", {}, "version stand-in core 1.0", "standin", 69, "45", 0},
        {"NoVersion", {}, "version-none", "standin", 69, "45", 0},

        // Start failures: 70 and the letter; the core is not stopped after
        // the last attempt.
        {"DriverMissing", with_geo(pattern_bytes(1000, 3), ""), "start error failed to load wintun.dll (os error 126)",
         "standin", 70, "4c", 1, 0, Assets::STAGING_DIR},
        {"UnclassifiedStartError", {}, "start error failed to build the inbound", "standin", 70, "45", 1, 0,
         Assets::INSTALL_DIR},
        {"AdapterThenUnclassified", {}, ADAPTER_FAILED + "\nstart error something else", "standin", 70, "45", 2, 1,
         Assets::INSTALL_DIR, retried_after_delays(1)},
        {"AdapterThenStarted", {}, "start error Wintun adapter: os error 1247\nstart ok", "standin", 0, "52", 2, 2,
         Assets::INSTALL_DIR, retried_after_delays(1)},
        {"StopErrorBetweenAttempts", {}, FILTER_BUSY + "\nstop error the core would not stop", "standin", 70, "57", 1,
         1, Assets::INSTALL_DIR},
        {"AdapterFailedThenStopError", {}, ADAPTER_FAILED + "\nstop error the adapter is gone", "standin", 70, "41",
         1, 1, Assets::INSTALL_DIR},
        {"FilterBusyEveryTime", {}, FILTER_BUSY, "standin", 70, "57", 4, 3, Assets::INSTALL_DIR,
         retried_after_delays(3)},
        // A byte 1500 ms after the first start call falls into the middle
        // of the 1500 ms delay after the second attempt (from 750 to 2250
        // ms after it), however long the worker took to get there: no third
        // start, and the byte keeps the pipe from being quiet, so nothing
        // is sent.
        {"ByteDuringRetryDelay",
         with_options({"--late-byte-ms", "1500", "--late-from-core-record", "call QorlcoreXrayStart"}), FILTER_BUSY,
         "standin", 70, "", 2, 2, Assets::INSTALL_DIR},

        // Runs: 'R', then the parent ends it or the core stops by itself;
        // the final stop decides 0 or 70.
        {"PipeClosedWhileRunning", {}, "", "standin", 0, "52", 1, 1, Assets::INSTALL_DIR},
        {"ParentExitsWhileRunning", with_options({"--after-running", "exit"}), "", "standin", 0, "52", 1, 1,
         Assets::INSTALL_DIR},
        {"ByteWrittenWhileRunning", with_options({"--after-running", "write"}), "", "standin", 0, "52", 1, 1,
         Assets::INSTALL_DIR},
        // Another account took the old public name of the staging claim
        // (the key is the pipe's): the claim is no longer there, and the run
        // stages and runs.
        {"StagingClaimNameTaken", with_geo(pattern_bytes(1000, 3), "", {"--squat-staging-claim"}), "", "standin", 0,
         "52", 1, 1, Assets::STAGING_DIR},
        // The workers' namespace made first by another worker: shared.
        {"StagingNamespaceOfAnotherWorker", with_geo(pattern_bytes(1000, 3), "", {"--staging-namespace", "made"}),
         "", "standin", 0, "52", 1, 1, Assets::STAGING_DIR},
        // One that shuts this worker out, which only an administrator's
        // program can have made: no claim is possible, so a run that sends
        // geo files is refused before staging (its geo bytes wait unread,
        // so no byte), and one that sends none runs.
        {"StagingNamespaceShutOut",
         with_geo(pattern_bytes(1000, 3), "", {"--staging-namespace", "shut", "--one-stream"}), "", "standin", 65,
         ""},
        {"StagingNamespaceShutOutWithoutGeoFiles", with_options({"--staging-namespace", "shut"}), "", "standin", 0,
         "52", 1, 1, Assets::INSTALL_DIR},
        {"StopErrorAfterTheRun", with_geo(pattern_bytes(1000, 3), ""), "stop error engine refused to close",
         "standin", 70, "52", 1, 1, Assets::STAGING_DIR},
        {"CoreStopsByItself", with_options({"--after-running", "none"}), "run-ms 300", "standin", 0, "52", 1, 1,
         Assets::INSTALL_DIR},
        {"CoreStopsByItselfThenStopError", with_options({"--after-running", "none"}), "run-ms 300\nstop error gone",
         "standin", 70, "52", 1, 1, Assets::INSTALL_DIR},
        // The pipe closes 1 s into the one start call, which takes 3 s: the
        // start succeeds, but a stop was asked for meanwhile, so the start
        // is given up, 'R' is never written, the run loop is skipped, and
        // the core is stopped, once the text is wiped.
        {"PipeClosedDuringTheStart",
         with_options({"--late-end-ms", "1000", "close", "--late-from-core-record", "call QorlcoreXrayStart"}),
         "start-delay-ms 3000", "standin",
         70, "", 1, 1, Assets::INSTALL_DIR,
         [](const Outcome &outcome) {
             EXPECT_EQ(count_calls(outcome.record, "QorlcoreXrayIsRunning"), 0);
             wiped_before_the_stop(outcome);
         }},
        // A parent that never reads its status byte, through an inbound
        // buffer of 0: the worker's write of 'R' may wait for a reader, and
        // the parent closing the pipe still ends the run.
        {"ParentNeverReadsItsStatus",
         with_options({"--inbound-buffer", "0", "--never-read", "--late-end-ms", "1000", "close",
                       "--late-from-core-record", "call QorlcoreXrayStart"}),
         "", "standin", 0, "", 1, 1, Assets::INSTALL_DIR},
        {"RunsUntilTheParentEndsIt", with_options({"--after-running-ms", "1500"}), "", "standin", 0, "52", 1, 1,
         Assets::INSTALL_DIR,
         [](const Outcome &outcome) {
             EXPECT_GE(outcome.ms("ended_ms") - outcome.ms("status_ms"), 1500);
             EXPECT_GT(outcome.ms("worker_exit_ms"), outcome.ms("ended_ms"));
             // Polled every 100 ms while it ran.
             EXPECT_GE(count_calls(outcome.record, "QorlcoreXrayIsRunning"), 8);
         }},

        // A parent of another account opens only with SeDebugPrivilege
        // enabled, and the core starts with it gone from the token; so too
        // when the launcher started the worker with it enabled, whoever the
        // parent is.
        {"ParentOfAnotherAccount", parent_account("other"), "", "standin", 0, "52", 1, 1, Assets::INSTALL_DIR,
         debug_privilege_gone},
        {"LauncherEnabledDebugPrivilege", with_options({"--enable-debug-privilege"}), "", "standin", 0, "52", 1, 1,
         Assets::INSTALL_DIR, debug_privilege_gone},
        {"LauncherEnabledDebugPrivilegeForAnotherAccount", with_options({"--enable-debug-privilege"}, parent_account("other")),
         "", "standin", 0, "52", 1, 1, Assets::INSTALL_DIR, debug_privilege_gone},
        // One that not even the privilege opens: no parent handle, so no byte.
        {"ParentThatCannotBeOpened", parent_account("sealed"), "", "standin", 65, ""},

        // Requests that are read whole, whatever their shape.
        {"NoGeoFilesUsesTheInstallDirectory", {}, "", "standin", 0, "52", 1, 1, Assets::INSTALL_DIR},
        {"GeoipSentGeositeCopied", with_geo(pattern_bytes(1000, 3), ""), "", "standin", 0, "52", 1, 1,
         Assets::STAGING_DIR},
        {"GeositeSentGeoipCopied", with_geo("", pattern_bytes(1000, 4)), "", "standin", 0, "52", 1, 1,
         Assets::STAGING_DIR},
        {"GeoFilesAroundTheChunkSize", with_geo(pattern_bytes(65536, 3), pattern_bytes(65537, 4)), "", "standin", 0,
         "52", 1, 1, Assets::STAGING_DIR},
        // Each byte its own write, far enough apart that the worker finds
        // one byte waiting at a time.
        {"OneByteAtATime", with_geo(pattern_bytes(3, 3), pattern_bytes(2, 4), {"--piece-bytes", "1", "--gap-ms", "15"}),
         "", "standin", 0, "52", 1, 1, Assets::STAGING_DIR},
        {"InUnevenPieces", with_geo(pattern_bytes(70000, 3), "", {"--piece-bytes", "4099", "--gap-ms", "20"}), "",
         "standin", 0, "52", 1, 1, Assets::STAGING_DIR},
    };
    return cases;
}

void PrintTo(const RunCase &c, std::ostream *out) { *out << c.name; }

class TunnelOutcome : public TunnelRun, public ::testing::WithParamInterface<RunCase> {};

TEST_P(TunnelOutcome, MatchesTheTable) {
    const RunCase &c = GetParam();
    if (c.core == "not-a-library") install_bin_file(in.app, "qorlcore.dll", "not a library");
    else install_bin_copy(in.app, "qorlcore.dll", standin_core(c.core));
    in.script = c.script;
    const Outcome outcome = run(c.request);
    const std::string &report = outcome.parent.out;
    std::string record_text;
    for (const std::string &line : outcome.record) record_text += line + "\n";
    SCOPED_TRACE("the stand-in's record:\n" + record_text);

    EXPECT_EQ(outcome.exit_status(), c.exit_status) << report;
    EXPECT_EQ(outcome.received(), c.received) << report;
    // Every outcome here comes from the worker's own checks, never from the
    // deadline.
    EXPECT_LT(outcome.ms("worker_exit_ms"), outcome.ms("connected_ms") + REQUEST_DEADLINE_MS) << report;
    EXPECT_FALSE(outcome.staging_left);

    const bool loaded = c.starts != NOT_LOADED && c.core != "not-a-library";
    EXPECT_EQ(outcome.core_loaded, loaded);
    if (loaded) {
        expect_core_contract(outcome.record, outcome.parent);
        expect_setup_environment(outcome.record, in.install_dir_windows);
    }
    if (count_calls(outcome.record, "QorlcoreXrayVersion") > 0) {
        // The install walk's shell libraries are never freed; the stand-in
        // looks at the version call.
        EXPECT_TRUE(has_line(outcome.record, "library shell32.dll loaded"));
        EXPECT_TRUE(has_line(outcome.record, "library ole32.dll loaded"));
    }
    EXPECT_EQ(count_calls(outcome.record, "QorlcoreXrayStart"), std::max(c.starts, 0));
    EXPECT_EQ(count_calls(outcome.record, "QorlcoreXrayStop"), c.stops);

    const std::string assets = value_of(outcome.record, "assets-hex ");
    switch (c.assets) {
    case Assets::NOT_SET: EXPECT_EQ(assets, ""); break;
    case Assets::INSTALL_DIR: EXPECT_EQ(assets, to_hex(in.install_dir_windows)); break;
    case Assets::STAGING_DIR: EXPECT_EQ(assets, to_hex(staging_dir_windows(in.install_dir_windows))); break;
    }

    if (c.starts > 0) {
        // Each start got the text as sent, and the worker wiped it: before
        // the next core call once the start succeeded, and before freeing.
        ASSERT_EQ(outcome.configs.size(), static_cast<std::size_t>(c.starts));
        for (const std::string &config : outcome.configs) EXPECT_EQ(config, c.request.config);
        EXPECT_TRUE(has_line(outcome.record, "config-freed wiped"));
        EXPECT_FALSE(has_line(outcome.record, "config-freed not-wiped"));
        if (c.received == "52") {
            // The successful start is the last one.
            EXPECT_EQ(last_value_of(outcome.record, "config-at-next-call "), "zero");
        }
        // Staged byte for byte, or copied from the installation.
        EXPECT_TRUE(outcome.staged_geoip == (c.request.geoip.empty() ? INSTALLED_GEOIP : c.request.geoip));
        EXPECT_TRUE(outcome.staged_geosite == (c.request.geosite.empty() ? INSTALLED_GEOSITE : c.request.geosite));
    }
    if (c.received == "52") {
        EXPECT_GE(outcome.ms("status_ms"), outcome.ms("request_written_ms"));
    }
    if (outcome.parent.value("ended") != "none") {
        EXPECT_GE(outcome.ms("worker_exit_ms"), outcome.ms("ended_ms")) << report;
    }
    if (c.also) c.also(outcome);
}

INSTANTIATE_TEST_SUITE_P(Cases, TunnelOutcome, ::testing::ValuesIn(run_cases()),
                         [](const auto &info) { return info.param.name; });

// ------------------------------------------------------------------ special cases

TEST(TunnelConfig, GeneratedTextsPassTheAllowList) {
    for (const std::string &config : {tun_config(), tun_config_of_size(100000), tun_config_of_size(MAX_CONFIG_BYTES)}) {
        EXPECT_TRUE(qorl::validate_config(config.data(), config.size())) << config.substr(0, 200);
    }
    EXPECT_EQ(tun_config_of_size(MAX_CONFIG_BYTES).size(), MAX_CONFIG_BYTES);
}

// The three lengths at their maxima together: 16 MiB of configuration and
// 32 MiB of each geo file, all arriving intact.
TEST_F(TunnelRun, AllLengthsAtTheirMaximaAreAccepted) {
    Request request;
    request.config = tun_config_of_size(MAX_CONFIG_BYTES);
    request.geoip = pattern_bytes(MAX_GEO_FILE_BYTES, 5);
    request.geosite = pattern_bytes(MAX_GEO_FILE_BYTES, 6);
    const Outcome outcome = run(request);
    EXPECT_EQ(outcome.exit_status(), 0) << outcome.parent.out;
    EXPECT_EQ(outcome.received(), "52");
    ASSERT_EQ(outcome.configs.size(), 1u);
    EXPECT_TRUE(outcome.configs[0] == request.config);
    EXPECT_TRUE(outcome.staged_geoip == request.geoip);
    EXPECT_TRUE(outcome.staged_geosite == request.geosite);
    EXPECT_EQ(value_of(outcome.record, "config-at-next-call "), "zero");
    EXPECT_FALSE(outcome.staging_left);
    expect_core_contract(outcome.record, outcome.parent);
}

// A staging directory of that name that is already there is neither used
// nor removed; the geo bytes stay unread, so no byte is sent.
TEST_F(TunnelRun, ExistingStagingDirectoryFailsAndStays) {
    fs::create_directory(in.staging_dir());
    write_file(in.staging_dir() + "/planted", "not the worker's");
    const Outcome outcome = run(with_geo(pattern_bytes(1000, 3), "", {"--one-stream"}));
    EXPECT_EQ(outcome.exit_status(), 65);
    EXPECT_EQ(outcome.received(), "");
    EXPECT_FALSE(outcome.core_loaded);
    EXPECT_TRUE(file_exists(in.staging_dir() + "/planted"));
}

// The installed geosite.dat vanishes after the install walk, once the
// staging directory exists: geoip.dat is written, the copy fails, and both
// the written file and the directory are gone at the end.
TEST_F(TunnelRun, MissingSourceFileFailsStagingAndRemovesWhatWasWritten) {
    const std::string staging = staging_dir_windows(in.install_dir_windows);
    const Outcome outcome = run(with_geo(pattern_bytes(1000, 3), "",
                                         {"--hook-at", geo_offset(tun_config().size(), 0), "--hook-wait-for",
                                          staging, "--hook-delete", in.install_dir_windows + "\\geosite.dat"}));
    EXPECT_EQ(outcome.parent.value("hook_seen"), "1") << outcome.parent.out;
    EXPECT_EQ(outcome.exit_status(), 65);
    EXPECT_EQ(outcome.received(), "45");
    EXPECT_FALSE(outcome.core_loaded);
    EXPECT_FALSE(outcome.staging_left);
}

// One byte every 250 ms, so the configuration would be complete only after
// some 90 s: the deadline passes 20 s after the connection setup. The worker
// reads each byte before the parent's write completes (no pipe buffer), and
// the parent writes nothing from 19 s after the connection, so the pipe is
// quiet at the deadline and 'E' is sent.
TEST_F(TunnelRun, RequestTricklingPastTheDeadlineIsRefused) {
    const Outcome outcome = run(with_options(
        {"--pipe-buffer", "0", "--piece-bytes", "1", "--gap-ms", "250", "--silent-after-ms", "19000"}));
    EXPECT_EQ(outcome.exit_status(), 65) << outcome.parent.out;
    EXPECT_EQ(outcome.received(), "45");
    EXPECT_GE(outcome.ms("worker_exit_ms") - outcome.ms("connected_ms"), REQUEST_DEADLINE_MS);
    EXPECT_LT(std::stoul(outcome.parent.value("written")), 26 + tun_config().size());
    EXPECT_FALSE(outcome.core_loaded);
}

// The core's final stop hangs for 15 s: 12,000 ms after the pipe closed the
// watchdog ends the process with 70, without the clean-up, so the staging
// directory stays.
TEST_F(TunnelRun, StopHangingPastTheGracePeriodEndsWith70) {
    in.script = "stop-delay-ms 15000";
    const Outcome outcome = run(with_geo(pattern_bytes(1000, 3), ""));
    EXPECT_EQ(outcome.received(), "52");
    EXPECT_EQ(outcome.exit_status(), 70) << outcome.parent.out;
    EXPECT_GE(outcome.ms("worker_exit_ms") - outcome.ms("ended_ms"), 12000.0);
    EXPECT_EQ(count_calls(outcome.record, "QorlcoreXrayStop"), 1);
    EXPECT_TRUE(outcome.staging_left);
    EXPECT_TRUE(read_file(in.staging_dir() + "/geoip.dat") == pattern_bytes(1000, 3));
}

// The assets path is converted to UTF-8, not to the ANSI code page.
TEST(TunnelRunElsewhere, AssetsPathOutsideAsciiReachesTheCoreInUtf8) {
    Installation in = install("Pr\xc3\xb6gr\xc3\xa2m F\xc3\xafles");
    const Outcome outcome = run(in, with_geo(pattern_bytes(1000, 3), ""));
    close_wine_slot(in.slot);
    EXPECT_EQ(outcome.exit_status(), 0) << outcome.parent.out;
    EXPECT_EQ(value_of(outcome.record, "assets-hex "), to_hex(staging_dir_windows(in.install_dir_windows)));
    EXPECT_TRUE(outcome.staged_geoip == pattern_bytes(1000, 3));
    expect_setup_environment(outcome.record, in.install_dir_windows);
}

// The reference core behind the worker: its engine has no tun inbound and
// refuses the configuration ("unknown config id: tun"), an unclassified
// start error. A geo file is sent, so staging happens for real, and
// afterwards the installation holds exactly what was installed.
TEST(TunnelRunWithReferenceCore, EndsWithFailedStatusAndLeavesNothingBehind) {
    if (!file_exists(reference_core())) GTEST_SKIP() << "built without the reference core";
    Installation in = install();
    install_bin_copy(in.app, "qorlcore.dll", reference_core());
    install_bin_copy(in.app, "geoip.dat", windows_build_dir() + "/geo/geoip.dat");
    install_bin_copy(in.app, "geosite.dat", windows_build_dir() + "/geo/geosite.dat");
    const std::string fresh_geoip = read_file(windows_build_dir() + "/geo/geoip.dat");
    ASSERT_FALSE(fresh_geoip.empty());
    const Outcome outcome = run(in, with_geo(fresh_geoip, ""));
    std::set<std::string> left;
    for (const auto &entry : fs::directory_iterator(in.app.install_dir)) left.insert(entry.path().filename());
    close_wine_slot(in.slot);
    EXPECT_EQ(outcome.exit_status(), 70) << outcome.parent.out;
    EXPECT_EQ(outcome.received(), "45");
    EXPECT_FALSE(outcome.staging_left);
    // The script run() writes for the stand-in is all that is new.
    EXPECT_EQ(left, (std::set<std::string>{"qorl-worker.exe", "qorlcore.dll", "wintun.dll", "geoip.dat",
                                           "geosite.dat", "qorlcore-script.txt"}));
}

// The Xray core behind the worker, with the tun inbound of tun_config(): the
// engine loads wintun.dll from the worker's folder as it makes the inbound,
// and one that is gone or no Wintun at all ends the start with 'L'. A geo
// file is sent, so staging happens for real.
enum class Wintun { GONE_AFTER_THE_WALK, NOT_A_LIBRARY, WITHOUT_EXPORTS };

struct XrayDriverCase {
    std::string name;
    Wintun wintun;
};

void PrintTo(const XrayDriverCase &c, std::ostream *out) { *out << c.name; }

class TunnelRunWithXrayCore : public ::testing::TestWithParam<XrayDriverCase> {};

TEST_P(TunnelRunWithXrayCore, EndsWithDriverMissingAndCleansUp) {
    if (!file_exists(xray_core())) GTEST_SKIP() << "built without the Xray core";
    Installation in = install();
    install_bin_copy(in.app, "qorlcore.dll", xray_core());
    install_bin_copy(in.app, "geoip.dat", windows_build_dir() + "/geo/geoip.dat");
    install_bin_copy(in.app, "geosite.dat", windows_build_dir() + "/geo/geosite.dat");
    const std::string fresh_geoip = read_file(windows_build_dir() + "/geo/geoip.dat");
    ASSERT_FALSE(fresh_geoip.empty());
    Request request = with_geo(fresh_geoip, "");
    switch (GetParam().wintun) {
    case Wintun::GONE_AFTER_THE_WALK:
        // The walk refuses an installation without it (65): it goes once the
        // staging directory exists, which is after the walk.
        request.options = {"--hook-at", geo_offset(request.config.size(), 0), "--hook-wait-for",
                           staging_dir_windows(in.install_dir_windows), "--hook-delete",
                           in.install_dir_windows + "\\wintun.dll"};
        break;
    case Wintun::NOT_A_LIBRARY: break;   // the installation's placeholder text
    case Wintun::WITHOUT_EXPORTS: install_bin_copy(in.app, "wintun.dll", wintun_without_exports()); break;
    }
    const Outcome outcome = run(in, request);
    std::set<std::string> left;
    for (const auto &entry : fs::directory_iterator(in.app.install_dir)) left.insert(entry.path().filename());
    close_wine_slot(in.slot);
    const std::string &report = outcome.parent.out;
    // The engine wrote nothing there; the script run() writes for the
    // stand-in is all that is new.
    std::set<std::string> installed = {"qorl-worker.exe", "qorlcore.dll", "wintun.dll", "geoip.dat", "geosite.dat",
                                       "qorlcore-script.txt"};
    if (GetParam().wintun == Wintun::GONE_AFTER_THE_WALK) installed.erase("wintun.dll");
    EXPECT_EQ(left, installed);
    if (GetParam().wintun == Wintun::GONE_AFTER_THE_WALK) {
        EXPECT_EQ(outcome.parent.value("hook_seen"), "1") << report;
    }

    EXPECT_EQ(outcome.exit_status(), 70) << report;
    EXPECT_EQ(outcome.received(), "4c") << report;
    // The worker ended by itself after its clean-up, which removed the
    // staging directory; the watchdog's end skips the clean-up and comes
    // 12,000 ms after it triggered at the earliest.
    EXPECT_FALSE(outcome.staging_left);
    EXPECT_EQ(outcome.parent.value("ended"), "none") << report;
    EXPECT_LT(outcome.ms("worker_exit_ms") - outcome.ms("status_ms"), 12000.0) << report;
    // A figure for the reader of the test's output, not a limit.
    std::printf("figure: %s: status byte %s %.0f ms after the worker's start, %.0f ms after the request; "
                "exit at %.0f ms\n",
                GetParam().name.c_str(), outcome.received().c_str(), outcome.ms("status_ms"),
                outcome.ms("status_ms") - outcome.ms("request_written_ms"), outcome.ms("worker_exit_ms"));
}

INSTANTIATE_TEST_SUITE_P(Wintun, TunnelRunWithXrayCore,
                         ::testing::Values(XrayDriverCase{"GoneAfterTheInstallWalk", Wintun::GONE_AFTER_THE_WALK},
                                           XrayDriverCase{"NotALibrary", Wintun::NOT_A_LIBRARY},
                                           XrayDriverCase{"WithoutWintunsExports", Wintun::WITHOUT_EXPORTS}),
                         [](const auto &info) { return info.param.name; });

// ------------------------------------------------------------------ read-only and stale staging

// An installed geoip.dat without write bits reads as read-only, and its
// copy in the staging directory would be too: the copy is made writable at
// once, and the directory goes.
TEST_F(TunnelRun, ReadOnlyInstalledGeoFileIsStagedAndRemoved) {
    fs::permissions(in.app.install_dir + "/geoip.dat", fs::perms(0444));
    const Outcome outcome = run(with_geo("", pattern_bytes(1000, 4)));
    EXPECT_EQ(outcome.exit_status(), 0) << outcome.parent.out;
    EXPECT_EQ(outcome.received(), "52");
    EXPECT_TRUE(outcome.staged_geoip == INSTALLED_GEOIP);
    EXPECT_TRUE(has_line(outcome.record, "assets-read-only geoip.dat no"));
    EXPECT_FALSE(outcome.staging_left);
}

std::string stale_name(const std::string &digits) { return ".qorl-geo-" + digits; }

// A directory as an ended run leaves it: both geo files, geoip.dat read-only.
void plant_staging_directory(const std::string &dir) {
    fs::create_directory(dir);
    write_file(dir + "/geoip.dat", "stale geoip");
    write_file(dir + "/geosite.dat", "stale geosite");
    fs::permissions(dir + "/geoip.dat", fs::perms(0444));
}

bool holds_both_geo_files(const std::string &dir) {
    return file_exists(dir + "/geoip.dat") && file_exists(dir + "/geosite.dat");
}

const std::string STALE = stale_name(std::string(32, 'a'));

// Every run whose configuration passed removes what ended runs left, whether
// or not it stages anything itself; nothing else is touched.
TEST_F(TunnelRun, StaleStagingDirectoriesAreRemovedAndNothingElse) {
    const std::string &bin = in.app.install_dir;
    plant_staging_directory(bin + "/" + STALE);
    const std::string crowded = bin + "/" + stale_name(std::string(32, 'b'));
    plant_staging_directory(crowded);
    write_file(crowded + "/notes.txt", "not a geo file");
    const std::vector<std::string> look_alikes = {
        stale_name(std::string(31, 'c')), stale_name(std::string(33, 'c')), stale_name(std::string(32, 'C')),
        "qorl-geo-" + std::string(32, 'c'), ".qorl-gep-" + std::string(32, 'c')};
    for (const std::string &name : look_alikes) plant_staging_directory(bin + "/" + name);
    // A link by a staging name to a directory that holds geo files.
    plant_staging_directory(bin + "/link-target");
    const std::string link = bin + "/" + stale_name(std::string(32, 'd'));
    fs::create_directory_symlink(bin + "/link-target", link);
    const std::string plain_file = bin + "/" + stale_name(std::string(32, 'e'));
    write_file(plain_file, "a file by that name");

    const Outcome outcome = run(Request{});
    EXPECT_EQ(outcome.exit_status(), 0) << outcome.parent.out;
    EXPECT_EQ(outcome.received(), "52");
    EXPECT_FALSE(fs::exists(fs::symlink_status(bin + "/" + STALE)));
    // Its geo files go; the directory stays for what else it holds.
    EXPECT_FALSE(file_exists(crowded + "/geoip.dat"));
    EXPECT_FALSE(file_exists(crowded + "/geosite.dat"));
    EXPECT_TRUE(file_exists(crowded + "/notes.txt"));
    for (const std::string &name : look_alikes) EXPECT_TRUE(holds_both_geo_files(bin + "/" + name)) << name;
    EXPECT_TRUE(fs::is_symlink(link));
    EXPECT_TRUE(holds_both_geo_files(bin + "/link-target"));
    EXPECT_EQ(read_file(plain_file), "a file by that name");
}

// A configuration the allow-list refuses ends the run before the removal.
TEST_F(TunnelRun, RejectedConfigurationRemovesNoStagingDirectory) {
    plant_staging_directory(in.app.install_dir + "/" + STALE);
    const Outcome outcome = run(config_of(R"({"inbounds":[{"protocol":"socks","port":1080}]})"));
    EXPECT_EQ(outcome.exit_status(), 65);
    EXPECT_EQ(outcome.received(), "43");
    EXPECT_TRUE(holds_both_geo_files(in.app.install_dir + "/" + STALE));
}

// Another process holds the tunnel workers' run mutex, so another worker may
// be running: nothing is removed, and the run goes on. An abandoned mutex
// belongs to a worker that was ended, and counts as acquired. A namespace
// that shuts the worker out holds no mutex it could take: no removal.
struct MutexCase {
    std::string name;
    std::vector<std::string> options;
    bool removed;
};

void PrintTo(const MutexCase &c, std::ostream *out) { *out << c.name; }

class StaleStagingUnderRunMutex : public TunnelRun, public ::testing::WithParamInterface<MutexCase> {};

TEST_P(StaleStagingUnderRunMutex, RemovesOnlyWhenAcquired) {
    plant_staging_directory(in.app.install_dir + "/" + STALE);
    const Outcome outcome = run(with_options(GetParam().options));
    EXPECT_EQ(outcome.exit_status(), 0) << outcome.parent.out;
    EXPECT_EQ(outcome.received(), "52");
    EXPECT_EQ(fs::exists(in.app.install_dir + "/" + STALE), !GetParam().removed);
}

INSTANTIATE_TEST_SUITE_P(Cases, StaleStagingUnderRunMutex,
                         ::testing::Values(MutexCase{"HeldByAnother", {"--run-mutex", "held"}, false},
                                           MutexCase{"Abandoned", {"--run-mutex", "abandoned"}, true},
                                           MutexCase{"NamespaceShutOut", {"--staging-namespace", "shut"}, false}),
                         [](const auto &info) { return info.param.name; });

// ------------------------------------------------------------------ overlapping runs

// Until the condition holds or 60 s have passed.
bool wait_until(const std::function<bool()> &condition) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!condition()) {
        if (std::chrono::steady_clock::now() >= until) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
}

// Workers whose lifetimes overlap in one installation: A holds the run
// mutex; B starts meanwhile, misses it and stages; D does the same and is
// killed, leaving its directory; A ends; C takes the free mutex, sweeps and
// stages, and runs beside B. C removes D's directory and leaves B's, byte
// for byte, to B's own clean-up. Another account's program takes the old
// public claim names: B's until B has staged (once it let B go on without a
// claim, which C's sweep then took for an ended run), and that of a stale
// directory E for the whole test (once it kept E from every sweep); neither
// matters now. Each parent ends its run once the test makes its flag file.
TEST_F(TunnelRun, OverlappingRunsSweepOnlyTheDirectoriesOfEndedRuns) {
    const std::string drive = slot_drive_c(in.slot);
    write_file(in.app.install_dir + "/qorlcore-script.txt", "");
    write_file(drive + "/overlap-config.json", tun_config());
    struct Worker {
        std::string key;
        std::string geoip;   // sent; empty: none
        std::vector<std::string> ending;
        ParentReport report;
        std::jthread parent;
    };
    const auto flag = [&](const std::string &name) { return "C:\\overlap-" + name; };
    const auto flag_set = [&](const std::string &name) { return file_exists(drive + "/overlap-" + name); };
    Worker a{std::string(32, 'a'), pattern_bytes(1000, 7), {"--after-running-when", flag("end-a")}, {}, {}};
    Worker b{std::string(32, 'b'), pattern_bytes(70000, 8), {"--after-running-when", flag("end-b")}, {}, {}};
    Worker c{std::string(32, 'c'), pattern_bytes(2000, 10), {"--after-running-when", flag("end-c")}, {}, {}};
    Worker d{std::string(32, 'd'), pattern_bytes(1000, 9), {"--after-running", "kill"}, {}, {}};
    const std::string stale_key(32, 'e');
    std::jthread squat_e, squat_b;   // joined only after the flags are made
    const auto dir = [&](const std::string &key) { return in.app.install_dir + "/" + stale_name(key); };
    const auto start = [&](Worker &w) {
        std::vector<std::string> options = {"--key", w.key, "--config", "C:\\overlap-config.json",
                                            "--time-limit", "120000"};
        if (!w.geoip.empty()) {
            write_file(drive + "/overlap-geoip-" + w.key, w.geoip);
            options.insert(options.end(), {"--geoip", "C:\\overlap-geoip-" + w.key});
        }
        options.insert(options.end(), w.ending.begin(), w.ending.end());
        w.parent = std::jthread([this, &w, options] {
            w.report = run_test_parent(in.app.application_dir + "/qorl.exe", options);
        });
    };
    // A program of another account that holds an event by the old claim
    // name of the key until the flag is made.
    const auto squat = [&](const std::string &key, const std::string &name) {
        return std::jthread([this, key, name, flag] {
            run_test_parent(in.app.application_dir + "/qorl.exe",
                            {"--hold-event", "Global\\qorl-geo-" + key, flag(name + "-held"), flag(name)});
        });
    };
    // Made on every path, so that no parent or squatter waits out its time limit.
    struct Flags {
        std::string drive;
        void set(const std::string &name) const { write_file(drive + "/overlap-" + name, ""); }
        ~Flags() {
            for (const char *name : {"end-a", "end-b", "end-c", "end-squat-b", "end-squat-e"}) set(name);
        }
    } flags{drive};

    plant_staging_directory(dir(stale_key));
    squat_e = squat(stale_key, "end-squat-e");
    squat_b = squat(b.key, "end-squat-b");
    ASSERT_TRUE(wait_until([&] { return flag_set("end-squat-e-held") && flag_set("end-squat-b-held"); }));

    start(a);
    ASSERT_TRUE(wait_until([&] { return file_exists(dir(a.key)); }));
    start(b);
    start(d);
    d.parent.join();
    ASSERT_EQ(d.report.value("ended"), "kill") << d.report.out;
    ASSERT_TRUE(holds_both_geo_files(dir(d.key)));
    const auto staged = [&](const Worker &w) {
        return read_file(dir(w.key) + "/geoip.dat") == w.geoip &&
               read_file(dir(w.key) + "/geosite.dat") == INSTALLED_GEOSITE;
    };
    ASSERT_TRUE(wait_until([&] { return staged(b); }));
    flags.set("end-squat-b");
    squat_b.join();
    flags.set("end-a");
    a.parent.join();
    EXPECT_EQ(a.report.value("worker_exit"), "0") << a.report.out;
    EXPECT_FALSE(file_exists(dir(a.key)));

    // C sweeps before it stages.
    start(c);
    ASSERT_TRUE(wait_until([&] { return staged(c); }));
    EXPECT_FALSE(file_exists(dir(d.key)));
    EXPECT_FALSE(file_exists(dir(stale_key)));
    EXPECT_TRUE(staged(b));

    flags.set("end-b");
    b.parent.join();
    EXPECT_EQ(b.report.value("worker_exit"), "0") << b.report.out;
    EXPECT_EQ(b.report.value("received"), "52");
    EXPECT_FALSE(file_exists(dir(b.key)));
    EXPECT_TRUE(staged(c));
    flags.set("end-c");
    c.parent.join();
    EXPECT_EQ(c.report.value("worker_exit"), "0") << c.report.out;
    EXPECT_EQ(c.report.value("received"), "52");
    EXPECT_FALSE(file_exists(dir(c.key)));
}

// ------------------------------------------------------------------ console events

// A file of /proc, read without the stream errors of a process that has
// just gone; empty if it cannot be read.
std::string read_process_file(const fs::path &path) {
    std::string text;
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return text;
    char chunk[4096];
    ssize_t got = 0;
    while ((got = read(fd, chunk, sizeof chunk)) > 0) text.append(chunk, static_cast<std::size_t>(got));
    close(fd);
    return got < 0 ? std::string() : text;
}

// The Unix process of the worker in this slot: Wine gives it the Windows
// command line and the slot's prefix in its environment. Processes come and
// go while /proc is read, so nothing here may throw.
pid_t find_worker_process(const WineSlot &slot) {
    std::error_code error;
    for (fs::directory_iterator entry("/proc", error), end; !error && entry != end; entry.increment(error)) {
        const std::string name = entry->path().filename();
        if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos) continue;
        const std::string command = read_process_file(entry->path() / "cmdline");
        if (command.find("qorl-worker.exe") == std::string::npos ||
            command.find("--worker-win-tun-v1") == std::string::npos)
            continue;
        const std::string environment = read_process_file(entry->path() / "environ");
        if (environment.find(std::string("WINEPREFIX=") + slot.prefix + '\0') == std::string::npos) continue;
        return static_cast<pid_t>(std::strtol(name.c_str(), nullptr, 10));
    }
    return 0;
}

struct InterruptCase {
    std::string name;
    Request request;
    std::string script;
    // The phase: the first call of this export; empty: 1.5 s after the
    // staging directory appeared.
    std::string when;
    int exit_status;
    std::string received;
    int starts;
    int stops;
    std::function<void(const Outcome &)> also = nullptr;
    // The core's stop hangs past the watchdog's grace period, which the
    // interrupt started: 70 without the clean-up.
    bool stop_hangs = false;
    int when_calls = 1;   // at this call of `when`
};

void PrintTo(const InterruptCase &c, std::ostream *out) { *out << c.name; }

// An interrupt reaches the worker's console handler, which asks the run to
// stop as the watchdog does and holds the process until the clean-up is
// over: the outcome is the one a stop in that phase gives, and the staging
// directory is gone.
class ConsoleInterrupt : public TunnelRun, public ::testing::WithParamInterface<InterruptCase> {};

TEST_P(ConsoleInterrupt, StopsTheRunAndCleansUp) {
    const InterruptCase &c = GetParam();
    in.script = c.script;
    Outcome outcome;
    // Joined on every path, also when something here throws.
    std::jthread parent([&] { outcome = qorl_test::run(in, c.request); });
    const auto start = std::chrono::steady_clock::now();
    const auto elapsed_ms = [&] {
        return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start)
            .count();
    };
    pid_t worker = 0;
    long staged_ms = -1;
    bool sent = false;
    while (!sent && elapsed_ms() < 30000) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        if (worker == 0) worker = find_worker_process(in.slot);
        if (worker == 0) continue;
        bool due = false;
        if (c.when.empty()) {
            if (staged_ms < 0 && file_exists(in.staging_dir())) staged_ms = elapsed_ms();
            due = staged_ms >= 0 && elapsed_ms() >= staged_ms + 1500;
        } else {
            due = count_calls(read_standin_record(in.app.install_dir), c.when) >= c.when_calls;
        }
        if (due) sent = kill(worker, SIGINT) == 0;
    }
    parent.join();
    ASSERT_TRUE(sent) << outcome.parent.out;
    EXPECT_EQ(outcome.exit_status(), c.exit_status) << outcome.parent.out;
    EXPECT_EQ(outcome.received(), c.received);
    if (c.starts >= 0) {
        EXPECT_EQ(count_calls(outcome.record, "QorlcoreXrayStart"), c.starts);
        EXPECT_EQ(count_calls(outcome.record, "QorlcoreXrayStop"), c.stops);
    }
    EXPECT_EQ(outcome.staging_left, c.stop_hangs);
    // Neither the parent, nor the deadline, nor the last retry ended it: the
    // interrupt came some 2 s after the connection.
    EXPECT_EQ(outcome.parent.value("ended"), "none") << outcome.parent.out;
    const double exit_after_connection_ms = outcome.ms("worker_exit_ms") - outcome.ms("connected_ms");
    if (c.stop_hangs)
        EXPECT_GE(exit_after_connection_ms, 12000.0) << outcome.parent.out;
    else
        EXPECT_LT(exit_after_connection_ms, REQUEST_DEADLINE_MS / 2) << outcome.parent.out;
    if (c.also) c.also(outcome);
}

std::vector<InterruptCase> interrupt_cases() {
    // Half the geo file comes, then silence: the worker waits for the rest,
    // its staging directory made, until the deadline, and the pipe is quiet
    // when the interrupt comes.
    Request stalled = with_geo(pattern_bytes(100000, 3), "",
                               {"--piece-bytes", "1000", "--gap-ms", "20", "--silent-after-ms", "1000"});
    Request kept_open = with_geo(pattern_bytes(1000, 3), "", {"--after-running", "none"});
    return {
        {"WhileReadingTheRequest", stalled, "", "", 65, "45", 0, 0},
        // In the delay after a failed attempt: no further start, 'E' as
        // when the watchdog stops it; a slow interrupt may land a retry later.
        {"DuringTheStartRetries", kept_open, FILTER_BUSY, "QorlcoreXrayStop", 70, "45", -1, -1,
         [](const Outcome &outcome) {
             const int starts = count_calls(outcome.record, "QorlcoreXrayStart");
             EXPECT_LT(starts, 4);
             EXPECT_EQ(count_calls(outcome.record, "QorlcoreXrayStop"), starts);
         }},
        // During the second start, which then succeeds: given up all the
        // same, never 'R', and the core that started is stopped again.
        {"DuringTheStartThatSucceeds", kept_open, FILTER_BUSY + "\nstart ok\nstart-delay-ms 2000",
         "QorlcoreXrayStart", 70, "45", 2, 2, wiped_before_the_stop, false, 2},
        {"WhileRunning", kept_open, "", "QorlcoreXrayIsRunning", 0, "52", 1, 1},
        {"WhileTheStopHangs", kept_open, "stop-delay-ms 15000", "QorlcoreXrayIsRunning", 70, "52", 1, 1,
         nullptr, true},
    };
}

INSTANTIATE_TEST_SUITE_P(Phases, ConsoleInterrupt, ::testing::ValuesIn(interrupt_cases()),
                         [](const auto &info) { return info.param.name; });

}  // namespace
}  // namespace qorl_test
