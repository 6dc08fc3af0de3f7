// validate_config must allocate nothing: every operator new and every
// malloc-family call made while it runs is counted.
#include "config/policy.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <new>
#include <string>

namespace {
int allocations = 0;
// Keeps the probe's blocks observable, so the compiler cannot drop them.
void *volatile probe_sink = nullptr;
} // namespace

// The link wraps these for every object of this program, the allow-list
// library included.
extern "C" {
void *__real_malloc(std::size_t size);
void *__real_calloc(std::size_t count, std::size_t size);
void *__real_realloc(void *block, std::size_t size);
void *__wrap_malloc(std::size_t size) { ++allocations; return __real_malloc(size); }
void *__wrap_calloc(std::size_t count, std::size_t size) { ++allocations; return __real_calloc(count, size); }
void *__wrap_realloc(void *block, std::size_t size) { ++allocations; return __real_realloc(block, size); }
}

void *operator new(std::size_t size) {
    ++allocations;
    if (void *block = __real_malloc(size == 0 ? 1 : size)) return block;
    throw std::bad_alloc();
}
void *operator new[](std::size_t size) { return operator new(size); }
void *operator new(std::size_t size, const std::nothrow_t &) noexcept { return std::malloc(size == 0 ? 1 : size); }
void *operator new[](std::size_t size, const std::nothrow_t &) noexcept { return std::malloc(size == 0 ? 1 : size); }
void operator delete(void *block) noexcept { std::free(block); }
void operator delete[](void *block) noexcept { std::free(block); }
void operator delete(void *block, std::size_t) noexcept { std::free(block); }
void operator delete[](void *block, std::size_t) noexcept { std::free(block); }

namespace {

std::string sample_config() {
    std::string rules;
    std::string tags;
    for (int i = 0; i < 2000; ++i) {
        rules += i == 0 ? "" : ",";
        rules += "\"domain:host" + std::to_string(i) + ".example\",\"ext:geoip.dat:cn\"";
        tags += i == 0 ? "" : ",";
        tags += "\"ma\\u017fter\"";
    }
    return R"({"api":{"tag":"api","services":["statsservice"]},)"
           R"("inbounds":[{"protocol":"socks","port":1080},)"
           R"({"protocol":"tun","settings":{"name":"tun_qorl","mtu":1500}}],)"
           R"("routing":{"rules":[{"type":"field","domain":[)" + rules + R"(],"inboundTag":[)" + tags +
           R"(],"outboundTag":"proxy"}]}})";
}

TEST(ValidateConfigAllocation, AllocatesNothing) {
    // The counter has to see this program's own allocations, or the test
    // proves nothing.
    const int before_probe = allocations;
    void *object = ::operator new(40);
    probe_sink = object;
    void *block = std::malloc(64);
    probe_sink = block;
    EXPECT_EQ(allocations, before_probe + 2);
    std::free(block);
    ::operator delete(object);

    const std::string accepted = sample_config();
    const std::string refused = accepted.substr(0, accepted.size() / 2);
    std::size_t stop = 0;

    const int before = allocations;
    const bool accepted_ok = qorl::validate_config(accepted.data(), accepted.size());
    const bool refused_ok = qorl::validate_config(refused.data(), refused.size());
    const bool stopped_ok = qorl::validate_config_with_stop(refused.data(), refused.size(), stop);
    const int during = allocations - before;

    EXPECT_TRUE(accepted_ok);
    EXPECT_FALSE(refused_ok);
    EXPECT_FALSE(stopped_ok);
    EXPECT_EQ(during, 0);
}

} // namespace
