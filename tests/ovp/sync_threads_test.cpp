// Two synchronisations of the same roots at once, as two plug-in instances
// created together would run them: the lock makes them take turns.
#include <gtest/gtest.h>
#include <unistd.h>

#include <array>
#include <barrier>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "ovp/sync.h"
#include "package_fixture.h"
#include "support/scratch.h"

namespace ovp {
namespace {

namespace fs = std::filesystem;
using namespace ovp_test;

// Each thread keeps its own reports and the main thread adds them up after both have ended.
// Whichever run installs a package first, the total over all eight runs must be one.
TEST(PackageSyncThreads, ConcurrentRunsInstallEachPackageOnceAndLeaveValidReceipts) {
    const fs::path base = test_support::scratch_path("tsl2_sync_threads");
    fs::remove_all(base);
    const fs::path user = base / "Packages";
    const fs::path presets = base / "Presets";
    fs::create_directories(presets);
    const fs::path keys_dir = base / "keys";
    fs::create_directories(keys_dir);
    const std::optional<SignerKey> key = make_key(keys_dir, "trusted");
    ASSERT_TRUE(key.has_value());
    // A string_view owns no characters, so key has to outlive both threads.
    const std::array<std::string_view, 1> keys{key->public_hex};

    const std::vector<std::string> ids{"p.one", "p.two", "p.three"};
    for (const std::string& id : ids) {
        PackageDraft draft{id, "Title " + id, "1.0.0", "presets", {"*"}, {}};
        // Each file holds its package's id as text, so a file written from the wrong package shows
        // up when it is read back.
        for (int f = 0; f < 20; ++f) draft.content.emplace_back("d/f" + std::to_string(f) + ".tsl2", id);
        ASSERT_TRUE(sign_package(*key, write_package(user / (id + ".ovp"), draft), keys_dir)) << id;
    }

    constexpr int THREADS = 2;
    constexpr int RUNS = 4;
    std::array<std::vector<SyncReport>, THREADS> reports;
    std::barrier start(THREADS);
    {
        // The jthreads join at the end of this block, so the reports are read below without a
        // lock.
        std::vector<std::jthread> threads;
        for (int t = 0; t < THREADS; ++t) {
            threads.emplace_back([&, t] {
                start.arrive_and_wait();
                for (int r = 0; r < RUNS; ++r) {
                    // Thread t appends only to reports[t], and the outer array never changes size,
                    // so the two threads share no vector.
                    reports[t].push_back(sync_dual_roots_at(user, std::nullopt, presets, "2.2.4b", keys));
                }
            });
        }
    }

    std::map<std::string, int> installs;
    for (const auto& list : reports) {
        for (const SyncReport& report : list) {
            for (const std::string& id : report.installed) ++installs[id];
            // The message is built only when the check fails, so front() is not reached on an
            // empty list.
            EXPECT_TRUE(report.failed.empty()) << report.failed.front().id << ": " << report.failed.front().reason;
            EXPECT_TRUE(report.retired.empty());
        }
    }
    const auto receipts = parse_receipts(read_file(user / USER_RECEIPTS_FILE));
    ASSERT_TRUE(receipts.has_value());
    for (const std::string& id : ids) {
        // operator[] adds a zero for an id that no run reported, so a package never installed
        // fails here as 0 against 1.
        EXPECT_EQ(installs[id], 1) << id;
        ASSERT_TRUE(receipts->contains(id)) << id;
        EXPECT_EQ(receipts->at(id).files.size(), 20u) << id;
        for (const fs::path& file : receipts->at(id).files) EXPECT_EQ(read_file(file), id) << file;
    }
    EXPECT_TRUE(parse_receipts(read_file(user / SYSTEM_RECEIPTS_FILE)).has_value());
    for (const fs::path& dir : {user, presets}) {
        for (const auto& entry : fs::recursive_directory_iterator(dir)) {
            // An entry with ".tmp." in its name would be a temporary file left by one of the runs.
            EXPECT_EQ(entry.path().filename().string().find(".tmp."), std::string::npos) << entry.path();
        }
    }
    fs::remove_all(base);
}

}  // namespace
}  // namespace ovp
