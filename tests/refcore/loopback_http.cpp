#include "loopback_http.h"

#include <arpa/inet.h>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <netinet/in.h>
#include <poll.h>
#include <stdexcept>
#include <sys/socket.h>
#include <unistd.h>

namespace qorl_test {
namespace {

sockaddr_in loopback(int port) {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(static_cast<uint16_t>(port));
    return a;
}

void set_timeouts(int fd, int seconds) {
    timeval tv{seconds, 0};
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
}

bool send_all(int fd, const std::string &bytes) {
    size_t sent = 0;
    while (sent < bytes.size()) {
        ssize_t n = send(fd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
        if (n <= 0) return false;
        sent += static_cast<size_t>(n);
    }
    return true;
}

bool recv_exact(int fd, char *into, size_t count) {
    size_t got = 0;
    while (got < count) {
        ssize_t n = recv(fd, into + got, count - got, 0);
        if (n <= 0) return false;
        got += static_cast<size_t>(n);
    }
    return true;
}

std::string recv_until_close(int fd, std::chrono::steady_clock::time_point *last_byte) {
    std::string all;
    char buf[65536];
    for (;;) {
        ssize_t n = recv(fd, buf, sizeof buf, 0);
        if (n <= 0) return all;
        all.append(buf, static_cast<size_t>(n));
        if (last_byte) *last_byte = std::chrono::steady_clock::now();
    }
}

int connect_loopback(int port) {
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    if (fd < 0) return -1;
    sockaddr_in a = loopback(port);
    if (connect(fd, reinterpret_cast<sockaddr *>(&a), sizeof a) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

// SOCKS5 without authentication, CONNECT to host:port.
bool socks5_connect(int fd, const std::string &host, int port) {
    if (!send_all(fd, std::string("\x05\x01\x00", 3))) return false;
    char method[2];
    if (!recv_exact(fd, method, 2) || method[0] != 5 || method[1] != 0) return false;

    std::string request("\x05\x01\x00", 3);
    in_addr ip{};
    if (inet_pton(AF_INET, host.c_str(), &ip) == 1) {
        request += '\x01';
        request.append(reinterpret_cast<const char *>(&ip), 4);
    } else {
        request += '\x03';
        request += static_cast<char>(host.size());
        request += host;
    }
    request += static_cast<char>((port >> 8) & 0xff);
    request += static_cast<char>(port & 0xff);
    if (!send_all(fd, request)) return false;

    char head[4];
    if (!recv_exact(fd, head, 4) || head[0] != 5 || head[1] != 0) return false;
    char rest[258];
    size_t address_size = head[3] == 1 ? 4 : head[3] == 4 ? 16 : 0;
    if (head[3] == 3) {
        unsigned char size = 0;
        if (!recv_exact(fd, reinterpret_cast<char *>(&size), 1)) return false;
        address_size = size;
    }
    return recv_exact(fd, rest, address_size + 2);
}

}  // namespace

LoopbackHttpServer::LoopbackHttpServer(std::string body) : body_(std::move(body)) {
    listener_ = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a = loopback(0);
    socklen_t size = sizeof a;
    if (listener_ < 0 || bind(listener_, reinterpret_cast<sockaddr *>(&a), sizeof a) != 0 ||
        listen(listener_, 16) != 0 ||
        getsockname(listener_, reinterpret_cast<sockaddr *>(&a), &size) != 0)
        throw std::runtime_error("cannot listen on loopback");
    port_ = ntohs(a.sin_port);
    thread_ = std::thread([this] { serve(); });
}

LoopbackHttpServer::~LoopbackHttpServer() {
    stopping_ = true;
    thread_.join();
    close(listener_);
}

std::vector<std::string> LoopbackHttpServer::request_lines() {
    std::lock_guard<std::mutex> guard(lock_);
    return requests_;
}

void LoopbackHttpServer::serve() {
    while (!stopping_) {
        pollfd p{listener_, POLLIN, 0};
        if (poll(&p, 1, 20) <= 0) continue;
        int fd = accept(listener_, nullptr, nullptr);
        if (fd < 0) continue;
        set_timeouts(fd, 10);
        std::string request;
        char buf[4096];
        while (request.find("\r\n\r\n") == std::string::npos) {
            ssize_t n = recv(fd, buf, sizeof buf, 0);
            if (n <= 0) break;
            request.append(buf, static_cast<size_t>(n));
        }
        if (request.find("\r\n\r\n") != std::string::npos) {
            {
                std::lock_guard<std::mutex> guard(lock_);
                requests_.push_back(request.substr(0, request.find("\r\n")));
            }
            send_all(fd, "HTTP/1.1 200 OK\r\nContent-Type: application/octet-stream\r\n"
                         "Content-Length: " + std::to_string(body_.size()) +
                             "\r\nConnection: close\r\n\r\n" + body_);
        }
        close(fd);
    }
}

int free_loopback_port() {
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a = loopback(0);
    socklen_t size = sizeof a;
    int port = 0;
    if (fd >= 0 && bind(fd, reinterpret_cast<sockaddr *>(&a), sizeof a) == 0 &&
        getsockname(fd, reinterpret_cast<sockaddr *>(&a), &size) == 0)
        port = ntohs(a.sin_port);
    if (fd >= 0) close(fd);
    if (port == 0) throw std::runtime_error("no free loopback port");
    return port;
}

bool wait_for_listener(int port, int timeout_ms) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    while (std::chrono::steady_clock::now() < deadline) {
        int fd = connect_loopback(port);
        if (fd >= 0) {
            close(fd);
            return true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return false;
}

std::string http_get_through_socks(int socks_port, const std::string &host, int port,
                                   const std::string &path,
                                   std::chrono::steady_clock::time_point *last_byte) {
    int fd = connect_loopback(socks_port);
    if (fd < 0) return {};
    set_timeouts(fd, 20);
    std::string response;
    if (socks5_connect(fd, host, port) &&
        send_all(fd, "GET " + path + " HTTP/1.1\r\nHost: " + host + ":" + std::to_string(port) +
                         "\r\nConnection: close\r\n\r\n"))
        response = recv_until_close(fd, last_byte);
    close(fd);
    return response;
}

std::string http_body(const std::string &response) {
    size_t end = response.find("\r\n\r\n");
    if (response.rfind("HTTP/1.1 200 ", 0) != 0 || end == std::string::npos) return {};
    return response.substr(end + 4);
}

std::string binary_pattern(std::size_t size) {
    std::string bytes(size, '\0');
    std::uint32_t state = 12345;
    for (std::size_t i = 0; i < size; ++i) {
        state = state * 1103515245u + 12345u;
        bytes[i] = static_cast<char>(i < 256 ? i : state >> 24);
    }
    return bytes;
}

}  // namespace qorl_test
