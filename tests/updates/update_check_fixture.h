// A temporary home and a loopback HTTPS server with a test CA for checks run
// to their end, shared by the update check's tests and the editor's status line.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>

#include "paths/paths.h"
#include "updates/loopback_https.h"
#include "updates/updates.h"
#include "support/scratch.h"

namespace updates_test {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

inline constexpr std::uint64_t T0_MS = 1'700'000'000'000;  // an arbitrary "now"
inline constexpr std::uint64_t DAY_MS = 86'400'000;

inline fs::path make_temp_dir() {
    return test_support::scratch_dir("tsl2-updates");
}

inline std::string read_file(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    // A file that cannot be opened reads as an empty string, so a comparison with expected text
    // fails rather than throws.
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

inline void write_file(const fs::path& p, const std::string& text) {
    fs::create_directories(p.parent_path());
    // The temporary stream closes at the end of the statement, so the text is in the file before a
    // checker opens it. Existing content is truncated.
    std::ofstream(p, std::ios::binary) << text;
}

class UpdateCheck : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        pki_dir_ = new fs::path(make_temp_dir());
        pki_ = new TestPki(make_pki(*pki_dir_));
    }
    static void TearDownTestSuite() {
        std::error_code ec;
        fs::remove_all(*pki_dir_, ec);
        delete pki_;
        delete pki_dir_;
    }

    void SetUp() override {
        // Tested here rather than in SetUpTestSuite because a fatal failure in SetUp keeps the
        // test body from running without certificates.
        ASSERT_TRUE(pki_->is_made) << "openssl could not make the test certificates";
        home_ = make_temp_dir();
        ASSERT_FALSE(home_.empty());
        roots_ = std::make_unique<paths::ScopedTestRoots>(paths::TestRoots{home_, home_ / "machine"});
    }
    void TearDown() override {
        // The roots are dropped before the folder they point at is deleted.
        roots_.reset();
        std::error_code ec;
        fs::remove_all(home_, ec);
    }

    fs::path cache_file() const { return home_ / "Orvenmark" / "Tesselune V2" / "updates.json"; }

    // Replaces an earlier server. A failed ASSERT here returns from serve() only, not from the
    // test that called it.
    void serve(Reply reply) {
        server_ = std::make_unique<LoopbackHttps>(*pki_, std::move(reply));
        ASSERT_TRUE(server_->is_running());
    }

    updates::Options options() {
        updates::Options o;
        // The origin is fixed at this call, so a test that wants its server asked must call
        // serve() first. Without one, the origin is a fixed loopback port.
        o.origin = server_ ? server_->origin() : "https://127.0.0.1:9";
        o.ca_file = pki_->ca_file.string();
        o.timeout = 5s;
        o.auto_delay = 0ms;
        // Reads the fixture's clock at the time of asking, so storing to now_ms_ moves time for
        // checkers already made. It captures this, so a checker must not outlive the fixture;
        // now_ms_ is atomic because the worker may read it while a test changes it.
        o.now_ms = [this] { return now_ms_.load(); };
        return o;
    }

    // One manual check to its end; what the editor would be handed.
    updates::Snapshot run_check(updates::Checker& checker) {
        checker.spawn(true);
        EXPECT_TRUE(checker.wait_idle(10s));
        return checker.snapshot();
    }

    inline static fs::path* pki_dir_ = nullptr;
    inline static TestPki* pki_ = nullptr;
    fs::path home_;
    std::unique_ptr<paths::ScopedTestRoots> roots_;
    std::unique_ptr<LoopbackHttps> server_;
    std::atomic<std::uint64_t> now_ms_{T0_MS};
};

inline Reply answer(int status, std::string body) { return Reply{status, std::move(body), "", false}; }
// The last flag makes the server take the request and then hold back the reply, so the check can
// only end by its timeout or by being stopped.
inline Reply stalling() { return Reply{200, "", "", true}; }

inline const std::string GOOD_REPLY =
    R"({"ok":true,"latest":{"version":"2.3.0","released":"2027-01-15","notes":"Faster.",)"
    R"("url":"https://orvenmark.example/r","installer_url":""}})";

}  // namespace updates_test
