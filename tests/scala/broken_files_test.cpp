// Broken tuning files on disk: each gives one clear error and nothing else.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <unistd.h>

#include "scala/scale.h"
#include "scala/tun.h"
#include "support/alloc_counter.h"
#include "support/scratch.h"

namespace scala {
namespace {

namespace fs = std::filesystem;

class BrokenFiles : public ::testing::Test {
protected:
    void SetUp() override {
        dir_ = test_support::scratch_path("tsl2_broken_tuning");
        fs::create_directories(dir_);
    }
    void TearDown() override { fs::remove_all(dir_); }

    fs::path write(const std::string& name, const std::string& bytes) const {
        const fs::path p = dir_ / name;
        std::ofstream(p, std::ios::binary) << bytes;
        return p;
    }

    fs::path dir_;
};

std::string load_error(const fs::path& p) {
    if (p.extension() == ".tun") {
        auto t = load_tun(p);
        return t ? "(read)" : t.error();
    }
    auto s = load_scl(p);
    return s ? "(read)" : s.error();
}

TEST_F(BrokenFiles, EachGivesItsOneError) {
    const std::string no_notes = "no `note N=cents` lines found \xE2\x80\x94 not a .tun file?";
    const std::string png("\x89PNG\r\n\x1a\n\0\0\0\rIHDR\0\0\x01\0", 20);
    const std::string nuls(16, '\0');
    struct Broken {
        const char* file;
        std::string bytes;
        std::string error;
    };
    const Broken cases[] = {
        {"empty.scl", "", "empty .scl file"},
        {"empty.tun", "", no_notes},
        {"garbage.scl", png, "not valid UTF-8 text"},
        {"garbage.tun", png, "not valid UTF-8 text"},
        {"nuls.scl", nuls, "missing degree count"},
        {"nuls.tun", nuls, no_notes},
        {"latin1.scl", "Caf\xE9 scale\n 1\n 2/1\n", "not valid UTF-8 text"},
        {"latin1.tun", "[Info]\nName=Caf\xE9\n[Tuning]\nnote 0=0\n", "not valid UTF-8 text"},
        {"count-overflow.scl", "Huge\n 99999999999999999999\n 2/1\n", "degree count is not a number"},
        {"count-huge.scl", "Huge\n 18446744073709551615\n 3/2\n 2/1\n", "too many degrees (more than 65536)"},
        {"count-past-limit.scl", "Huge\n 65537\n 2/1\n", "too many degrees (more than 65536)"},
        {"truncated.scl", "Cut\n 12\n!\n 100.0\n 200.0\n 300.", "expected 12 degrees, found 3"},
        {"overlong-line.scl", std::string(1 << 20, 'x') + "\n 1\n" + std::string(200000, '9') + "\n",
         "bad value: " + std::string(48, '9') + "\xE2\x80\xA6"},
        {"overlong-line.tun", "[Tuning]\nnote 1=" + std::string(200000, '1') + "\n",
         "bad cents for note 1: " + std::string(48, '1') + "\xE2\x80\xA6"},
        {"zero-degree.scl", "Z\n 3\n 9/8\n 0/1\n 2/1\n", "zero ratio: 0/1"},
        {"zero-period.scl", "Z\n 2\n 3/2\n 0/4\n", "zero ratio: 0/4"},
        {"no-sections.tun", "; only comments\nnote 69=6900\n", no_notes},
        {"info-only.tun", "[Scale Begin]\nFormat= \"AnaMark-TUN\"\n[Info]\nName= \"x\"\n[Scale End]\n", no_notes},
        {"scala-read-as-tun.tun", "! a.scl\nA\n 1\n 2/1\n", no_notes},
    };
    for (const Broken& c : cases) {
        EXPECT_EQ(load_error(write(c.file, c.bytes)), c.error) << c.file;
    }
}

TEST_F(BrokenFiles, PathsThatAreNotTuningFilesGiveTheSystemText) {
    fs::create_directories(dir_ / "folder.scl");
    EXPECT_EQ(load_error(dir_ / "folder.scl"), "Is a directory");
    EXPECT_EQ(load_error(dir_ / "absent.tun"), "No such file or directory");
}

TEST_F(BrokenFiles, AFileFarTooLargeIsRefused) {
    const fs::path big = write("big.scl", "Big\n 1\n 2/1\n");
    fs::resize_file(big, (64u << 20) + 1);  // sparse: costs no disk
    EXPECT_EQ(load_error(big), "file is larger than 64 MiB");
}

// A count far past any use is refused from the head of the file: neither
// the rest of it (here 60 MiB of sparse zeros) nor anything the size of it is
// read, so a click on it costs the editor nothing.
TEST_F(BrokenFiles, ACountPastAnyUseIsRefusedBeforeTheRestIsRead) {
    std::string notes = "[Tuning]\n";
    for (std::size_t k = 0; k <= MAX_TUN_NOTES; ++k) notes += "note " + std::to_string(k % 128) + "=0\n";
    struct Case {
        const char* file;
        std::string head;
        std::string error;
    };
    const Case cases[] = {
        {"sixteen-million.scl", "! many\nHuge\n 16000000\n 1\n 1\n", "too many degrees (more than 65536)"},
        {"many-notes.tun", notes, "too many notes (more than 4096)"},
    };
    for (const Case& c : cases) {
        const fs::path p = write(c.file, c.head);
        fs::resize_file(p, std::uint64_t{60} << 20);
        const std::size_t before = test_support::thread_alloc_count().bytes;
        EXPECT_EQ(load_error(p), c.error) << c.file;
        const std::size_t used = test_support::thread_alloc_count().bytes - before;
        EXPECT_LT(used, std::size_t{1} << 20) << c.file << ": bytes allocated";
    }
}

}  // namespace
}  // namespace scala
