// The update check's worker against callers on other threads: destruction
// stops and joins it, and racing callers never run two checks at once.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <thread>
#include <vector>

#include "paths/paths.h"
#include "updates/updates.h"
#include "support/scratch.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// A TCP listener on 127.0.0.1 that accepts and never answers, so a TLS
// handshake against it stalls until the client gives up.
class SilentListener {
public:
    // Binds to port 0, so the kernel picks a free port, which getsockname then reads back. port_
    // is set only once all the calls have worked, which is why is_running() can test it alone. The
    // thread starts last, when fd_ and port_ no longer change.
    SilentListener() {
        fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof addr;
        if (fd_ < 0 || ::bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(fd_, 16) != 0 ||
            ::getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
            return;
        }
        port_ = ntohs(addr.sin_port);
        thread_ = std::thread([this] { serve(); });
    }
    ~SilentListener() {
        // Flag, join, close, in this order: serve() polls fd_ until it sees the flag, so closing
        // first would leave it using a dead descriptor, or one reused by another thread. Its 20 ms
        // poll keeps the join short.
        stop_ = true;
        if (thread_.joinable()) thread_.join();
        if (fd_ >= 0) ::close(fd_);
    }
    SilentListener(const SilentListener&) = delete;
    SilentListener& operator=(const SilentListener&) = delete;

    bool is_running() const { return port_ != 0; }
    std::string origin() const { return "https://127.0.0.1:" + std::to_string(port_); }
    int accepted() const { return accepted_; }
    int most_open_at_once() const { return most_open_; }

    bool wait_accepted(int n, std::chrono::milliseconds limit) const {
        const auto until = Clock::now() + limit;
        while (accepted_ < n && Clock::now() < until) std::this_thread::sleep_for(5ms);
        // Compared afresh after the loop, so an arrival just at the limit still counts.
        return accepted_ >= n;
    }

private:
    void serve() {
        std::vector<int> open;
        while (!stop_) {
            // Rebuilt on each round because the set of clients changes. Index 0 is the listener;
            // clients start at 1.
            std::vector<pollfd> fds{{fd_, POLLIN, 0}};
            for (int c : open) fds.push_back({c, POLLIN, 0});
            // A timeout or an interrupted poll goes back to the loop condition, which is how stop_
            // is noticed while nothing happens.
            if (::poll(fds.data(), fds.size(), 20) <= 0) continue;
            for (std::size_t i = 1; i < fds.size(); ++i) {
                if (fds[i].revents == 0) continue;
                char buf[4096];
                // What the client sends is read and thrown away; left unread, it would make poll
                // return at once on every round. End of file or an error means the client has
                // gone.
                if (::read(fds[i].fd, buf, sizeof buf) <= 0) {
                    ::close(fds[i].fd);
                    open.erase(std::find(open.begin(), open.end(), fds[i].fd));
                }
            }
            // New clients are taken after the closed ones have left the list. Otherwise a check
            // that starts right after another ended could be counted as two open at once.
            if ((fds[0].revents & POLLIN) != 0) {
                const int c = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
                if (c >= 0) {
                    open.push_back(c);
                    ++accepted_;
                    // A separate load and store is enough, since only this thread writes the
                    // value; it is atomic for the test thread that reads it.
                    most_open_ = std::max(most_open_.load(), static_cast<int>(open.size()));
                }
            }
        }
        for (int c : open) ::close(c);
    }

    int fd_ = -1;
    int port_ = 0;
    std::atomic<bool> stop_{false};
    std::atomic<int> accepted_{0};
    std::atomic<int> most_open_{0};
    std::thread thread_;
};

class UpdateWorker : public ::testing::Test {
protected:
    void SetUp() override {
        home_ = test_support::scratch_dir("tsl2-updates");
        roots_ = std::make_unique<paths::ScopedTestRoots>(paths::TestRoots{home_, home_ / "machine"});
        ASSERT_TRUE(listener_.is_running());
    }
    void TearDown() override {
        roots_.reset();
        std::error_code ec;
        fs::remove_all(home_, ec);
    }

    // No CA file is set: the listener never answers the handshake, so no certificate is ever
    // looked at.
    updates::Options options(std::chrono::milliseconds timeout, std::chrono::milliseconds delay) const {
        updates::Options o;
        o.origin = listener_.origin();
        o.timeout = timeout;
        o.auto_delay = delay;
        return o;
    }

    fs::path home_;
    std::unique_ptr<paths::ScopedTestRoots> roots_;
    SilentListener listener_;
};

TEST_F(UpdateWorker, DestructionStopsAStalledRequestAndJoins) {
    auto checker = std::make_unique<updates::Checker>(options(30s, 0ms));
    checker->spawn(true);
    // Makes sure the request is under way; without this wait the checker might be destroyed before
    // it had connected.
    ASSERT_TRUE(listener_.wait_accepted(1, 5s));
    const auto start = Clock::now();
    checker.reset();
    // Far below the 30 s timeout, so finishing in time means the request was cut short and not
    // waited out.
    EXPECT_LT(Clock::now() - start, 5s);
}

TEST_F(UpdateWorker, DestructionDuringTheDelayStartsNoRequest) {
    auto checker = std::make_unique<updates::Checker>(options(30s, 30s));
    checker->start_if_due(true, true);
    // The phase is already Checking during the delay, before there is any connection.
    EXPECT_EQ(checker->snapshot().phase, updates::Phase::Checking);
    const auto start = Clock::now();
    checker.reset();
    EXPECT_LT(Clock::now() - start, 2s);
    // Read after the destructor has joined the worker, so no connection can still be on its way
    // from it.
    EXPECT_EQ(listener_.accepted(), 0);
}

TEST_F(UpdateWorker, StoppedCheckerChecksAgainLater) {
    updates::Checker checker(options(30s, 0ms));
    checker.spawn(true);
    ASSERT_TRUE(listener_.wait_accepted(1, 5s));
    checker.stop();
    // Any phase but Checking will do: the test asks only that a stopped check is not shown as
    // running.
    EXPECT_NE(checker.snapshot().phase, updates::Phase::Checking);
    checker.spawn(true);
    // accepted() counts over the listener's lifetime, so 2 means one new connection after the
    // stop.
    EXPECT_TRUE(listener_.wait_accepted(2, 5s));
}

TEST_F(UpdateWorker, RacingCallersRunOneCheckAtATime) {
    updates::Checker checker(options(150ms, 0ms));
    // Holds the callers back until the four threads exist, so that their first calls fall close
    // together.
    std::atomic<bool> go{false};
    std::vector<std::thread> callers;
    for (int t = 0; t < 4; ++t) {
        callers.emplace_back([&checker, &go, t] {
            while (!go) std::this_thread::yield();
            // Forty rounds of at least 5 ms last 200 ms or more, longer than the 150 ms timeout.
            // Callers therefore also meet the moment when one check ends and the next may begin.
            for (int i = 0; i < 40; ++i) {
                if (t == 0) checker.start_if_due(true, true);
                checker.spawn(true);
                (void)checker.snapshot();
                std::this_thread::sleep_for(5ms);
            }
        });
    }
    go = true;
    for (std::thread& c : callers) c.join();
    EXPECT_TRUE(checker.wait_idle(10s));
    const updates::Snapshot s = checker.snapshot();
    EXPECT_EQ(s.phase, updates::Phase::Error);
    EXPECT_EQ(s.error, "offline");
    // How many checks fit into the run depends on timing, so only the lower bound is fixed; the
    // rule itself is the line below, that no two connections were open together.
    EXPECT_GE(listener_.accepted(), 1);
    EXPECT_EQ(listener_.most_open_at_once(), 1);
}

}  // namespace
