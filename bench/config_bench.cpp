// Screening throughput on generated configurations, beside RapidJSON's SAX
// reader with a null handler and simdjson's DOM parser on the same texts.
#if defined(__SSE2__)
#define RAPIDJSON_SSE2
#endif
#include <rapidjson/reader.h>
#include <rapidjson/stream.h>

#include <simdjson.h>

#include <benchmark/benchmark.h>

#include <cstdio>
#include <string>

#include "config/policy.h"
#include "config_generator.h"

namespace {

struct SizedConfig {
    const char *label;
    std::size_t target_bytes;
    std::string text;
    simdjson::padded_string padded;
};

SizedConfig CONFIGS[] = {
    {"64KiB", 64u << 10, std::string(), simdjson::padded_string()},
    {"1MiB", 1u << 20, std::string(), simdjson::padded_string()},
    {"16MiB", 16u << 20, std::string(), simdjson::padded_string()},
};

bool rapidjson_parse(const std::string &text) {
    rapidjson::Reader reader;
    rapidjson::BaseReaderHandler<> handler;
    rapidjson::StringStream stream(text.c_str());
    return !reader.Parse(stream, handler).IsError();
}

void screen(benchmark::State &state, const SizedConfig *config) {
    for (auto _ : state) {
        bool accepted = qorl::validate_config(config->text.data(), config->text.size());
        benchmark::DoNotOptimize(accepted);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * config->text.size()));
}

void rapidjson_sax(benchmark::State &state, const SizedConfig *config) {
    for (auto _ : state) {
        bool parsed = rapidjson_parse(config->text);
        benchmark::DoNotOptimize(parsed);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * config->text.size()));
}

void simdjson_dom(benchmark::State &state, const SizedConfig *config) {
    simdjson::dom::parser parser;
    for (auto _ : state) {
        auto document = parser.parse(config->padded);
        benchmark::DoNotOptimize(document.error());
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * config->text.size()));
}

} // namespace

int main(int argc, char **argv) {
    // A text that any of the three refuses would make the figures meaningless.
    for (SizedConfig &config : CONFIGS) {
        config.text = qorl_bench::generate_config(config.target_bytes);
        config.padded = simdjson::padded_string(config.text);
        simdjson::dom::parser parser;
        const bool screened = qorl::validate_config(config.text.data(), config.text.size());
        const bool rapid = rapidjson_parse(config.text);
        const bool simd = parser.parse(config.padded).error() == simdjson::SUCCESS;
        if (!screened || !rapid || !simd) {
            std::fprintf(stderr, "config-bench: %s configuration not accepted (screen %d, RapidJSON %d, simdjson %d)\n",
                         config.label, screened, rapid, simd);
            return 1;
        }
        std::fprintf(stderr, "config-bench: %s configuration is %zu bytes\n", config.label, config.text.size());
    }
    for (SizedConfig &config : CONFIGS) {
        const std::string label = config.label;
        benchmark::RegisterBenchmark(("screen/" + label).c_str(), screen, &config);
        benchmark::RegisterBenchmark(("rapidjson_sax/" + label).c_str(), rapidjson_sax, &config);
        benchmark::RegisterBenchmark(("simdjson_dom/" + label).c_str(), simdjson_dom, &config);
    }
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
