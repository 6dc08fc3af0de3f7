// How fast a request moves through the tunnel worker under Wine, beside a
// plain copy of the same bytes over the same kind of pipe, for several pipe
// buffer sizes; and how long a small request takes from the worker's start
// to the 'R' byte. Reports figures; fails only when a run itself fails.
//
//   qorl-tunnel-bench [--smoke] [--repetitions N] [--buffers B1,B2,...] [--pieces P1,P2,...]
//
// --buffers: the pipe's outbound buffer sizes; --pieces: the size of each
// write, 0 for one write per request (default 0 and 4096).
//
// Without QORL_WINE_PREFIX_FILE it boots a Wine prefix of its own.
//
// What is timed: the test parent (qorl.exe) takes the performance counter
// just before its first write; the stand-in core takes it when the worker
// loads it, which the worker does right after it has read the whole request,
// staged both geo files and found the pipe quiet. The raw copy is the same
// request written by the same code to a second copy of the test parent in
// the worker's place, which reads it with plain blocking reads and answers
// with one byte. Last, the same request through clients/node, with the real
// Node.js for Windows as qorl.exe, through the module's native pipe (1 MiB
// outbound buffer) and through Node's own (libuv's 64 KiB buffers), in each of
// the write patterns of tests/clients/node/tunnel_scenario.js: Node's
// performance counter just before its first write, to the core's load; and
// for a small request how promptly the module answers: from the status byte
// to openTunnel's resolution ('R', and 'C' with the checker's reason) and
// from close() to its resolution.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "node_client.h"
#include "../parent/tunnel_request.h"
#include "../tunnel_config.h"
#include "../tunnel_scenario.h"
#include "wine_harness.h"
#include "../wine_slot.h"

namespace qorl_test {
namespace {

namespace fs = std::filesystem;

constexpr char KEY[] = "0123456789abcdef0123456789abcdef";

struct BenchOptions {
    bool smoke = false;
    int repetitions = 3;
    std::vector<unsigned long> buffers = {4096, 65536, 1048576};
    std::vector<unsigned long> pieces = {0, 4096};   // write size; 0: each part in one write
};

struct Figures {
    std::vector<double> worker_ms;      // first write to the core's load
    std::vector<double> deadline_ms;    // connection to the core's load
    std::vector<double> raw_ms;
};

double median(std::vector<double> values) {
    if (values.empty()) return -1;
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

double megabytes_per_second(double bytes, double ms) { return ms > 0 ? bytes / 1e6 / (ms / 1000.0) : 0; }

unsigned long long record_value(const std::string &record, const std::string &prefix) {
    std::istringstream lines(record);
    for (std::string line; std::getline(lines, line);)
        if (line.rfind(prefix, 0) == 0) return std::stoull(line.substr(prefix.size()));
    throw std::runtime_error("the stand-in recorded no " + prefix);
}

double report_ms(const ParentReport &report, const std::string &name) {
    const std::string text = report.value(name);
    if (text.empty()) throw std::runtime_error("the test parent reported no " + name + ":\n" + report.out);
    return std::stod(text);
}

struct Bench {
    WineSlot slot;
    ~Bench() { close_wine_slot(slot); }

    InstalledApplication app;
    std::vector<std::string> payload_options;

    void clear_record() {
        for (const auto &entry : fs::directory_iterator(app.install_dir))
            if (entry.path().filename().string().rfind("qorlcore-", 0) == 0 &&
                entry.path().filename() != "qorlcore-script.txt")
                fs::remove(entry.path());
    }

    ParentReport parent(std::vector<std::string> options) {
        options.insert(options.begin(), payload_options.begin(), payload_options.end());
        options.insert(options.end(), {"--key", KEY, "--time-limit", "60000"});
        return run_test_parent(app.application_dir + "/qorl.exe", options);
    }

    // One request through the worker: milliseconds from the first write to
    // the core's load, and from the connection to the core's load. False
    // when the worker refused the request: it missed the deadline.
    bool worker_run(unsigned long buffer, unsigned long pieces, Figures &figures) {
        clear_record();
        const ParentReport report = parent(
            {"--pipe-buffer", std::to_string(buffer), "--piece-bytes", std::to_string(pieces)});
        if (report.value("worker_exit") == "65" && report.value("received") != "52") return false;
        if (report.value("worker_exit") != "0" || report.value("received") != "52")
            throw std::runtime_error("the worker run failed:\n" + report.out + report.err);
        const std::string record = read_file(app.install_dir + "/qorlcore-record.txt");
        const double loaded_us = static_cast<double>(record_value(record, "attach-qpc-us "));
        const double start_us = report_ms(report, "request_start_us");
        const double connected_us = report_ms(report, "worker_start_us") + 1000 * report_ms(report, "connected_ms");
        figures.worker_ms.push_back((loaded_us - start_us) / 1000);
        figures.deadline_ms.push_back((loaded_us - connected_us) / 1000);
        return true;
    }

    void raw_run(unsigned long buffer, unsigned long pieces, Figures &figures) {
        const ParentReport report = parent({"--raw-copy", "--pipe-buffer", std::to_string(buffer), "--piece-bytes",
                                            std::to_string(pieces)});
        if (report.parent_exit != 0) throw std::runtime_error("the raw copy failed:\n" + report.out + report.err);
        if (report.value("received") != "52") throw std::runtime_error("the raw copy failed:\n" + report.out);
        // To the reader's answer: one byte's way back more than the worker's figure.
        figures.raw_ms.push_back(report_ms(report, "worker_start_us") / 1000 + report_ms(report, "status_ms") -
                                 report_ms(report, "request_start_us") / 1000);
    }
};

void write_payloads(Bench &bench, const std::string &config, const std::string &geoip, const std::string &geosite) {
    bench.payload_options = write_request_files(bench.slot, config, geoip, geosite);
}

struct NodePipe {
    const char *name;
    std::vector<std::string> options;
};

// The largest request and a small one through the Node client, with one pipe.
void run_node_bench(Bench &bench, const BenchOptions &options, const NodePipe &pipe, const std::string &config,
                    const std::string &geoip, const std::string &geosite, double request_bytes) {
    write_payloads(bench, config, geoip, geosite);
    bench.payload_options.insert(bench.payload_options.begin(), pipe.options.begin(), pipe.options.end());
    std::printf("\nThe same request through clients/node (Node.js 20 for Windows), the %s pipe:\n", pipe.name);
    std::printf("%-34s %10s %12s %14s\n", "writes", "worker ms", "worker MB/s", "deadline used");
    const struct {
        const char *pattern;
        const char *label;
    } patterns[] = {{"parts", "each part whole (the module's)"},
                    {"whole", "one write of the whole request"},
                    {"chunks", "64 KiB writes, all queued"},
                    {"stream", "64 KiB writes, waiting for drain"}};
    for (const auto &pattern : patterns) {
        if (options.smoke && std::string(pattern.pattern) != "parts") continue;
        std::vector<double> worker_ms, deadline_ms;
        for (int i = 0; i < options.repetitions; ++i) {
            bench.clear_record();
            std::vector<std::string> node_options = bench.payload_options;
            node_options.insert(node_options.end(), {"--pattern", pattern.pattern});
            const NodeReport report = run_node_scenario(bench.slot, bench.app, node_options);
            if (report.value("result") != "running" || report.value("worker_exit") != "0")
                throw std::runtime_error("the Node run failed:\n" + report.text + report.err);
            const std::string record = read_file(bench.app.install_dir + "/qorlcore-record.txt");
            const double loaded_us = static_cast<double>(record_value(record, "attach-qpc-us "));
            const double connected_us = report.number("worker_start_us") + 1000 * report.number("connected_ms");
            worker_ms.push_back((loaded_us - report.number("request_start_us")) / 1000);
            deadline_ms.push_back((loaded_us - connected_us) / 1000);
        }
        std::printf("%-34s %10.0f %12.1f %13.2f%%\n", pattern.label, median(worker_ms),
                    megabytes_per_second(request_bytes, median(worker_ms)),
                    100 * median(deadline_ms) / REQUEST_DEADLINE_MS);
        std::fflush(stdout);
    }

    write_payloads(bench, tun_config(), "", "");
    bench.payload_options.insert(bench.payload_options.begin(), pipe.options.begin(), pipe.options.end());
    std::vector<double> to_running, to_resolved, to_closed;
    for (int i = 0; i < std::max(options.repetitions, 5); ++i) {
        bench.clear_record();
        const NodeReport report = run_node_scenario(bench.slot, bench.app, bench.payload_options);
        if (report.value("result") != "running") throw std::runtime_error("the small Node run failed:\n" + report.text);
        to_running.push_back(report.number("status_ms"));
        to_resolved.push_back(report.number("status_to_resolved_ms"));
        to_closed.push_back(report.number("close_ms"));
    }
    const auto print = [&](const char *what, const std::vector<double> &ms) {
        std::printf("Small request through clients/node, %s pipe: %s %.1f ms (median of %zu, min %.1f, max %.1f)\n",
                    pipe.name, what, median(ms), ms.size(), *std::min_element(ms.begin(), ms.end()),
                    *std::max_element(ms.begin(), ms.end()));
    };
    print("worker start to 'R'", to_running);
    print("'R' to openTunnel's resolution", to_resolved);
    print("close() to its resolution", to_closed);

    // A refused configuration resolves once the checker has given its reason.
    install_bin_copy(bench.app, "qorl-config-check.exe", config_checker());
    write_payloads(bench, R"({"inbounds":[{"protocol":"socks","port":1080}]})", "", "");
    bench.payload_options.insert(bench.payload_options.begin(), pipe.options.begin(), pipe.options.end());
    std::vector<double> to_reason;
    for (int i = 0; i < std::max(options.repetitions, 5); ++i) {
        const NodeReport report = run_node_scenario(bench.slot, bench.app, bench.payload_options);
        if (report.value("result") != "config-rejected" || report.value("reason").empty())
            throw std::runtime_error("the refused Node run failed:\n" + report.text);
        to_reason.push_back(report.number("status_to_resolved_ms"));
    }
    print("'C' to openTunnel's resolution with the checker's reason", to_reason);
    std::filesystem::remove(bench.app.install_dir + "/qorl-config-check.exe");
}

int run_bench(const BenchOptions &options) {
    const std::size_t config_bytes = options.smoke ? 65536 : MAX_CONFIG_BYTES;
    const std::size_t geo_bytes = options.smoke ? 65536 : MAX_GEO_FILE_BYTES;
    Bench bench;
    bench.slot = open_wine_slot("tun-bench");
    bench.app = install_application(bench.slot, wine_test_worker());
    install_bin_copy(bench.app, "qorlcore.dll", standin_core());
    write_file(bench.app.install_dir + "/qorlcore-script.txt", "");

    const std::string config = tun_config_of_size(config_bytes);
    const std::string geoip = pattern_bytes(geo_bytes, 1);
    const std::string geosite = pattern_bytes(geo_bytes, 2);
    const double request_bytes =
        static_cast<double>(request_size(make_tunnel_request(config, geoip, geosite)));
    write_payloads(bench, config, geoip, geosite);

    std::printf("Request of %.0f bytes (configuration %zu, geoip %zu, geosite %zu), median of %d runs;\n"
                "MB/s are 10^6 bytes per second; the deadline is %lu ms.\n\n",
                request_bytes, config_bytes, geo_bytes, geo_bytes, options.repetitions, REQUEST_DEADLINE_MS);
    std::printf("%-8s %-12s %10s %12s %14s %14s %11s\n", "writes", "pipe buffer", "worker ms", "worker MB/s",
                "deadline used", "raw pipe MB/s", "worker/raw");
    for (unsigned long pieces : options.pieces) {
        const std::string writes = pieces == 0 ? "whole" : std::to_string(pieces);
        for (unsigned long buffer : options.buffers) {
            Figures figures;
            bool in_time = true;
            for (int i = 0; i < options.repetitions && in_time; ++i) {
                in_time = bench.worker_run(buffer, pieces, figures);
                bench.raw_run(buffer, pieces, figures);
            }
            const double raw_rate = megabytes_per_second(request_bytes, median(figures.raw_ms));
            if (!in_time) {
                std::printf("%-8s %-12lu %10s %12s %14s %14.1f %11s\n", writes.c_str(), buffer, "-", "-",
                            "missed", raw_rate, "-");
                continue;
            }
            const double worker_rate = megabytes_per_second(request_bytes, median(figures.worker_ms));
            std::printf("%-8s %-12lu %10.0f %12.1f %13.2f%% %14.1f %11.2f\n", writes.c_str(), buffer,
                        median(figures.worker_ms), worker_rate,
                        100 * median(figures.deadline_ms) / REQUEST_DEADLINE_MS, raw_rate,
                        raw_rate > 0 ? worker_rate / raw_rate : 0);
            std::fflush(stdout);
        }
    }

    // A small request: the worker's start to the 'R' byte.
    write_payloads(bench, tun_config(), "", "");
    std::vector<double> to_running;
    for (int i = 0; i < std::max(options.repetitions, 5); ++i) {
        bench.clear_record();
        const ParentReport report = bench.parent({});
        if (report.value("received") != "52") throw std::runtime_error("the small run failed:\n" + report.out);
        to_running.push_back(report_ms(report, "status_ms"));
    }
    std::printf("\nSmall request (%zu-byte configuration, no geo files): worker start to 'R' %.0f ms "
                "(median of %zu, min %.0f, max %.0f)\n",
                tun_config().size(), median(to_running), to_running.size(),
                *std::min_element(to_running.begin(), to_running.end()),
                *std::max_element(to_running.begin(), to_running.end()));

    install_node_as_application(bench.slot, bench.app);
    install_node_package(bench.slot);
    const NodePipe pipes[] = {{"native", {"--module", installed_package()}},
                              {"javascript", {"--module", checkout_package(), "--unprotected-pipe"}}};
    for (const NodePipe &pipe : pipes) run_node_bench(bench, options, pipe, config, geoip, geosite, request_bytes);
    return 0;
}

bool parse(int argc, char **argv, BenchOptions &options) {
    for (int i = 1; i < argc; ++i) {
        const std::string option = argv[i];
        if (option == "--smoke") {
            options.smoke = true;
            options.repetitions = 1;
            options.buffers = {4096, 1048576};
        } else if (option == "--repetitions" && i + 1 < argc) {
            options.repetitions = std::max(1, std::atoi(argv[++i]));
        } else if ((option == "--buffers" || option == "--pieces") && i + 1 < argc) {
            std::vector<unsigned long> &values = option == "--buffers" ? options.buffers : options.pieces;
            values.clear();
            std::istringstream list(argv[++i]);
            for (std::string item; std::getline(list, item, ',');) values.push_back(std::stoul(item));
        } else {
            return false;
        }
    }
    return !options.buffers.empty() && !options.pieces.empty();
}

// A prefix of its own when not run under ctest's wine_prefix fixture.
struct OwnPrefix {
    std::string dir;
    std::string path_file;
    ~OwnPrefix() {
        if (dir.empty()) return;
        const std::string down = std::string(QORL_SOURCE_DIR) + "/tests/wine/prefix down " + path_file;
        if (std::system(down.c_str()) != 0) std::fprintf(stderr, "could not remove the Wine prefix\n");
        remove_tree(dir);
    }
};

}  // namespace
}  // namespace qorl_test

int main(int argc, char **argv) {
    using namespace qorl_test;
    BenchOptions options;
    if (!parse(argc, argv, options)) {
        std::fprintf(stderr, "usage: qorl-tunnel-bench [--smoke] [--repetitions N] [--buffers B1,B2,...] "
                             "[--pieces P1,P2,...]\n");
        return 2;
    }
    OwnPrefix own;
    if (!std::getenv("QORL_WINE_PREFIX_FILE")) {
        own.dir = make_temp_dir("qorl-tunnel-bench");
        own.path_file = own.dir + "/prefix.path";
        const std::string up = std::string(QORL_SOURCE_DIR) + "/tests/wine/prefix up " + own.path_file;
        if (std::system(up.c_str()) != 0) {
            std::fprintf(stderr, "could not boot a Wine prefix\n");
            return 1;
        }
        setenv("QORL_WINE_PREFIX_FILE", own.path_file.c_str(), 1);
    }
    try {
        return run_bench(options);
    } catch (const std::exception &failure) {
        std::fprintf(stderr, "qorl-tunnel-bench: %s\n", failure.what());
        return 1;
    }
}
