// A small HTTP server on 127.0.0.1 and a SOCKS5 client, for driving a proxy
// engine from the Linux side of a Wine test.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace qorl_test {

// Answers every request with 200 and the same body, then closes the
// connection. Runs on its own thread until destroyed.
struct LoopbackHttpServer {
    explicit LoopbackHttpServer(std::string body);
    ~LoopbackHttpServer();
    LoopbackHttpServer(const LoopbackHttpServer &) = delete;
    LoopbackHttpServer &operator=(const LoopbackHttpServer &) = delete;

    int port() const { return port_; }
    std::vector<std::string> request_lines();   // "GET /path HTTP/1.1", in order

private:
    void serve();
    std::string body_;
    int listener_ = -1;
    int port_ = 0;
    std::atomic<bool> stopping_{false};
    std::mutex lock_;
    std::vector<std::string> requests_;
    std::thread thread_;
};

// A loopback port that nothing listened on a moment ago.
int free_loopback_port();

// True once something accepts TCP connections on 127.0.0.1:port; waits up
// to timeout_ms.
bool wait_for_listener(int port, int timeout_ms);

// Sends "GET path" for host:port through the SOCKS5 proxy on
// 127.0.0.1:socks_port and returns all bytes received until the connection
// closed ("" when the proxy refused or failed). host is sent as an IPv4
// address when it is one, else as a domain name. last_byte, if given, is
// set to when the last bytes came: the engine closes the connection only
// later, after its policy's wait once the server has closed.
std::string http_get_through_socks(int socks_port, const std::string &host, int port,
                                   const std::string &path,
                                   std::chrono::steady_clock::time_point *last_byte = nullptr);

// The body of a response, "" unless it is a complete 200 response.
std::string http_body(const std::string &response);

// Bytes of every value, in a fixed order, to show that a transfer kept them.
std::string binary_pattern(std::size_t size);

}  // namespace qorl_test
