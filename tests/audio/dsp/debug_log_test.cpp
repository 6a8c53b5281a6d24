// The debug key log: which values of the switch turn it on, and a log file
// that only ever appends, stays private to its owner and is never reached
// through a symbolic link planted in its place.
#include "audio/dsp/debug_log.h"
#include "support/scratch.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "support/bounded_child.h"

namespace audio::dsp {
namespace {

namespace fs = std::filesystem;

TEST(DebugKeysSwitch, AnyValidUtf8ValueTurnsItOn) {
    const struct {
        const char* name;
        const char* value;
        bool on;
    } cases[] = {
        {"missing", nullptr, false},
        {"empty", "", true},
        {"one", "1", true},
        {"zero still counts as present", "0", true},
        {"UTF-8 text", "\xc3\xa9t\xc3\xa9", true},
        {"invalid UTF-8", "\xff\xfe", false},
    };
    for (const auto& c : cases) EXPECT_EQ(debug_keys_from(c.value), c.on) << c.name;
}

TEST(DebugKeysSwitch, IsReadOnceForTheProcess) {
    const bool first = debug_keys();
    ::setenv("TSL2_DEBUG_KEYS", first ? "\xff" : "1", 1);
    EXPECT_EQ(debug_keys(), first);
    ::unsetenv("TSL2_DEBUG_KEYS");
    EXPECT_EQ(debug_keys(), first);
}

class LogFile : public ::testing::Test {
protected:
    void SetUp() override {
        dir_ = test_support::scratch_path("tsl2_debug_log");
        fs::remove_all(dir_);
        fs::create_directory(dir_);
    }
    void TearDown() override { fs::remove_all(dir_); }

    static std::string read(const fs::path& p) {
        std::ifstream in(p, std::ios::binary);
        std::ostringstream s;
        s << in.rdbuf();
        return s.str();
    }

    fs::path dir_;
};

TEST_F(LogFile, LinesAreAppendedToAFileOnlyItsOwnerCanRead) {
    const fs::path log = dir_ / "keys.log";
    append_log_line(log.c_str(), "ENGINE msg=SetQuick");
    append_log_line(log.c_str(), "ENGINE msg=other");
    EXPECT_EQ(read(log), "ENGINE msg=SetQuick\nENGINE msg=other\n");
    struct stat st{};
    ASSERT_EQ(::stat(log.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST_F(LogFile, ExistingContentIsKept) {
    const fs::path log = dir_ / "keys.log";
    std::ofstream(log) << "earlier\n";
    append_log_line(log.c_str(), "later");
    EXPECT_EQ(read(log), "earlier\nlater\n");
}

TEST_F(LogFile, SymbolicLinkInThePlaceOfTheLogIsNotFollowed) {
    const fs::path target = dir_ / "victim";
    std::ofstream(target) << "keep";
    const fs::path log = dir_ / "keys.log";
    fs::create_symlink(target, log);
    append_log_line(log.c_str(), "ENGINE msg=other");  // fails quietly
    EXPECT_EQ(read(target), "keep");
    const fs::path dangling = dir_ / "dangling.log";
    fs::create_symlink(dir_ / "not_there", dangling);
    append_log_line(dangling.c_str(), "x");
    EXPECT_FALSE(fs::exists(dir_ / "not_there")) << "no file created through a dangling link";
}

// The log is written from the audio thread, in a shared folder: a named
// pipe planted under its name (no one reading it) must not hold the thread.
TEST_F(LogFile, NamedPipeInThePlaceOfTheLogDoesNotBlock) {
    const fs::path log = dir_ / "keys.log";
    ASSERT_EQ(::mkfifo(log.c_str(), 0600), 0);
    const bounded::Outcome o = bounded::run(
        [&] {
            append_log_line(log.c_str(), "ENGINE msg=other");
            return std::string("returned");
        },
        std::chrono::seconds(5), 64);
    EXPECT_EQ(o.end, bounded::End::Exited) << bounded::describe(o);
    EXPECT_EQ(o.out, "returned");
    EXPECT_TRUE(fs::is_fifo(log));
}

TEST_F(LogFile, UnwritablePlaceIsIgnored) {
    append_log_line((dir_ / "no_such_dir" / "keys.log").c_str(), "x");
    EXPECT_FALSE(fs::exists(dir_ / "no_such_dir"));
}

}  // namespace
}  // namespace audio::dsp
