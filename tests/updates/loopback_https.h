// A one-connection-at-a-time HTTPS server on 127.0.0.1 for the update check's
// tests, with a test CA and server certificate made by the openssl command line.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <atomic>
#include <cctype>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace updates_test {

namespace fs = std::filesystem;

// A CA and a server certificate for IP 127.0.0.1, made in `dir`.
struct TestPki {
    fs::path ca_file;
    fs::path cert_file;
    fs::path key_file;
    bool is_made = false;
};

inline TestPki make_pki(const fs::path& dir) {
    TestPki pki{dir / "ca.pem", dir / "server.pem", dir / "server.key"};
    std::ofstream(dir / "openssl.cnf") << "[req]\n"
                                          "distinguished_name = dn\n"
                                          "[dn]\n"
                                          "[ca_ext]\n"
                                          "basicConstraints = critical,CA:TRUE\n"
                                          "keyUsage = critical,keyCertSign,cRLSign\n"
                                          "subjectKeyIdentifier = hash\n"
                                          "[server_ext]\n"
                                          "basicConstraints = critical,CA:FALSE\n"
                                          "keyUsage = critical,digitalSignature\n"
                                          "extendedKeyUsage = serverAuth\n"
                                          "subjectAltName = IP:127.0.0.1\n"
                                          "authorityKeyIdentifier = keyid\n";
    const std::string d = "'" + dir.string() + "'";
    const std::string ec = " -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes";
    const std::string log = " >>" + d + "/openssl.log 2>&1";
    const std::vector<std::string> steps = {
        "openssl req -x509 -config " + d + "/openssl.cnf -extensions ca_ext" + ec + " -keyout " + d +
            "/ca.key -out " + d + "/ca.pem -days 2 -subj '/CN=Loopback Test CA'" + log,
        "openssl req -new -config " + d + "/openssl.cnf" + ec + " -keyout " + d + "/server.key -out " + d +
            "/server.csr -subj '/CN=127.0.0.1'" + log,
        "openssl x509 -req -in " + d + "/server.csr -CA " + d + "/ca.pem -CAkey " + d + "/ca.key -CAcreateserial -out " +
            d + "/server.pem -days 2 -extfile " + d + "/openssl.cnf -extensions server_ext" + log,
    };
    for (const std::string& step : steps) {
        if (std::system(step.c_str()) != 0) return pki;
    }
    pki.is_made = true;
    return pki;
}

// What the server received in one request.
struct Request {
    std::string method;
    std::string target;
    std::string user_agent;
    std::string content_type;
    std::string body;
};

// What the server sends back. `stall` reads the request and then answers nothing.
struct Reply {
    int status = 200;
    std::string body;
    std::string extra_headers;  // whole lines, each ending in "\r\n"
    bool stall = false;
};

class LoopbackHttps {
public:
    // `is_plain`: speak HTTP without TLS, to show the client refuses it.
    LoopbackHttps(const TestPki& pki, Reply reply, bool is_plain = false)
        : reply_(std::move(reply)), is_plain_(is_plain) {
        // A client that hangs up mid-reply must not kill the test binary.
        std::signal(SIGPIPE, SIG_IGN);
        ctx_ = SSL_CTX_new(TLS_server_method());
        if (ctx_ == nullptr || SSL_CTX_use_certificate_chain_file(ctx_, pki.cert_file.c_str()) != 1 ||
            SSL_CTX_use_PrivateKey_file(ctx_, pki.key_file.c_str(), SSL_FILETYPE_PEM) != 1) {
            return;
        }
        listen_fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        addr.sin_port = 0;
        socklen_t len = sizeof addr;
        if (listen_fd_ < 0 || ::bind(listen_fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
            ::listen(listen_fd_, 8) != 0 || ::getsockname(listen_fd_, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
            return;
        }
        port_ = ntohs(addr.sin_port);
        thread_ = std::thread([this] { serve(); });
    }

    ~LoopbackHttps() {
        stop_ = true;
        if (thread_.joinable()) thread_.join();
        if (listen_fd_ >= 0) ::close(listen_fd_);
        SSL_CTX_free(ctx_);
    }

    LoopbackHttps(const LoopbackHttps&) = delete;
    LoopbackHttps& operator=(const LoopbackHttps&) = delete;

    bool is_running() const { return port_ != 0; }
    std::string origin() const { return (is_plain_ ? "http" : "https") + std::string("://127.0.0.1:") + std::to_string(port_); }
    int port() const { return port_; }
    int connections() const { return connections_; }

    void set_reply(Reply reply) {
        std::lock_guard lock(mutex_);
        reply_ = std::move(reply);
    }

    std::vector<Request> requests() {
        std::lock_guard lock(mutex_);
        return requests_;
    }

    // Waits until `n` requests arrived, at most `limit`.
    bool wait_requests(std::size_t n, std::chrono::milliseconds limit) {
        const auto until = std::chrono::steady_clock::now() + limit;
        while (std::chrono::steady_clock::now() < until) {
            if (requests().size() >= n) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        return requests().size() >= n;
    }

private:
    static std::string lower(std::string s) {
        std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
        return s;
    }

    // True while the client is connected and the test runs; bounded by stop_.
    bool wait_readable(int fd) const {
        while (!stop_) {
            pollfd p{fd, POLLIN, 0};
            const int n = ::poll(&p, 1, 20);
            if (n > 0) return true;
            if (n < 0) return false;
        }
        return false;
    }

    void serve() {
        // Belt and braces with SIG_IGN: a write to a closed peer fails with EPIPE here.
        sigset_t pipe;
        sigemptyset(&pipe);
        sigaddset(&pipe, SIGPIPE);
        pthread_sigmask(SIG_BLOCK, &pipe, nullptr);
        while (!stop_) {
            pollfd p{listen_fd_, POLLIN, 0};
            if (::poll(&p, 1, 20) <= 0) continue;
            const int fd = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
            if (fd < 0) continue;
            ++connections_;
            timeval tv{5, 0};  // no single read or write may hang the server
            ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
            ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
            SSL* ssl = SSL_new(ctx_);
            SSL_set_fd(ssl, fd);
            if (is_plain_ || SSL_accept(ssl) == 1) handle(ssl, fd);
            SSL_free(ssl);
            ::close(fd);
            ERR_clear_error();
        }
    }

    int receive(SSL* ssl, int fd, char* buf, int size) const {
        return is_plain_ ? static_cast<int>(::read(fd, buf, static_cast<std::size_t>(size))) : SSL_read(ssl, buf, size);
    }

    void handle(SSL* ssl, int fd) {
        std::string in;
        std::size_t header_end = std::string::npos;
        char buf[4096];
        while (header_end == std::string::npos && in.size() < 65536) {
            const int n = receive(ssl, fd, buf, sizeof buf);
            if (n <= 0) return;
            in.append(buf, static_cast<std::size_t>(n));
            header_end = in.find("\r\n\r\n");
        }
        if (header_end == std::string::npos) return;

        Request r;
        std::size_t content_length = 0;
        std::size_t line_start = 0;
        for (bool first = true; line_start < header_end; first = false) {
            std::size_t line_end = in.find("\r\n", line_start);
            const std::string line = in.substr(line_start, line_end - line_start);
            line_start = line_end + 2;
            if (first) {
                const std::size_t sp1 = line.find(' ');
                const std::size_t sp2 = line.find(' ', sp1 + 1);
                r.method = line.substr(0, sp1);
                r.target = line.substr(sp1 + 1, sp2 - sp1 - 1);
                continue;
            }
            const std::size_t colon = line.find(':');
            if (colon == std::string::npos) continue;
            const std::string name = lower(line.substr(0, colon));
            std::string value = line.substr(colon + 1);
            value.erase(0, value.find_first_not_of(' '));
            if (name == "user-agent") r.user_agent = value;
            if (name == "content-type") r.content_type = value;
            if (name == "content-length") content_length = std::strtoul(value.c_str(), nullptr, 10);
        }
        r.body = in.substr(header_end + 4);
        while (r.body.size() < content_length && r.body.size() < 65536) {
            const int n = receive(ssl, fd, buf, sizeof buf);
            if (n <= 0) break;
            r.body.append(buf, static_cast<std::size_t>(n));
        }
        Reply reply;
        {
            std::lock_guard lock(mutex_);
            requests_.push_back(r);
            reply = reply_;
        }
        if (reply.stall) {
            // Hold the connection until the client gives up or the test ends.
            while (wait_readable(fd) && receive(ssl, fd, buf, sizeof buf) > 0) {
            }
            return;
        }
        const std::string out = "HTTP/1.1 " + std::to_string(reply.status) + " Test\r\n" +
                                "Content-Type: application/json\r\nContent-Length: " +
                                std::to_string(reply.body.size()) + "\r\nConnection: close\r\n" +
                                reply.extra_headers + "\r\n" + reply.body;
        if (is_plain_) {
            (void)::send(fd, out.data(), out.size(), MSG_NOSIGNAL);
            return;
        }
        SSL_write(ssl, out.data(), static_cast<int>(out.size()));
        SSL_shutdown(ssl);
    }

    Reply reply_;
    bool is_plain_ = false;
    SSL_CTX* ctx_ = nullptr;
    int listen_fd_ = -1;
    int port_ = 0;
    std::atomic<bool> stop_{false};
    std::atomic<int> connections_{0};
    std::thread thread_;
    std::mutex mutex_;
    std::vector<Request> requests_;
};

}  // namespace updates_test
