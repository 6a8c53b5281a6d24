// Package synchronisation against temporary package roots: install, upgrade,
// retirement, receipts bytes, the report line, shadowing, refusals, and the
// rules that keep every write and removal inside its folder.
#include "ovp/sync.h"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "ovp/package_fixture.h"
#include "support/bounded_child.h"
#include "support/mounted_folder.h"
#include "support/planted_file.h"
#include "paths/paths.h"
#include "support/scratch.h"

namespace ovp {
namespace {

namespace fs = std::filesystem;
using namespace ovp_test;
using Ids = std::vector<std::string>;

const std::string PREFIX = "\u27E1 ";

class PackageSync : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        keys_dir_ = test_support::scratch_path("tsl2_sync_keys");
        fs::create_directories(keys_dir_);
        trusted_ = key_or_empty(keys_dir_, "trusted");
        stranger_ = key_or_empty(keys_dir_, "stranger");
    }
    static void TearDownTestSuite() { fs::remove_all(keys_dir_); }

    void SetUp() override {
        const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
        base_ = test_support::scratch_path(std::string("tsl2_sync_") + info->name());
        fs::remove_all(base_);
        user_ = base_ / "user" / "Packages";
        machine_ = base_ / "machine" / "Packages";
        presets_ = base_ / "user" / "Presets";
        for (const fs::path& p : {user_, machine_, presets_}) fs::create_directories(p);
        keys_ = {trusted_.public_hex};
    }
    void TearDown() override {
        fs::permissions(base_, fs::perms::owner_all, fs::perm_options::add);
        fs::remove_all(base_);
    }

    SyncReport sync() { return sync_dual_roots_at(user_, machine_, presets_, "2.2.4b", keys_); }

    // A failure to make a key is reported here; the tests then fail on their own checks.
    static SignerKey key_or_empty(const fs::path& dir, const std::string& name) {
        const std::optional<SignerKey> key = make_key(dir, name);
        EXPECT_TRUE(key.has_value()) << name;
        return key.value_or(SignerKey{});
    }

    static void sign(const fs::path& package, const SignerKey& key) {
        ASSERT_TRUE(sign_package(key, package, keys_dir_)) << package;
    }

    fs::path add(const fs::path& root, const PackageDraft& draft, const std::string& folder = "") {
        const fs::path package = write_package(root / (folder.empty() ? draft.id + ".ovp" : folder), draft);
        sign(package, trusted_);
        return package;
    }

    std::string user_receipts() const { return read_file(user_ / USER_RECEIPTS_FILE); }
    std::string system_receipts() const { return read_file(user_ / SYSTEM_RECEIPTS_FILE); }

    static inline fs::path keys_dir_;
    static inline SignerKey trusted_;
    static inline SignerKey stranger_;
    std::array<std::string_view, 1> keys_{};
    fs::path base_, user_, machine_, presets_;
};

const PackageDraft DARK{"orvenmark.presets.dark", "Dark/Light: Pads", "1.2.0", "presets", {"tesselune-v2"},
                       {{"Pads/one.tsl2", "{\"format\":\"tesselune-preset\"}"}}};

TEST_F(PackageSync, NewPresetPackageIsCopiedAndRecordedByteForByte) {
    add(user_, DARK);
    const SyncReport report = sync();

    EXPECT_EQ(report.installed, Ids{"orvenmark.presets.dark"});
    EXPECT_TRUE(report.retired.empty());
    const fs::path top = presets_ / (PREFIX + "Dark Light Pads");
    EXPECT_EQ(read_file(top / "Pads" / "one.tsl2"), "{\"format\":\"tesselune-preset\"}");
    const std::string expected = "{\n"
                                 "  \"packs\": {\n"
                                 "    \"orvenmark.presets.dark\": {\n"
                                 "      \"version\": \"1.2.0\",\n"
                                 "      \"files\": [\n"
                                 "        \"" + (top / "Pads" / "one.tsl2").string() + "\"\n"
                                 "      ],\n"
                                 "      \"dirs\": [\n"
                                 "        \"" + (top / "Pads").string() + "\",\n"
                                 "        \"" + top.string() + "\"\n"
                                 "      ]\n"
                                 "    }\n"
                                 "  }\n"
                                 "}";
    EXPECT_EQ(user_receipts(), expected);
    EXPECT_EQ(system_receipts(), "{\n  \"packs\": {}\n}");
    EXPECT_EQ(sync_line(report),
              "OVP sync: installati [\"orvenmark.presets.dark\"] \u00B7 ritirati [] \u00B7 manomessi []");
}

TEST_F(PackageSync, NothingPresentWritesEmptyReceiptsAndNoLine) {
    const SyncReport report = sync();
    EXPECT_EQ(user_receipts(), "{\n  \"packs\": {}\n}");
    EXPECT_EQ(system_receipts(), "{\n  \"packs\": {}\n}");
    EXPECT_EQ(sync_line(report), std::nullopt);
}

TEST_F(PackageSync, CurrentPackageIsLeftAloneOnTheNextRun) {
    add(user_, DARK);
    sync();
    const std::string receipts = user_receipts();
    const SyncReport again = sync();
    EXPECT_TRUE(again.installed.empty());
    EXPECT_TRUE(again.retired.empty());
    EXPECT_EQ(sync_line(again), std::nullopt);
    EXPECT_EQ(user_receipts(), receipts);
}

TEST_F(PackageSync, NewVersionReplacesTheOldFiles) {
    add(user_, DARK);
    sync();
    PackageDraft next = DARK;
    next.version = "1.3.0";
    next.content = {{"Pads/two.tsl2", "new"}};
    add(user_, next);

    const SyncReport report = sync();
    EXPECT_EQ(report.retired, Ids{"orvenmark.presets.dark"});
    EXPECT_EQ(report.installed, Ids{"orvenmark.presets.dark"});
    const fs::path top = presets_ / (PREFIX + "Dark Light Pads");
    EXPECT_FALSE(fs::exists(top / "Pads" / "one.tsl2"));
    EXPECT_EQ(read_file(top / "Pads" / "two.tsl2"), "new");
    const auto receipts = parse_receipts(user_receipts());
    ASSERT_TRUE(receipts.has_value());
    EXPECT_EQ(receipts->at("orvenmark.presets.dark").version, "1.3.0");
    EXPECT_EQ(sync_line(report), "OVP sync: installati [\"orvenmark.presets.dark\"] \u00B7 ritirati "
                                 "[\"orvenmark.presets.dark\"] \u00B7 manomessi []");
}

TEST_F(PackageSync, RemovedPackageIsRetiredAndKeepsWhatTheUserAdded) {
    const fs::path package = add(user_, DARK);
    sync();
    const fs::path top = presets_ / (PREFIX + "Dark Light Pads");
    write_file(top / "mine.tsl2", "user");
    fs::remove_all(package);

    const SyncReport report = sync();
    EXPECT_EQ(report.retired, Ids{"orvenmark.presets.dark"});
    EXPECT_TRUE(report.installed.empty());
    EXPECT_FALSE(fs::exists(top / "Pads"));  // emptied, so removed
    EXPECT_EQ(read_file(top / "mine.tsl2"), "user");
    EXPECT_EQ(user_receipts(), "{\n  \"packs\": {}\n}");
}

TEST_F(PackageSync, KindsDecideWhatIsCopiedAndRecorded) {
    PackageDraft scales{"p.scales", "Scales", "1.0.0", "scales", {"*"}, {{"a.scl", "x"}}};
    PackageDraft tables{"p.tables", "Tables", "1.0.0", "wavetables", {"*"}, {{"a.wav", "x"}}};
    PackageDraft palette{"p.palette", "Palette", "2.0.0", "palette", {"*"}, {{"a.json", "x"}}};
    for (const PackageDraft& s : {scales, tables, palette}) add(user_, s);

    const SyncReport report = sync();
    EXPECT_EQ(report.installed, Ids{"p.palette"});
    const std::string expected = "{\n  \"packs\": {\n    \"p.palette\": {\n      \"version\": \"2.0.0\",\n"
                                 "      \"files\": [],\n      \"dirs\": []\n    }\n  }\n}";
    EXPECT_EQ(user_receipts(), expected);
    EXPECT_TRUE(fs::is_empty(presets_));
    EXPECT_TRUE(sync().installed.empty());
}

TEST_F(PackageSync, PackageForALaterVersionIsWaitingWithItsLowestMinimum) {
    PackageDraft later = DARK;
    later.targets = {"tesselune-v2 >= 3.0.0", "* >= 2.9", "other >= 2.3"};
    add(user_, later);
    const SyncReport report = sync();
    EXPECT_TRUE(report.installed.empty());
    ASSERT_EQ(report.waiting.size(), 1u);
    EXPECT_EQ(report.waiting[0].first, "orvenmark.presets.dark");
    EXPECT_EQ(report.waiting[0].second, "2.9");
    EXPECT_EQ(sync_line(report), std::nullopt);
}

// Only packages signed by a trusted key are installed; a package that turns
// bad after its install is refused, and what it installed stays as it was.
TEST_F(PackageSync, OnlyVerifiedPackagesAreInstalled) {
    struct Case {
        const char* name;
        void (*spoil)(const fs::path& package);
        std::vector<std::string> SyncReport::*list;
        const char* line;
    };
    static const Case CASES[] = {
        {"unsigned", [](const fs::path& p) { fs::remove(p / "_signature.txt"); }, &SyncReport::unsigned_packages,
         "OVP sync: installati [] \u00B7 ritirati [] \u00B7 manomessi [] \u00B7 non firmati [\"p.x\"]"},
        {"untrusted", [](const fs::path& p) { sign(p, stranger_); }, &SyncReport::untrusted,
         "OVP sync: installati [] \u00B7 ritirati [] \u00B7 manomessi [] \u00B7 chiave non fidata [\"p.x\"]"},
        {"tampered", [](const fs::path& p) { write_file(p / "content" / "a.tsl2", "edited"); },
         &SyncReport::tampered, "OVP sync: installati [] \u00B7 ritirati [] \u00B7 manomessi [\"p.x\"]"},
    };
    const PackageDraft draft{"p.x", "X", "1.0.0", "presets", {"tesselune-v2"}, {{"a.tsl2", "preset"}}};
    for (const Case& c : CASES) {
        SCOPED_TRACE(c.name);
        fs::remove_all(user_);
        fs::remove_all(presets_);
        fs::create_directories(user_);
        const fs::path package = add(user_, draft);
        ASSERT_EQ(sync().installed, Ids{"p.x"});

        const std::string installed_receipts = user_receipts();
        c.spoil(package);
        const SyncReport report = sync();
        EXPECT_EQ(report.*c.list, Ids{"p.x"});
        EXPECT_TRUE(report.retired.empty());
        EXPECT_EQ(report.kept_installed, Ids{"p.x"});
        EXPECT_TRUE(report.installed.empty());
        EXPECT_EQ(read_file(presets_ / (PREFIX + "X") / "a.tsl2"), "preset");
        EXPECT_EQ(user_receipts(), installed_receipts);
        EXPECT_EQ(sync_line(report), c.line);

        // Refused again at every run, and never installed.
        const SyncReport again = sync();
        EXPECT_EQ(again.*c.list, Ids{"p.x"});
        EXPECT_TRUE(again.installed.empty());
        EXPECT_TRUE(again.retired.empty());
    }
}

// The factory packages carry no signature: the build pins their digest. That
// exact package is installed from any root; one byte changed, or another
// unsigned package, is refused like every unsigned one.
TEST_F(PackageSync, PinnedDigestTrustsThatUnsignedPackageAndNoOther) {
    struct Case {
        const char* name;
        bool is_pinned;
        bool is_changed_after_pinning;
        bool is_installed;
    };
    static const Case CASES[] = {
        {"pinned", true, false, true},
        {"pinned, then one byte changed", true, true, false},
        {"not pinned", false, false, false},
    };
    const PackageDraft draft{"orvenmark.presets.factory", "Factory", "1.0.0", "presets", {"tesselune-v2"},
                             {{"Bass/Deep.tsl2", "preset"}}};
    const PackageDraft stranger{"other.presets", "Other", "1.0.0", "presets", {"tesselune-v2"}, {{"a.tsl2", "b"}}};
    const fs::path stranger_package = write_package(base_ / "elsewhere" / "other.ovp", stranger);
    const auto stranger_digest = python_digest(stranger_package, keys_dir_);
    ASSERT_TRUE(stranger_digest);
    for (const Case& c : CASES) {
        for (const fs::path* root : {&user_, &machine_}) {
            SCOPED_TRACE(std::string(c.name) + (root == &user_ ? " (user root)" : " (machine root)"));
            for (const fs::path& p : {user_, machine_, presets_}) {
                fs::remove_all(p);
                fs::create_directories(p);
            }
            const fs::path package = write_package(*root / "orvenmark.presets.factory.ovp", draft);
            const auto digest = python_digest(c.is_pinned ? package : stranger_package, keys_dir_);
            ASSERT_TRUE(digest);
            std::vector<Digest> pinned(1);
            std::copy(digest->begin(), digest->end(), pinned[0].begin());
            if (c.is_changed_after_pinning) write_file(package / "content" / "Bass" / "Deep.tsl2", "presey");

            const SyncReport report = sync_dual_roots_at(user_, machine_, presets_, "2.2.4b", keys_, pinned);
            EXPECT_EQ(report.installed, c.is_installed ? Ids{"orvenmark.presets.factory"} : Ids{});
            EXPECT_EQ(report.unsigned_packages, c.is_installed ? Ids{} : Ids{"orvenmark.presets.factory"});
            EXPECT_EQ(fs::exists(presets_ / (PREFIX + "Factory") / "Bass" / "Deep.tsl2"), c.is_installed);
        }
    }
}

// The packages that came with the program form one pool with the machine
// folder: the earlier root wins an id, the user's own folder shadows both,
// and their installs are recorded in the machine pool's receipts.
TEST_F(PackageSync, BundledRootComesBeforeTheMachineFolder) {
    const fs::path bundled = base_ / "build" / "factory";
    PackageDraft built{"f.presets", "Built", "1.1.0", "presets", {"tesselune-v2"}, {{"a.tsl2", "built"}}};
    PackageDraft older = built;
    older.version = "1.0.0";
    older.content = {{"a.tsl2", "machine"}};
    add(bundled, built, "f.presets.ovp");
    add(machine_, older, "f.presets.ovp");
    add(machine_, {"m.presets", "Machine only", "1.0.0", "presets", {"tesselune-v2"}, {{"m.tsl2", "m"}}});

    SyncReport report = sync_roots_at(user_, {bundled, machine_}, presets_, "2.2.4b", keys_, {});
    EXPECT_EQ(report.installed, (Ids{"f.presets", "m.presets"}));
    EXPECT_EQ(read_file(presets_ / (PREFIX + "Built") / "a.tsl2"), "built");
    EXPECT_NE(system_receipts().find("\"version\": \"1.1.0\""), std::string::npos) << system_receipts();
    EXPECT_EQ(user_receipts(), "{\n  \"packs\": {}\n}");

    // The same folder named twice, or the user root among the shared ones, adds nothing.
    report = sync_roots_at(user_, {bundled, base_ / "build" / ".." / "build" / "factory", user_, machine_}, presets_,
                           "2.2.4b", keys_, {});
    EXPECT_TRUE(report.installed.empty());
    EXPECT_TRUE(report.retired.empty());

    PackageDraft mine = built;
    mine.title = "Mine";
    add(user_, mine, "f.presets.ovp");
    report = sync_roots_at(user_, {bundled, machine_}, presets_, "2.2.4b", keys_, {});
    EXPECT_EQ(report.installed, Ids{"f.presets"});
    EXPECT_EQ(report.retired, Ids{"f.presets"});
    EXPECT_TRUE(fs::exists(presets_ / (PREFIX + "Mine") / "a.tsl2"));
    EXPECT_FALSE(fs::exists(presets_ / (PREFIX + "Built")));
}

// A newer factory library replaces the installed presets at the next run and
// a removed one takes them away; a factory preset the user changed in place
// is kept beside under a new name and named in one line, and the user's own
// presets elsewhere in the Presets folder are never touched.
TEST_F(PackageSync, UpdatesKeepWhatTheUserChanged) {
    struct Case {
        const char* name;
        bool is_version_raised;  // false: the package is removed
        bool is_changed_in_place;
    };
    static const Case CASES[] = {
        {"version raised, presets unchanged", true, false},
        {"version raised, one changed in place", true, true},
        {"package removed, presets unchanged", false, false},
        {"package removed, one changed in place", false, true},
    };
    const PackageDraft first{"orvenmark.presets.factory", "Factory", "1.0.0", "presets", {"tesselune-v2"},
                             {{"Bass/Deep.tsl2", "deep 1"}, {"Pad/Wide.tsl2", "wide 1"}}};
    PackageDraft raised = first;
    raised.version = "1.1.0";
    raised.content = {{"Bass/Deep.tsl2", "deep 2"}, {"Pad/Wide.tsl2", "wide 2"}};
    const fs::path top = presets_ / (PREFIX + "Factory");
    for (const Case& c : CASES) {
        SCOPED_TRACE(c.name);
        for (const fs::path& p : {user_, machine_, presets_}) {
            fs::remove_all(p);
            fs::create_directories(p);
        }
        write_file(presets_ / "Mine" / "Deep.tsl2", "my own");
        const fs::path package = add(machine_, first);
        ASSERT_EQ(sync().installed, Ids{"orvenmark.presets.factory"});
        ASSERT_EQ(read_file(top / "Bass" / "Deep.tsl2"), "deep 1");
        if (c.is_changed_in_place) write_file(top / "Bass" / "Deep.tsl2", "deep 1, brighter");
        fs::remove_all(package);
        if (c.is_version_raised) add(machine_, raised);

        const SyncReport report = sync();
        EXPECT_EQ(report.retired, Ids{"orvenmark.presets.factory"});
        EXPECT_EQ(report.installed, c.is_version_raised ? Ids{"orvenmark.presets.factory"} : Ids{});
        EXPECT_EQ(read_file(presets_ / "Mine" / "Deep.tsl2"), "my own");
        EXPECT_EQ(fs::exists(top / "Pad" / "Wide.tsl2"), c.is_version_raised);
        EXPECT_EQ(fs::exists(top / "Bass" / "Deep.tsl2"), c.is_version_raised);
        if (c.is_version_raised) {
            EXPECT_EQ(read_file(top / "Bass" / "Deep.tsl2"), "deep 2");
            EXPECT_EQ(read_file(top / "Pad" / "Wide.tsl2"), "wide 2");
        }
        const fs::path kept = top / "Bass" / "Deep (yours).tsl2";
        if (c.is_changed_in_place) {
            EXPECT_EQ(read_file(kept), "deep 1, brighter");
            EXPECT_EQ(report.kept_copies, std::vector<fs::path>{kept});
            EXPECT_EQ(kept_line(report),
                      "Factory presets you changed were kept under names of their own: [\"" + kept.string() + "\"]");
        } else {
            EXPECT_FALSE(fs::exists(kept));
            EXPECT_TRUE(report.kept_copies.empty());
            EXPECT_EQ(kept_line(report), std::nullopt);
        }
        EXPECT_EQ(fs::exists(top), c.is_version_raised || c.is_changed_in_place);

        // The kept copy is the user's now: later runs leave it alone.
        const SyncReport again = sync();
        EXPECT_TRUE(again.kept_copies.empty());
        EXPECT_EQ(fs::exists(kept), c.is_changed_in_place);
    }
}

TEST(KeptCopies, NameTakesTheNextFreeNumber) {
    TempDir tmp;
    const fs::path file = tmp.path() / "Deep.tsl2";
    EXPECT_EQ(kept_copy_name(file), tmp.path() / "Deep (yours).tsl2");
    write_file(tmp.path() / "Deep (yours).tsl2", "a");
    write_file(tmp.path() / "Deep (yours 2).tsl2", "b");
    EXPECT_EQ(kept_copy_name(file), tmp.path() / "Deep (yours 3).tsl2");
}

TEST_F(PackageSync, UserPackageShadowsMachinePackageWithTheSameId) {
    PackageDraft machine_copy{"p.shared", "Machine Pads", "1.0.0", "presets", {"*"}, {{"m.tsl2", "m"}}};
    PackageDraft user_copy{"p.shared", "User Pads", "1.0.0", "presets", {"*"}, {{"u.tsl2", "u"}}};
    PackageDraft machine_only{"p.machine", "Only Here", "1.0.0", "presets", {"*"}, {{"o.tsl2", "o"}}};
    add(machine_, machine_copy);
    add(machine_, machine_only);
    const fs::path user_package = add(user_, user_copy);

    const SyncReport first = sync();
    EXPECT_EQ(first.installed, (Ids{"p.machine", "p.shared"}));  // machine pool first
    EXPECT_TRUE(fs::exists(presets_ / (PREFIX + "User Pads") / "u.tsl2"));
    EXPECT_FALSE(fs::exists(presets_ / (PREFIX + "Machine Pads")));
    const auto system = parse_receipts(system_receipts());
    ASSERT_TRUE(system.has_value());
    EXPECT_TRUE(system->contains("p.machine"));
    EXPECT_FALSE(system->contains("p.shared"));
    EXPECT_TRUE(parse_receipts(user_receipts())->contains("p.shared"));

    fs::remove_all(user_package);
    const SyncReport second = sync();
    EXPECT_EQ(second.retired, Ids{"p.shared"});
    EXPECT_EQ(second.installed, Ids{"p.shared"});
    EXPECT_FALSE(fs::exists(presets_ / (PREFIX + "User Pads")));
    EXPECT_TRUE(fs::exists(presets_ / (PREFIX + "Machine Pads") / "m.tsl2"));
    EXPECT_TRUE(parse_receipts(system_receipts())->contains("p.shared"));
}

TEST_F(PackageSync, MachineRootThatIsTheUserRootIsNoPool) {
    write_file(user_ / SYSTEM_RECEIPTS_FILE,
               "{\"packs\":{\"p.old\":{\"version\":\"1.0.0\",\"files\":[],\"dirs\":[]}}}");
    add(user_, DARK);
    const SyncReport report = sync_dual_roots_at(user_, user_ / ".", presets_, "2.2.4b", keys_);
    EXPECT_EQ(report.retired, Ids{"p.old"});
    EXPECT_EQ(report.installed, Ids{"orvenmark.presets.dark"});  // once, from the user pool
    EXPECT_EQ(system_receipts(), "{\n  \"packs\": {}\n}");
}

// Receipts get lost (a deleted or damaged file); the packages already on
// disk are then installed again over their own folders, and a file there
// that differs from the package's is the user's: it is kept as "(yours)".
TEST_F(PackageSync, LostReceiptsInstallThePackageAgainOverItsOwnFolder) {
    add(user_, DARK);
    sync();
    const std::string installed_receipts = user_receipts();
    const fs::path top = presets_ / (PREFIX + "Dark Light Pads");
    const struct {
        const char* name;
        std::optional<std::string> receipts;  // none: the file is deleted
    } cases[] = {
        {"receipts file deleted", std::nullopt},
        {"receipts file not JSON", "{\"packs\": {"},
        {"receipt without files", "{\"packs\": {\"orvenmark.presets.dark\": {\"version\": \"1.2.0\"}}}"},
    };
    for (const auto& c : cases) {
        if (c.receipts) {
            write_file(user_ / USER_RECEIPTS_FILE, *c.receipts);
        } else {
            fs::remove(user_ / USER_RECEIPTS_FILE);
        }
        write_file(top / "Pads" / "one.tsl2", "edited since");
        write_file(top / "Pads" / "mine.tsl2", "the user's own");

        const SyncReport report = sync();
        EXPECT_EQ(report.installed, Ids{"orvenmark.presets.dark"}) << c.name;
        EXPECT_TRUE(report.failed.empty()) << c.name;
        EXPECT_EQ(read_file(top / "Pads" / "one.tsl2"), "{\"format\":\"tesselune-preset\"}") << c.name;
        ASSERT_EQ(report.kept_copies.size(), 1u) << c.name;
        EXPECT_EQ(report.kept_copies[0].parent_path(), top / "Pads") << c.name;
        EXPECT_EQ(read_file(report.kept_copies[0]), "edited since") << c.name;
        fs::remove(report.kept_copies[0]);
        EXPECT_EQ(read_file(top / "Pads" / "mine.tsl2"), "the user's own") << c.name << ": not the package's";
        EXPECT_EQ(user_receipts(), installed_receipts) << c.name;
        EXPECT_EQ(sync_line(report),
                  "OVP sync: installati [\"orvenmark.presets.dark\"] \u00B7 ritirati [] \u00B7 manomessi []")
            << c.name;
        EXPECT_EQ(sync_line(sync()), std::nullopt) << c.name << ": current again";
    }
}

// With the receipts lost, whatever stands in the package's way that is not a
// plain file inside its own folder stops the install: nothing outside that
// folder is written, over or through a link. The install is retried once the
// obstacle is gone.
TEST_F(PackageSync, NothingOutsideThePackagesFolderIsOverwritten) {
    const fs::path top = presets_ / (PREFIX + "Dark Light Pads");
    const fs::path outside = base_ / "outside";
    const struct {
        const char* name;
        fs::path link;    // made to lead to `outside` (or to `outside`/victim.tsl2)
        bool to_folder;
        fs::path victim;  // the file that must keep its bytes
    } cases[] = {
        {"a link in place of a package file", top / "Pads" / "one.tsl2", false, outside / "victim.tsl2"},
        {"a link in place of a package folder", top / "Pads", true, outside / "one.tsl2"},
        {"the package's folder is a link", top, true, outside / "Pads" / "one.tsl2"},
    };
    add(user_, DARK);
    for (const auto& c : cases) {
        fs::remove_all(presets_);
        fs::remove_all(outside);
        fs::create_directories(presets_);
        fs::remove(user_ / USER_RECEIPTS_FILE);
        write_file(c.victim, "victim");
        fs::create_directories(c.link.parent_path());
        if (c.to_folder) {
            fs::create_directory_symlink(outside, c.link);
        } else {
            fs::create_symlink(c.victim, c.link);
        }

        const SyncReport report = sync();
        EXPECT_TRUE(report.installed.empty()) << c.name;
        ASSERT_EQ(report.failed.size(), 1u) << c.name;
        EXPECT_EQ(report.failed[0].id, "orvenmark.presets.dark") << c.name;
        EXPECT_EQ(read_file(c.victim), "victim") << c.name;
        EXPECT_TRUE(fs::is_symlink(c.link)) << c.name << ": the link itself stays";
        EXPECT_EQ(user_receipts(), "{\n  \"packs\": {}\n}") << c.name;
        EXPECT_EQ(sync_line(report), "OVP sync: installati [] \u00B7 ritirati [] \u00B7 manomessi [] \u00B7 "
                                     "non installati [\"orvenmark.presets.dark\"]")
            << c.name;

        fs::remove(c.link);
        EXPECT_EQ(sync().installed, Ids{"orvenmark.presets.dark"}) << c.name << ", retried";
        EXPECT_EQ(read_file(top / "Pads" / "one.tsl2"), "{\"format\":\"tesselune-preset\"}") << c.name;
        EXPECT_EQ(read_file(c.victim), "victim") << c.name;
    }
}

TEST_F(PackageSync, FolderInTheWayOfAFileFailsAndTheInstallIsRetried) {
    const PackageDraft draft{"p.pads", "Pads", "1.0.0", "presets", {"*"}, {{"a.tsl2", "A"}, {"z.tsl2", "Z"}}};
    add(user_, draft);
    const fs::path top = presets_ / (PREFIX + "Pads");
    write_file(top / "z.tsl2" / "inside.tsl2", "the user's own");

    const SyncReport report = sync();
    EXPECT_TRUE(report.installed.empty());
    ASSERT_EQ(report.failed.size(), 1u);
    EXPECT_EQ(report.failed[0].id, "p.pads");
    EXPECT_NE(report.failed[0].reason.find("z.tsl2"), std::string::npos) << report.failed[0].reason;
    EXPECT_EQ(read_file(top / "z.tsl2" / "inside.tsl2"), "the user's own");
    EXPECT_FALSE(fs::exists(top / "a.tsl2"));  // nothing half-installed stays behind
    EXPECT_EQ(user_receipts(), "{\n  \"packs\": {}\n}");
    EXPECT_EQ(sync_line(report),
              "OVP sync: installati [] \u00B7 ritirati [] \u00B7 manomessi [] \u00B7 non installati [\"p.pads\"]");

    fs::remove_all(top / "z.tsl2");
    const SyncReport retry = sync();
    EXPECT_EQ(retry.installed, Ids{"p.pads"});
    EXPECT_EQ(read_file(top / "z.tsl2"), "Z");
}

TEST_F(PackageSync, FailedCopyIsNotRecordedAndIsRetried) {
    add(user_, DARK);
    fs::remove_all(presets_);
    write_file(presets_, "a file where the Presets folder belongs");

    const SyncReport report = sync();
    EXPECT_TRUE(report.installed.empty());
    ASSERT_EQ(report.failed.size(), 1u);
    EXPECT_EQ(user_receipts(), "{\n  \"packs\": {}\n}");

    fs::remove(presets_);
    fs::create_directories(presets_);
    const SyncReport retry = sync();
    EXPECT_EQ(retry.installed, Ids{"orvenmark.presets.dark"});
    EXPECT_TRUE(retry.failed.empty());
    EXPECT_TRUE(fs::exists(presets_ / (PREFIX + "Dark Light Pads") / "Pads" / "one.tsl2"));
}

TEST_F(PackageSync, TitleTooLongForAFolderNameFailsWithoutWritingAnything) {
    PackageDraft draft = DARK;
    draft.title = std::string(1000, 'T');
    add(user_, draft);
    const SyncReport report = sync();
    EXPECT_TRUE(report.installed.empty());
    ASSERT_EQ(report.failed.size(), 1u);
    EXPECT_TRUE(fs::is_empty(presets_));
    EXPECT_EQ(user_receipts(), "{\n  \"packs\": {}\n}");
}

// A receipt is data on disk anyone can edit: retiring it may delete only
// files inside the installed-package folder it names.
TEST_F(PackageSync, RetirementDeletesOnlyInsideTheInstalledFolder) {
    const fs::path outside = base_ / "outside";
    const fs::path top = presets_ / (PREFIX + "Evil");
    write_file(outside / "victim.txt", "v");
    write_file(outside / "through_link.txt", "v");
    write_file(presets_ / "user.tsl2", "v");
    write_file(top / "own.tsl2", "ours");
    fs::create_directory_symlink(outside, top / "link");
    const fs::path other_top = presets_ / "Not Ours";
    write_file(other_top / "x.tsl2", "v");

    struct Victim {
        const char* name;
        fs::path listed;  // as written in the receipt
        fs::path real;    // the file that must survive
    };
    const Victim victims[] = {
        {"absolute outside", outside / "victim.txt", outside / "victim.txt"},
        {"climbs with ..", top / ".." / ".." / ".." / "outside" / "victim.txt", outside / "victim.txt"},
        {"in Presets, not in the folder", presets_ / "user.tsl2", presets_ / "user.tsl2"},
        {"through a link out", top / "link" / "through_link.txt", outside / "through_link.txt"},
        {"relative", fs::path("user.tsl2"), presets_ / "user.tsl2"},
    };
    std::string files;
    for (const Victim& v : victims) files += "\"" + v.listed.string() + "\",";
    files += "\"" + (top / "own.tsl2").string() + "\"";
    write_file(user_ / USER_RECEIPTS_FILE,
               "{\"packs\":{"
               "\"p.evil\":{\"version\":\"1\",\"files\":[" + files + "],\"dirs\":[\"" + top.string() + "\"]},"
               "\"p.evil2\":{\"version\":\"1\",\"files\":[\"" + (other_top / "x.tsl2").string() +
               "\"],\"dirs\":[\"" + other_top.string() + "\"]},"
               "\"p.evil3\":{\"version\":\"1\",\"files\":[\"" + (presets_ / "user.tsl2").string() +
               "\"],\"dirs\":[\"" + presets_.string() + "\"]}"
               "}}");

    const SyncReport report = sync();
    EXPECT_EQ(report.retired, (Ids{"p.evil", "p.evil2", "p.evil3"}));
    for (const Victim& v : victims) EXPECT_TRUE(fs::exists(v.real)) << v.name;
    EXPECT_TRUE(fs::exists(other_top / "x.tsl2")) << "folder without the installed-package prefix";
    EXPECT_FALSE(fs::exists(top / "own.tsl2")) << "a file inside the folder is deleted";
    EXPECT_TRUE(fs::exists(outside));
}

TEST_F(PackageSync, LinksNeverLeadOutOfTheRoots) {
    // A package folder outside the root, linked in: not scanned.
    const fs::path elsewhere = base_ / "elsewhere";
    add(elsewhere, DARK);
    fs::create_directory_symlink(elsewhere / (DARK.id + ".ovp"), user_ / "linked.ovp");
    // A content file linked to a file outside the package: the package is refused.
    const PackageDraft leaky{"p.leaky", "Leaky", "1.0.0", "presets", {"*"}, {{"a.tsl2", "a"}}};
    const fs::path package = write_package(user_ / "leaky.ovp", leaky);
    write_file(base_ / "secret.txt", "secret");
    fs::create_symlink(base_ / "secret.txt", package / "content" / "b.tsl2");
    const SyncReport report = sync();

    EXPECT_TRUE(report.installed.empty());
    EXPECT_FALSE(fs::exists(presets_ / (PREFIX + "Dark Light Pads")));
    EXPECT_FALSE(fs::exists(presets_ / (PREFIX + "Leaky") / "b.tsl2"));
}

TEST_F(PackageSync, SharedFileSurvivesRetirementOfOneOwner) {
    // Two packages with one title write the same file.
    const PackageDraft a{"p.a", "Same", "1.0.0", "presets", {"*"}, {{"s.tsl2", "shared"}}};
    const PackageDraft b{"p.b", "Same", "1.0.0", "presets", {"*"}, {{"s.tsl2", "shared"}}};
    const fs::path pa = add(user_, a);
    add(user_, b);
    EXPECT_EQ(sync().installed, (Ids{"p.a", "p.b"}));

    fs::remove_all(pa);
    const SyncReport report = sync();
    EXPECT_EQ(report.retired, Ids{"p.a"});
    EXPECT_EQ(report.installed, Ids{"p.b"});  // its receipt shared a retired file
    EXPECT_EQ(read_file(presets_ / (PREFIX + "Same") / "s.tsl2"), "shared");
}

TEST_F(PackageSync, EntryPointUsesTheFolderLayoutAndPrintsOneLine) {
    const paths::ScopedTestRoots roots({base_ / "data", base_ / "system"});
    const fs::path packages = base_ / "data" / "Orvenmark" / "Packages";
    add(packages, DARK);
    add(base_ / "system" / "Orvenmark" / "Packages", PackageDraft{"p.m", "M", "1.0.0", "presets", {"*"}, {}});

    ::testing::internal::CaptureStderr();
    sync_and_print();  // the built-in key trusts neither package
    const std::string err = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(err, "OVP sync: installati [] \u00B7 ritirati [] \u00B7 manomessi [] \u00B7 chiave non fidata "
                   "[\"orvenmark.presets.dark\", \"p.m\"]\n");
    EXPECT_TRUE(fs::is_directory(base_ / "data" / "Orvenmark" / "Scales"));
    EXPECT_TRUE(fs::is_directory(base_ / "data" / "Orvenmark" / "Tesselune V2" / "Presets"));
    EXPECT_EQ(read_file(packages / USER_RECEIPTS_FILE), "{\n  \"packs\": {}\n}");
}

// Receipts files the synchronisation cannot read as they stand: the run goes
// on as with no receipts, the planted thing stays as it was, and one line
// says so however many instances sync at launch. A regular file that does
// not parse is kept beside the new one. Each launch runs in a child, so one
// that blocks fails its case only.
TEST_F(PackageSync, RefusedReceiptsAreLeftAsTheyAreAndToldOnce) {
    using test_support::Plant;
    const paths::ScopedTestRoots roots({base_ / "data", base_ / "system"});
    const fs::path packages = base_ / "data" / "Orvenmark" / "Packages";
    const fs::path file = packages / USER_RECEIPTS_FILE;
    const fs::path elsewhere = base_ / "receipts elsewhere.json";
    write_file(elsewhere, "{\"packs\": {}}");
    const Plant refused[] = {
        {"a named pipe", test_support::plant_fifo, "not a regular file"},
        {"a link to /dev/zero", test_support::plant_dev_zero_link, "a symbolic link"},
        {"a link to a receipts file", [&](const fs::path& f) { fs::create_symlink(elsewhere, f); }, "a symbolic link"},
        {"a folder", test_support::plant_folder, "Is a directory"},
        {"65 MiB", [](const fs::path& f) { test_support::plant_large(f, 65u << 20, "{\"packs\": {}}"); },
         "larger than 64 MiB"},
    };
    const fs::path err = base_ / "stderr.txt";
    const auto launch = [&] {
        return bounded::run(
            [&] {
                const int fd = ::open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
                ::dup2(fd, STDERR_FILENO);
                sync_and_print();
                sync_and_print();
                return std::string("synced");
            },
            std::chrono::seconds(10), 256);
    };
    for (const Plant& c : refused) {
        SCOPED_TRACE(c.name);
        fs::remove_all(packages);
        fs::create_directories(packages);
        c.plant(file);
        const std::string before = test_support::what_stands_at(file);
        const bounded::Outcome o = launch();
        ASSERT_EQ(o.end, bounded::End::Exited) << bounded::describe(o);
        EXPECT_EQ(test_support::what_stands_at(file), before);
        EXPECT_FALSE(fs::exists(fs::path(file.string() + ".bad")));
        EXPECT_EQ(read_file(err), unread_receipts_line(file, c.why) + "\n");
        EXPECT_EQ(read_file(packages / SYSTEM_RECEIPTS_FILE), "{\n  \"packs\": {}\n}") << "the other pool is written";
    }
    EXPECT_EQ(unread_receipts_line("/p/.ovp-receipts.json", "not a regular file"),
              "OVP sync: receipts not read: /p/.ovp-receipts.json: not a regular file; the file is left as it is");

    fs::remove_all(packages);
    fs::create_directories(packages);
    const std::string zeros(2u << 20, '\0');
    write_file(file, zeros);
    const bounded::Outcome o = launch();
    ASSERT_EQ(o.end, bounded::End::Exited) << bounded::describe(o);
    EXPECT_EQ(read_file(fs::path(file.string() + ".bad")), zeros);
    EXPECT_EQ(read_file(file), "{\n  \"packs\": {}\n}");
    EXPECT_EQ(read_file(err), "") << "a file that does not parse reads as empty, as before";
}

TEST_F(PackageSync, NoHomeFolderDoesNothing) {
    const paths::ScopedTestRoots roots({std::nullopt, base_ / "system"});
    const SyncReport report = sync_all();
    EXPECT_TRUE(report.installed.empty());
    EXPECT_TRUE(report.untrusted.empty());
}

using test_support::Mounted;

std::string contains_text(const std::optional<std::string>& message, std::string_view part) {
    if (!message) return "no message";
    return message->find(part) == std::string::npos ? "\"" + *message + "\" lacks \"" + std::string(part) + "\""
                                                    : std::string();
}

// A run that meets another process's run, or a lock it cannot use, goes on
// without waiting past its bound, changes nothing and says why; the next
// start catches up. Each run is a child, so one that blocks fails its case.
TEST_F(PackageSync, LockHeldElsewhereOrUnusableNeverHoldsTheStartUp) {
    add(user_, DARK);
    const fs::path lock = user_ / ".ovp-sync.lock";
    const struct {
        const char* name;
        bool is_folder;
        int error;
        const char* says;
    } cases[] = {
        {"held by another process", false, EWOULDBLOCK, "brought up to date at the next start"},
        {"a folder", true, EISDIR, "remove it and start Tesselune again"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(lock);
        int holder = -1;
        if (c.is_folder) {
            fs::create_directory(lock);
        } else {
            holder = ::open(lock.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
            ASSERT_EQ(::flock(holder, LOCK_EX), 0);
        }
        const bounded::Outcome o = bounded::run(
            [&] {
                const SyncReport report = sync();
                const std::string skipped = report.skipped ? std::to_string(report.skipped->error) : "ran";
                return skipped + "|" + std::to_string(report.installed.size()) + "|" +
                       contains_text(sync_message(report), c.says);
            },
            std::chrono::seconds(10), 256);
        if (holder >= 0) ::close(holder);
        ASSERT_EQ(o.end, bounded::End::Exited) << bounded::describe(o);
        EXPECT_EQ(o.out, std::to_string(c.error) + "|0|");
        EXPECT_FALSE(fs::exists(presets_ / (PREFIX + "Dark Light Pads")));
        EXPECT_EQ(fs::is_directory(lock), c.is_folder);
    }
    fs::remove_all(lock);
    EXPECT_EQ(sync().installed, Ids{"orvenmark.presets.dark"}) << "the next start catches up";
}

// A named pipe in place of an installed preset is never opened: updating,
// refusing or removing the package leaves it where it is and names it, and
// every other file goes as it should. Each run is a child (a blocked read
// fails its case only).
TEST_F(PackageSync, NamedPipeAmongTheInstalledFilesIsLeftAloneAndNamed) {
    const PackageDraft first{"p.pads", "Pads", "1.0.0", "presets", {"*"}, {{"a.tsl2", "a1"}, {"b.tsl2", "b1"}, {"c.tsl2", "c1"}}};
    PackageDraft newer = first;
    newer.version = "1.1.0";
    newer.content = {{"a.tsl2", "a2"}, {"b.tsl2", "b2"}, {"c.tsl2", "c2"}};
    const fs::path top = presets_ / (PREFIX + "Pads");
    enum class Next { Newer, Refused, Removed };
    const struct {
        const char* name;
        Next next;
        const char* others;  // what a.tsl2 and c.tsl2 hold after, "" when gone
        const char* report;
    } cases[] = {
        {"a newer package", Next::Newer, "2", "installed 1 retired 1 left 1"},
        {"the package refused", Next::Refused, "1", "installed 0 retired 0 left 0"},
        {"the package removed", Next::Removed, "", "installed 0 retired 1 left 1"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        for (const fs::path& p : {user_, presets_}) {
            fs::remove_all(p);
            fs::create_directories(p);
        }
        const fs::path package = add(user_, first);
        ASSERT_EQ(sync().installed, Ids{"p.pads"});
        fs::remove(top / "b.tsl2");
        test_support::plant_fifo(top / "b.tsl2");
        if (c.next == Next::Newer) add(user_, newer);
        if (c.next == Next::Refused) fs::remove(package / "_signature.txt");
        if (c.next == Next::Removed) fs::remove_all(package);

        const bounded::Outcome o = bounded::run(
            [&] {
                const SyncReport report = sync();
                const bool named = report.left_alone.empty() || report.left_alone == std::vector{top / "b.tsl2"};
                return "installed " + std::to_string(report.installed.size()) + " retired " +
                       std::to_string(report.retired.size()) + " left " + std::to_string(report.left_alone.size()) +
                       (named ? "" : " (another path named)") +
                       (report.left_alone.empty() ? "" : contains_text(sync_message(report), "not a file"));
            },
            std::chrono::seconds(10), 256);
        ASSERT_EQ(o.end, bounded::End::Exited) << bounded::describe(o);
        EXPECT_EQ(o.out, c.report);
        EXPECT_TRUE(fs::is_fifo(fs::symlink_status(top / "b.tsl2")));
        for (const char* name : {"a", "c"}) {
            const fs::path file = top / (std::string(name) + ".tsl2");
            if (*c.others == '\0') {
                EXPECT_FALSE(fs::exists(file)) << name;
            } else {
                EXPECT_EQ(read_file(file), name + std::string(c.others)) << name;
            }
        }
        EXPECT_TRUE(sync().installed.empty()) << "the next start has nothing left to do";
    }
}

// A run killed while it copies leaves a state the next start completes:
// every preset of the package in place, the user's one edit kept once as
// "(yours)", and no other file taken for the user's.
TEST_F(PackageSync, RunKilledMidwayIsCompletedByTheNextStart) {
    constexpr int FILES = 250;
    const auto draft = [](const std::string& version, const std::string& mark) {
        PackageDraft d{"p.big", "Big", version, "presets", {"*"}, {}};
        for (int i = 0; i < FILES; ++i) d.content.emplace_back("f/" + std::to_string(i) + ".tsl2", mark + std::to_string(i));
        return d;
    };
    const fs::path top = presets_ / (PREFIX + "Big");
    const fs::path edited = top / "f" / "7.tsl2";
    const struct {
        const char* name;
        bool is_update;
    } cases[] = {{"first install", false}, {"update", true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        for (const fs::path& p : {user_, presets_}) {
            fs::remove_all(p);
            fs::create_directories(p);
        }
        if (c.is_update) {
            add(user_, draft("1.0.0", "old "));
            ASSERT_EQ(sync().installed, Ids{"p.big"});
            write_file(edited, "mine");
        }
        const std::string mark = c.is_update ? "new " : "old ";
        add(user_, draft(c.is_update ? "2.0.0" : "1.0.0", mark));
        const auto copied = [&] {
            int n = 0;
            for (int i = 0; i < FILES; ++i) n += read_file(top / "f" / (std::to_string(i) + ".tsl2")) == mark + std::to_string(i);
            return n;
        };

        std::fflush(nullptr);
        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            sync();
            ::_exit(0);
        }
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60 * bounded::TIME_SCALE);
        while (copied() < 10 && std::chrono::steady_clock::now() < until) std::this_thread::yield();
        ::kill(child, SIGKILL);
        int status = 0;
        ::waitpid(child, &status, 0);
        ASSERT_TRUE(WIFSIGNALED(status)) << "the run ended before it could be stopped midway";
        ASSERT_LT(copied(), FILES) << "the run was stopped after its copy";

        const SyncReport report = sync();
        EXPECT_TRUE(report.failed.empty());
        EXPECT_EQ(copied(), FILES);
        std::vector<fs::path> yours;
        for (const auto& entry : fs::recursive_directory_iterator(presets_)) {
            if (entry.path().filename().string().find("(yours") != std::string::npos) yours.push_back(entry.path());
        }
        if (c.is_update) {
            ASSERT_EQ(yours.size(), 1u);
            EXPECT_EQ(read_file(yours[0]), "mine");
        } else {
            EXPECT_TRUE(yours.empty());
        }
        const auto receipts = parse_receipts(user_receipts());
        ASSERT_TRUE(receipts && receipts->contains("p.big"));
        EXPECT_EQ(receipts->at("p.big").files.size(), static_cast<std::size_t>(FILES));
        EXPECT_TRUE(sync().installed.empty()) << "complete: the next start has nothing to do";
    }
}

// Whatever happened to the install records, a file in the package's folder
// that differs from the package's own is the user's: it is kept as
// "(yours)" before the package's file goes in, once.
TEST_F(PackageSync, UserEditSurvivesLostInstallRecords) {
    const PackageDraft factory{"p.factory", "Factory", "1.0.0", "presets", {"*"}, {{"Bass/Deep.tsl2", "deep"}, {"Pad/Wide.tsl2", "wide"}}};
    const fs::path top = presets_ / (PREFIX + "Factory");
    const struct {
        const char* name;
        void (*lose)(const fs::path& packages);
    } cases[] = {
        {"receipts deleted", [](const fs::path& p) { fs::remove(p / SYSTEM_RECEIPTS_FILE); }},
        {"receipts damaged", [](const fs::path& p) { write_file(p / SYSTEM_RECEIPTS_FILE, "{\"packs\": {\"p.f"); }},
        {"Presets restored onto a fresh Packages folder",
         [](const fs::path& p) {
             fs::remove_all(p);
             fs::create_directories(p);
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        for (const fs::path& p : {user_, machine_, presets_}) {
            fs::remove_all(p);
            fs::create_directories(p);
        }
        add(machine_, factory);
        ASSERT_EQ(sync().installed, Ids{"p.factory"});
        write_file(top / "Bass" / "Deep.tsl2", "deep, my way");
        c.lose(user_);

        const SyncReport report = sync();
        EXPECT_EQ(report.installed, Ids{"p.factory"});
        EXPECT_EQ(read_file(top / "Bass" / "Deep.tsl2"), "deep");
        EXPECT_EQ(read_file(top / "Bass" / "Deep (yours).tsl2"), "deep, my way");
        EXPECT_EQ(read_file(top / "Pad" / "Wide.tsl2"), "wide");
        EXPECT_EQ(report.kept_copies, std::vector{top / "Bass" / "Deep (yours).tsl2"});
        EXPECT_EQ(contains_text(sync_message(report), "(yours)"), "");
        const SyncReport again = sync();
        EXPECT_TRUE(again.installed.empty());
        EXPECT_TRUE(again.kept_copies.empty());
    }
}

// The build gives a package the version of its content: new content under
// the same base version is a new version, installed over the old one with
// the user's edit kept; the same content keeps its version.
TEST_F(PackageSync, NewContentUnderTheSameBaseVersionReachesTheUser) {
    const auto stamped = [&](std::vector<std::pair<std::string, std::string>> content) {
        PackageDraft d{"p.factory", "Factory", "1.0.0", "presets", {"*"}, std::move(content)};
        const fs::path package = write_package(machine_ / "p.factory.ovp", d);
        d.version = content_version(d.version, package).value_or("none");
        add(machine_, d, "p.factory.ovp");
        return d.version;
    };
    const std::string first = stamped({{"Deep.tsl2", "deep 1"}, {"Wide.tsl2", "wide 1"}});
    ASSERT_EQ(sync().installed, Ids{"p.factory"});
    const fs::path top = presets_ / (PREFIX + "Factory");
    write_file(top / "Deep.tsl2", "deep 1, my way");

    const std::string second = stamped({{"Deep.tsl2", "deep 2"}, {"Wide.tsl2", "wide 1"}});
    EXPECT_NE(second, first);
    EXPECT_TRUE(first.starts_with("1.0.0+") && second.starts_with("1.0.0+")) << first << " " << second;
    EXPECT_EQ(stamped({{"Deep.tsl2", "deep 2"}, {"Wide.tsl2", "wide 1"}}), second) << "same content, same version";
    EXPECT_EQ(content_version(second, machine_ / "p.factory.ovp"), second) << "a stamped version stamps alike";

    const SyncReport report = sync();
    EXPECT_EQ(report.installed, Ids{"p.factory"});
    EXPECT_EQ(read_file(top / "Deep.tsl2"), "deep 2");
    EXPECT_EQ(read_file(top / "Deep (yours).tsl2"), "deep 1, my way");
    EXPECT_EQ(read_file(top / "Wide.tsl2"), "wide 1");
}

// One byte of the installed-from factory package changed after a good
// install: the package is refused, nothing it installed goes, and the
// window says so in plain words, not that presets are missing.
TEST_F(PackageSync, FlippedByteAfterAGoodInstallRemovesNothing) {
    PackageDraft draft{"orvenmark.presets.factory", "Factory", "1.0.0", "presets", {"tesselune-v2"}, {}};
    for (int i = 0; i < 12; ++i) draft.content.emplace_back("Bass/" + std::to_string(i) + ".tsl2", "preset " + std::to_string(i));
    const fs::path package = write_package(machine_ / "orvenmark.presets.factory.ovp", draft);
    const auto digest = python_digest(package, keys_dir_);
    ASSERT_TRUE(digest);
    std::vector<Digest> pinned(1);
    std::copy(digest->begin(), digest->end(), pinned[0].begin());
    const auto run = [&] { return sync_dual_roots_at(user_, machine_, presets_, "2.2.4b", keys_, pinned); };
    ASSERT_EQ(run().installed, Ids{"orvenmark.presets.factory"});
    const std::string receipts = system_receipts();

    const fs::path flipped = package / "content" / "Bass" / "3.tsl2";
    std::string bytes = read_file(flipped);
    bytes[2] ^= 1;
    write_file(flipped, bytes);
    const SyncReport report = run();
    EXPECT_EQ(report.unsigned_packages, Ids{"orvenmark.presets.factory"});
    EXPECT_TRUE(report.retired.empty());
    EXPECT_TRUE(report.kept_copies.empty());
    EXPECT_EQ(system_receipts(), receipts);
    for (int i = 0; i < 12; ++i) {
        EXPECT_EQ(read_file(presets_ / (PREFIX + "Factory") / "Bass" / (std::to_string(i) + ".tsl2")),
                  "preset " + std::to_string(i));
    }
    const auto message = sync_message(report);
    EXPECT_EQ(contains_text(message, "The factory presets were refused"), "");
    EXPECT_EQ(contains_text(message, "those installed before are kept as they were"), "");
    EXPECT_EQ(contains_text(message, "reinstalling Tesselune repairs them"), "");
    EXPECT_EQ(sync_line(report), "OVP sync: installati [] \u00B7 ritirati [] \u00B7 manomessi [] \u00B7 non firmati "
                                 "[\"orvenmark.presets.factory\"]");

    bytes[2] ^= 1;
    write_file(flipped, bytes);
    EXPECT_EQ(sync_line(run()), std::nullopt) << "the good package back: current again";
}

// The Presets folder read-only or a file, or a disk that fills during the
// copy: the install stops, nothing half-made stays, what was installed
// before keeps its place, and the window says what to do.
TEST_F(PackageSync, InstallThatCannotWriteChangesNothingAndSaysWhy) {
    PackageDraft small{"p.pads", "Pads", "1.0.0", "presets", {"*"}, {{"a.tsl2", "a1"}, {"b.tsl2", "b1"}}};
    PackageDraft large = small;
    large.version = "2.0.0";
    large.content.clear();
    for (int i = 0; i < 40; ++i) large.content.emplace_back("f" + std::to_string(i) + ".tsl2", std::string(16384, 'x'));
    large.content.emplace_back("a.tsl2", "a2");
    const fs::path top = presets_ / (PREFIX + "Pads");
    enum class Way { ReadOnly, FullDisk };
    const struct {
        const char* name;
        Way way;
        bool has_install_before;
        const char* says;
    } cases[] = {
        {"read-only Presets folder, first install", Way::ReadOnly, false, "is read-only; the presets you had are unchanged"},
        {"full disk, first install", Way::FullDisk, false, "the disk that holds"},
        {"full disk, update", Way::FullDisk, true, "the disk that holds"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        for (const fs::path& p : {user_, presets_}) {
            fs::remove_all(p);
            fs::create_directories(p);
        }
        std::unique_ptr<Mounted> mounted;
        if (c.way == Way::FullDisk) {
            mounted = Mounted::small_disk(presets_, "96k");
            if (!mounted) GTEST_SKIP() << "a small disk needs root to mount";
        }
        if (c.has_install_before) {
            add(user_, small);
            ASSERT_EQ(sync().installed, Ids{"p.pads"});
        }
        add(user_, large);
        if (c.way == Way::ReadOnly) {
            mounted = Mounted::read_only(presets_);
            if (!mounted) fs::permissions(presets_, fs::perms::owner_write, fs::perm_options::remove);
        }

        const SyncReport report = sync();
        EXPECT_TRUE(report.installed.empty());
        ASSERT_EQ(report.failed.size(), 1u);
        EXPECT_EQ(contains_text(sync_message(report), c.says), "");
        EXPECT_EQ(contains_text(sync_message(report), "the presets you had are unchanged"), "");
        EXPECT_FALSE(fs::exists(top / "f39.tsl2")) << "nothing half-installed stays";
        if (c.has_install_before) {
            EXPECT_EQ(read_file(top / "b.tsl2"), "b1");
            EXPECT_TRUE(fs::exists(top / "a.tsl2"));
            EXPECT_EQ(parse_receipts(user_receipts())->at("p.pads").version, "1.0.0");
        } else {
            EXPECT_FALSE(fs::exists(top));
        }
        mounted.reset();
        fs::permissions(presets_, fs::perms::owner_all, fs::perm_options::add);
    }
}

// A file where the Presets folder belongs: nothing can be installed, and
// that is said rather than passed over.
TEST_F(PackageSync, PresetsFolderThatIsAFileIsToldNotPassedOver) {
    const paths::ScopedTestRoots roots({base_ / "data", base_ / "system"});
    const fs::path presets = base_ / "data" / "Orvenmark" / "Tesselune V2" / "Presets";
    write_file(presets, "not a folder");
    const SyncReport report = sync_all();
    ASSERT_TRUE(report.skipped.has_value());
    EXPECT_EQ(report.skipped->error, ENOTDIR);
    EXPECT_EQ(contains_text(sync_message(report), presets.string() + " is a file where the Presets folder belongs"), "");
    EXPECT_EQ(read_file(presets), "not a folder");
}

TEST(PackageDigest, MatchesAnIndependentComputation) {
    const fs::path dir = test_support::scratch_path("tsl2_sync_digest");
    fs::remove_all(dir);
    const PackageDraft draft{"p.d", "D", "1.0.0", "presets", {"*"},
                           {{"a.wav", "1"}, {"a/b.wav", "22"}, {"Thumbs.DB", "junk"}, {"sub/.DS_Store", "junk"}}};
    write_package(dir, draft);
    write_file(dir / "_signature.txt", "not covered");
    write_file(dir / "content" / "_signature.txt", "covered");
    const std::string script =
        "import hashlib,os,sys\n"
        "root=sys.argv[1]\n"
        "junk=lambda n: n.lower() in ('desktop.ini','thumbs.db') or n=='.DS_Store'\n"
        "items=[]\n"
        "for d,dirs,files in os.walk(root):\n"
        "  dirs[:]=[x for x in dirs if not junk(x)]\n"
        "  for f in files:\n"
        "    if junk(f): continue\n"
        "    rel=os.path.relpath(os.path.join(d,f),root).replace(os.sep,'/')\n"
        "    if rel=='_signature.txt': continue\n"
        "    items.append((rel.encode(),os.path.join(d,f)))\n"
        "h=hashlib.sha256()\n"
        "for rel,full in sorted(items):\n"
        "  h.update(rel+b'\\0'+hashlib.sha256(open(full,'rb').read()).digest()+b'\\0')\n"
        "open(sys.argv[2],'w').write(h.hexdigest())\n";
    write_file(dir.string() + ".py", script);
    const RunResult python =
        run({python_binary(), dir.string() + ".py", dir.string(), dir.string() + ".hex"}, dir.string() + ".out");
    ASSERT_EQ(python.exit_code, 0);
    const auto digest = package_digest(dir);
    ASSERT_TRUE(digest.has_value());
    EXPECT_EQ(to_hex(std::string(digest->begin(), digest->end())), read_file(dir.string() + ".hex"));
    fs::remove_all(dir);
    fs::remove(dir.string() + ".py");
    fs::remove(dir.string() + ".hex");
    fs::remove(dir.string() + ".out");
}

TEST(SafeTitle, KeepsLettersDigitsAndFewMarks) {
    struct Case {
        const char* name;
        std::string title;
        std::string expected;
    };
    const Case cases[] = {
        {"slash and colon", "Dark/Light: Pads", "Dark Light Pads"},
        {"empty", "", "package"},
        {"only punctuation", "?!/..", "package"},
        {"kept marks", "a-b_c\u00B7d", "a-b_c\u00B7d"},
        {"blank runs and ends", "  a \t  b  ", "a b"},
        {"accented and other scripts", "\u00C9t\u00E9 \u65E5\u672C", "\u00C9t\u00E9 \u65E5\u672C"},
        {"letter and other numbers", "Op \u216B \u00BD", "Op \u216B \u00BD"},
        {"symbols", "Pads \u2605 & \u20AC 2", "Pads 2"},
        {"dots cannot climb", "..", "package"},
        {"no length limit", std::string(1000, 'x'), std::string(1000, 'x')},
    };
    for (const Case& c : cases) EXPECT_EQ(safe_title(c.title), c.expected) << c.name;
}

TEST(ReceiptsFile, ReadingIsLenientAboutTheWholeFile) {
    struct Case {
        const char* name;
        std::string text;
        bool reads;
    };
    const std::string ok_receipt = "{\"version\":\"1\",\"files\":[\"/p/a\"],\"dirs\":[\"/p\"]}";
    const Case cases[] = {
        {"valid", "{\"packs\":{\"a\":" + ok_receipt + "}}", true},
        {"unknown keys", "{\"x\":1,\"packs\":{\"a\":{\"version\":\"1\",\"files\":[],\"extra\":null}}}", true},
        {"not JSON", "{\"packs\":", false},
        {"trailing text", "{\"packs\":{}} x", false},
        {"no packs", "{}", false},
        {"packs twice", "{\"packs\":{},\"packs\":{}}", false},
        {"version twice", "{\"packs\":{\"a\":{\"version\":\"1\",\"version\":\"2\",\"files\":[]}}}", false},
        {"files missing", "{\"packs\":{\"a\":{\"version\":\"1\"}}}", false},
        {"version missing", "{\"packs\":{\"a\":{\"files\":[]}}}", false},
        {"number as path", "{\"packs\":{\"a\":{\"version\":\"1\",\"files\":[1]}}}", false},
        {"packs a list", "{\"packs\":[]}", false},
    };
    for (const Case& c : cases) EXPECT_EQ(parse_receipts(c.text).has_value(), c.reads) << c.name;

    const auto lacking_dirs = parse_receipts("{\"packs\":{\"a\":{\"version\":\"1\",\"files\":[\"/p/a\"]}}}");
    ASSERT_TRUE(lacking_dirs.has_value());
    EXPECT_TRUE(lacking_dirs->at("a").dirs.empty());
    const auto twice = parse_receipts("{\"packs\":{\"a\":{\"version\":\"1\",\"files\":[]},"
                                      "\"a\":{\"version\":\"2\",\"files\":[]}}}");
    ASSERT_TRUE(twice.has_value());
    EXPECT_EQ(twice->at("a").version, "2");
}

TEST(ReceiptsFile, PathThatIsNotUtf8IsNeverWritten) {
    const fs::path file = test_support::scratch_path("tsl2_receipts.json");
    write_file(file, "previous");
    save_receipts(file, Receipts{{"a", Receipt{"1", {fs::path("/p/\xff")}, {}}}});
    EXPECT_EQ(read_file(file), "previous");
    save_receipts(file, Receipts{});
    EXPECT_EQ(read_file(file), "{\n  \"packs\": {}\n}");
    fs::remove(file);
}

}  // namespace
}  // namespace ovp
