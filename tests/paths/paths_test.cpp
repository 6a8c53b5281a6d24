// The folder layout under a temporary home: names, creation on demand, no
// user folders without HOME, the legacy wavetable move, whole-file replacement
// and the file manager launch.
#include "paths/paths.h"
#include "support/scratch.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <fstream>
#include <functional>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace paths {
namespace {

namespace fs = std::filesystem;

// Creates the parent folders and truncates an existing file. The unnamed stream closes at the end
// of its statement, so the text is on disk before the function returns.
void write_text(const Path& p, const std::string& text) {
    fs::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary) << text;
}

// A file that cannot be opened reads as an empty string, so a comparison with non-empty text fails
// instead of throwing.
std::string read_text(const Path& p) {
    std::ifstream in(p, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

// Copies the value, since the pointer from getenv may stop being valid after a later setenv. An
// unset variable gives nullopt, an empty one gives an empty string.
std::optional<std::string> getenv_copy(const char* name) {
    const char* v = std::getenv(name);
    return v ? std::optional<std::string>(v) : std::nullopt;
}

// Keeps unset and empty apart: nullopt removes the variable, while an empty string sets it to
// nothing.
void restore_env(const char* name, const std::optional<std::string>& value) {
    if (value) ::setenv(name, value->c_str(), 1);
    else ::unsetenv(name);
}

// A fresh home folder per test, with HOME pointing at it and XDG_DATA_HOME unset.
class FolderLayout : public ::testing::Test {
protected:
    void SetUp() override {
        set_test_roots(std::nullopt);
        // mkdtemp overwrites the six X characters in place, so the string must be writable and is
        // read back as the folder's real name.
        std::string templ = (test_support::run_temp_root() / "tsl2_paths_XXXXXX").string();
        ASSERT_NE(::mkdtemp(templ.data()), nullptr);
        home_ = templ;
        ::setenv("HOME", home_.c_str(), 1);
        ::unsetenv("XDG_DATA_HOME");
    }
    // The environment is put back before the folder goes. The error_code overload keeps a failed
    // removal from throwing.
    void TearDown() override {
        restore_env("HOME", saved_home_);
        restore_env("XDG_DATA_HOME", saved_xdg_);
        std::error_code ec;
        fs::remove_all(home_, ec);
    }

    // The expected paths are spelled out by hand from home_, so they do not depend on the
    // functions under test.
    Path maker() const { return home_ / ".local" / "share" / "Orvenmark"; }
    Path product_folder() const { return maker() / "Tesselune V2"; }
    Path legacy() const { return product_folder() / "Wavetables"; }
    Path shared() const { return maker() / "Wavetables"; }

    Path home_;
    // These initialisers run when the fixture is constructed, before SetUp changes the variables,
    // so they hold the caller's values.
    std::optional<std::string> saved_home_ = getenv_copy("HOME");
    std::optional<std::string> saved_xdg_ = getenv_copy("XDG_DATA_HOME");
};

struct FolderCase {
    const char* name;
    std::function<std::optional<Path>()> get;
    Path below_maker;
};

// The order matters to the test that expects each folder to be absent at first: takes_dir also
// creates Snapshots, so "snapshots" has to come before "takes".
std::vector<FolderCase> folder_cases() {
    return {
        {"packages", packages_dir, "Packages"},
        {"scales", scales_dir, "Scales"},
        {"wavetables", wavetables_dir, "Wavetables"},
        {"presets", [] { return product("Presets"); }, Path("Tesselune V2") / "Presets"},
        {"snapshots", [] { return product("Snapshots"); }, Path("Tesselune V2") / "Snapshots"},
        {"takes", takes_dir, Path("Tesselune V2") / "Snapshots" / "Takes"},
    };
}

TEST_F(FolderLayout, EachFolderIsNamedAndCreatedOnDemand) {
    for (const FolderCase& c : folder_cases()) {
        const Path expected = maker() / c.below_maker;
        EXPECT_FALSE(fs::exists(expected)) << c.name;
        // The call both names the folder and creates it. The same call is repeated below after the
        // folder has been deleted, so a remembered "already made" would be caught.
        const std::optional<Path> got = c.get();
        ASSERT_TRUE(got) << c.name;
        EXPECT_EQ(*got, expected) << c.name;
        EXPECT_TRUE(fs::is_directory(expected)) << c.name;
        // A folder deleted meanwhile is simply made again.
        fs::remove_all(expected);
        EXPECT_EQ(c.get(), expected) << c.name;
        EXPECT_TRUE(fs::is_directory(expected)) << c.name;
    }
}

TEST_F(FolderLayout, TakesCreatesTheWholeChainUnderAnEmptyHome) {
    EXPECT_EQ(company_root(), maker());
    EXPECT_FALSE(fs::exists(home_ / ".local")) << "company_root must not create anything";

    ASSERT_TRUE(takes_dir());
    Path p = home_;
    // Walks down from the home folder one name at a time, so a failure shows which link of the
    // chain is missing.
    for (const char* name : {".local", "share", "Orvenmark", "Tesselune V2", "Snapshots", "Takes"}) {
        p /= name;
        EXPECT_TRUE(fs::is_directory(p)) << p;
    }
    // Nothing beside the chain: the other folders wait for their own callers.
    EXPECT_FALSE(fs::exists(maker() / "Packages"));
    EXPECT_FALSE(fs::exists(product_folder() / "Presets"));
}

TEST_F(FolderLayout, CreatedFoldersHonourTheUmask) {
    // The umask belongs to the whole process, so it is put back right after the call, before an
    // assertion can leave the test.
    const mode_t old_mask = ::umask(027);
    const std::optional<Path> presets = product("Presets");
    ::umask(old_mask);
    ASSERT_TRUE(presets);
    for (const Path& p : {maker(), product_folder(), *presets}) {
        // 0777 with the bits of 027 cleared is 0750: everything for the owner, read and enter for
        // the group, nothing for others.
        EXPECT_EQ(fs::status(p).permissions(), fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec)
            << p;
    }
}

TEST_F(FolderLayout, AbsoluteXdgDataHomeReplacesLocalShare) {
    struct Case {
        const char* name;
        std::optional<std::string> xdg;
        Path expected_below_home;
    };
    const Case cases[] = {
        {"absolute", (home_ / "data").string(), Path("data") / "Orvenmark"},
        {"relative is ignored", std::string("data"), Path(".local") / "share" / "Orvenmark"},
        {"empty is ignored", std::string(""), Path(".local") / "share" / "Orvenmark"},
        {"unset", std::nullopt, Path(".local") / "share" / "Orvenmark"},
    };
    for (const Case& c : cases) {
        // Serves as a plain setter here: nullopt unsets the variable, so the "unset" case differs
        // from the "empty" one.
        restore_env("XDG_DATA_HOME", c.xdg);
        EXPECT_EQ(company_root(), home_ / c.expected_below_home) << c.name;
        EXPECT_EQ(packages_dir(), home_ / c.expected_below_home / "Packages") << c.name;
    }
}

// XDG_DATA_HOME is set to an absolute path and still gives no user folder, so a missing HOME takes
// precedence over it. The machine root does not depend on HOME.
TEST_F(FolderLayout, UnsetHomeGivesNoUserFolders) {
    ::unsetenv("HOME");
    ::setenv("XDG_DATA_HOME", (home_ / "data").c_str(), 1);
    EXPECT_EQ(company_root(), std::nullopt);
    for (const FolderCase& c : folder_cases()) EXPECT_EQ(c.get(), std::nullopt) << c.name;
    EXPECT_EQ(machine_company_root(), Path("/usr/share/Orvenmark"));
    EXPECT_TRUE(fs::is_empty(home_)) << "nothing may be created without a home folder";
}

// An empty HOME is not treated like an unset one. Only company_root is called, because a call that
// creates folders would make them relative to the working directory.
TEST_F(FolderLayout, EmptyHomeGivesARelativeMakerFolder) {
    ::setenv("HOME", "", 1);
    const std::optional<Path> root = company_root();
    ASSERT_TRUE(root);
    EXPECT_TRUE(root->is_relative());
    EXPECT_EQ(*root, Path(".local") / "share" / "Orvenmark");
}

TEST_F(FolderLayout, FolderThatCannotBeCreatedGivesNothing) {
    // A regular file occupies the folder's name, so the folder cannot be made. The read below
    // checks that the file was neither removed nor overwritten.
    write_text(maker() / "Packages", "a file where the folder belongs");
    EXPECT_EQ(packages_dir(), std::nullopt);
    EXPECT_EQ(read_text(maker() / "Packages"), "a file where the folder belongs");

    // An absent path passes through as absent, so a root lookup can be handed straight to ensure.
    EXPECT_EQ(ensure(std::nullopt), std::nullopt);
    EXPECT_EQ(ensure(home_), home_) << "an existing folder counts as success";
}

TEST_F(FolderLayout, ProductRefusesMoreThanOneFolderName) {
    // "Presets/../.." begins with a valid name but climbs out again, and "/etc" is absolute, so
    // joining it to a path with operator/ would replace the whole left side.
    for (const char* sub : {"", ".", "..", "Presets/../..", "/etc"}) {
        EXPECT_EQ(product(sub), std::nullopt) << '"' << sub << '"';
    }
    // The refusal comes before any folder is created, not even the parents.
    EXPECT_FALSE(fs::exists(home_ / ".local"));
}

// The move is a side effect of wavetables_dir. Of the four legacy files, free.wav and the two in
// pack move, while taken.wav stays because the shared folder already has that name.
TEST_F(FolderLayout, LegacyMigrationMovesWhatIsFreeAndKeepsWhatIsTaken) {
    write_text(legacy() / "free.wav", "legacy free");
    write_text(legacy() / "taken.wav", "legacy taken");
    write_text(legacy() / "pack" / "a.wav", "a");
    write_text(legacy() / "pack" / "b.wav", "b");
    write_text(shared() / "taken.wav", "shared");

    EXPECT_EQ(wavetables_dir(), shared());

    EXPECT_EQ(read_text(shared() / "free.wav"), "legacy free");
    EXPECT_FALSE(fs::exists(legacy() / "free.wav"));
    EXPECT_EQ(read_text(shared() / "taken.wav"), "shared");
    EXPECT_EQ(read_text(legacy() / "taken.wav"), "legacy taken");
    EXPECT_EQ(read_text(shared() / "pack" / "a.wav"), "a");
    EXPECT_EQ(read_text(shared() / "pack" / "b.wav"), "b");
    EXPECT_FALSE(fs::exists(legacy() / "pack")) << "an emptied subfolder is removed";
    EXPECT_TRUE(fs::is_directory(legacy())) << "a file left behind keeps the legacy folder";

    // The next call works on what remains.
    fs::remove(shared() / "taken.wav");
    EXPECT_EQ(wavetables_dir(), shared());
    EXPECT_EQ(read_text(shared() / "taken.wav"), "legacy taken");
    EXPECT_FALSE(fs::exists(legacy()));
}

TEST_F(FolderLayout, LegacyMigrationMergesIntoAnExistingSubfolder) {
    write_text(legacy() / "pack" / "a.wav", "legacy a");
    write_text(legacy() / "pack" / "b.wav", "legacy b");
    write_text(shared() / "pack" / "a.wav", "shared a");

    EXPECT_EQ(wavetables_dir(), shared());
    EXPECT_EQ(read_text(shared() / "pack" / "a.wav"), "shared a");
    EXPECT_EQ(read_text(shared() / "pack" / "b.wav"), "legacy b");
    EXPECT_EQ(read_text(legacy() / "pack" / "a.wav"), "legacy a");
    EXPECT_FALSE(fs::exists(legacy() / "pack" / "b.wav"));
}

TEST_F(FolderLayout, LegacyMigrationLeavesEverythingWhenSharedFolderCannotBeMade) {
    write_text(legacy() / "free.wav", "legacy free");
    // shared() is itself a file here, so the destination cannot be made and the legacy file must
    // stay where it was.
    write_text(shared(), "a file where the shared folder belongs");

    EXPECT_EQ(wavetables_dir(), std::nullopt);
    EXPECT_EQ(read_text(legacy() / "free.wav"), "legacy free");
    EXPECT_EQ(read_text(shared()), "a file where the shared folder belongs");
}

TEST_F(FolderLayout, LegacyMigrationMovesLinksWithoutFollowingThem) {
    const Path outside = home_ / "outside";
    write_text(outside / "x.wav", "outside");
    fs::create_directories(legacy());
    fs::create_directory_symlink(outside, legacy() / "linked");
    // This link points back at the folder that holds it, so a move that followed links would go
    // round in it.
    fs::create_directory_symlink(legacy(), legacy() / "loop");

    EXPECT_EQ(wavetables_dir(), shared());
    EXPECT_TRUE(fs::is_symlink(shared() / "linked"));
    // is_symlink looks at the link itself. The target of "loop" has gone with the legacy folder,
    // so exists(), which follows links, would say false.
    EXPECT_TRUE(fs::is_symlink(shared() / "loop"));
    EXPECT_EQ(read_text(outside / "x.wav"), "outside") << "the link's target is not emptied";
    EXPECT_FALSE(fs::exists(legacy()));
}

TEST_F(FolderLayout, LegacyFolderThatIsALinkIsNotMigrated) {
    const Path outside = home_ / "outside";
    write_text(outside / "x.wav", "outside");
    fs::create_directories(product_folder());
    // Here the legacy folder itself is the link. Its content belongs to another place, so nothing
    // is taken from it, though the shared folder is still returned.
    fs::create_directory_symlink(outside, legacy());

    EXPECT_EQ(wavetables_dir(), shared());
    EXPECT_EQ(read_text(outside / "x.wav"), "outside");
    EXPECT_FALSE(fs::exists(shared() / "x.wav"));
}

TEST_F(FolderLayout, MoveTreeReportsAnUnlistableSource) {
    fs::create_directories(home_ / "to");
    // A source that cannot be listed is a failure, not an empty tree, and the destination stays
    // empty.
    EXPECT_FALSE(move_tree(home_ / "missing", home_ / "to"));
    EXPECT_TRUE(fs::is_empty(home_ / "to"));
}

TEST_F(FolderLayout, TestRootsReplaceBothRoots) {
    {
        // The first root is the user's and the second the machine's. Both hold until the end of
        // the block.
        ScopedTestRoots roots({home_ / "user", home_ / "machine"});
        EXPECT_EQ(company_root(), home_ / "user" / "Orvenmark");
        EXPECT_EQ(machine_company_root(), home_ / "machine" / "Orvenmark");
        EXPECT_EQ(packages_dir(), home_ / "user" / "Orvenmark" / "Packages");
    }
    {
        ScopedTestRoots roots({std::nullopt, home_ / "machine"});
        EXPECT_EQ(company_root(), std::nullopt) << "no user root stands for an unset HOME";
        EXPECT_EQ(takes_dir(), std::nullopt);
        EXPECT_EQ(machine_company_root(), home_ / "machine" / "Orvenmark");
    }
    // With both scopes ended, the layout follows HOME again, so one override does not leak into
    // the next.
    EXPECT_EQ(company_root(), maker());
    EXPECT_EQ(machine_company_root(), Path("/usr/share/Orvenmark"));
}

// Hidden names are listed too, so a leftover dot file is seen. The sort is needed because
// directory iteration has no fixed order.
std::vector<std::string> names_in(const Path& dir) {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(dir)) names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

TEST_F(FolderLayout, ReplaceFileSwapsWholeContentAndLeavesNoTemporary) {
    const Path target = home_ / "f.json";
    ASSERT_TRUE(replace_file(target, "first"));
    // The second text is shorter on purpose: writing over "first" in place without truncating
    // would leave "2ndst".
    ASSERT_TRUE(replace_file(target, "2nd"));
    EXPECT_EQ(read_text(target), "2nd");
    EXPECT_EQ(names_in(home_), std::vector<std::string>{"f.json"});

    // The missing parent folder is an error; replace_file does not create it.
    EXPECT_FALSE(replace_file(home_ / "no such folder" / "f.json", "x"));
}

// Caps the size of files this process may write, so a write fails even for root.
class FileSizeCap {
public:
    // Going over the limit raises SIGXFSZ, which ends the process by default. Ignoring it first
    // lets the write fail with EFBIG instead.
    explicit FileSizeCap(rlim_t bytes) {
        ::getrlimit(RLIMIT_FSIZE, &old_);
        old_handler_ = ::signal(SIGXFSZ, SIG_IGN);
        // Starts from the old limits so that only the soft one drops. The hard limit stays, which
        // lets the destructor raise the soft one again without privileges.
        rlimit cap = old_;
        cap.rlim_cur = bytes;
        ::setrlimit(RLIMIT_FSIZE, &cap);
    }
    ~FileSizeCap() {
        ::setrlimit(RLIMIT_FSIZE, &old_);
        ::signal(SIGXFSZ, old_handler_);
    }

private:
    rlimit old_{};
    sighandler_t old_handler_{};
};

TEST_F(FolderLayout, FailedReplaceKeepsTheOldFile) {
    const Path target = home_ / "f.json";
    write_text(target, "old");
    {
        // The cap holds for every file this process writes, so the block ends before the results
        // are checked.
        FileSizeCap cap(4);
        EXPECT_FALSE(replace_file(target, "much longer than the cap"));
    }
    EXPECT_EQ(read_text(target), "old");
    EXPECT_EQ(names_in(home_), std::vector<std::string>{"f.json"}) << "the temporary file is cleaned up";

    // Root passes over permission bits, so this part would not fail for it. For others, a folder
    // without write permission refuses the temporary file.
    if (::geteuid() != 0) {
        fs::permissions(home_, fs::perms::owner_read | fs::perms::owner_exec);
        EXPECT_FALSE(replace_file(target, "new"));
        // Write permission has to return before TearDown, which deletes the folder's entries.
        fs::permissions(home_, fs::perms::owner_all);
        EXPECT_EQ(read_text(target), "old");
    }
}

TEST_F(FolderLayout, WriteThroughTempLeavesTheNewFileOrTheOldOneAndNoTemporary) {
    // What stands at the target's place before the write. NoFolder means that even the parent
    // folder is missing.
    enum class Before { Nothing, File, Folder, NoFolder };
    struct Case {
        const char* name;
        Before before;
        bool may_replace;
        rlim_t size_cap;              // 0: none
        std::string_view failed_step;  // empty: the write succeeds
        // The errno value expected with the failed step; 0 goes with a write that succeeds.
        int error;
    };
    // A folder in the way fails at the rename in both modes but with different errors: EISDIR when
    // replacing is allowed, EEXIST when any taken name is refused.
    const Case cases[] = {
        {"new name", Before::Nothing, true, 0, "", 0},
        {"new name without replacing", Before::Nothing, false, 0, "", 0},
        {"over a file", Before::File, true, 0, "", 0},
        {"name taken without replacing", Before::File, false, 0, "cannot rename", EEXIST},
        {"folder in the way", Before::Folder, true, 0, "cannot rename", EISDIR},
        {"folder in the way without replacing", Before::Folder, false, 0, "cannot rename", EEXIST},
        {"write cut short by the size cap", Before::File, true, 4, "cannot write", EFBIG},
        {"missing folder", Before::NoFolder, true, 0, "cannot create", ENOENT},
    };
    int n = 0;
    for (const Case& c : cases) {
        const Path dir = home_ / ("case" + std::to_string(n++));
        fs::create_directories(dir);
        // For NoFolder the parent "missing" is never made, so dir itself stays empty and the final
        // listing expects no names.
        const Path target = c.before == Before::NoFolder ? dir / "missing" / "f.json" : dir / "f.json";
        if (c.before == Before::File) write_text(target, "old");
        // Writing "inside" makes the target a folder that is not empty.
        if (c.before == Before::Folder) write_text(target / "inside", "kept");
        // The cap is optional so that only the case that asks for one gets it. It is reset right
        // after the write, before the checks.
        std::optional<FileSizeCap> cap;
        if (c.size_cap != 0) cap.emplace(c.size_cap);
        const auto written = write_through_temp(target, "the new content", c.may_replace);
        cap.reset();

        ASSERT_EQ(written.has_value(), c.failed_step.empty()) << c.name;
        if (written) {
            EXPECT_EQ(read_text(target), "the new content") << c.name;
        } else {
            EXPECT_EQ(written.error().step, c.failed_step) << c.name;
            EXPECT_EQ(written.error().error, c.error) << c.name;
            EXPECT_EQ(written.error().temp.parent_path(), target.parent_path()) << c.name;
            // The temporary file lies beside the target, as a rename needs one file system, and
            // its name is built from a dot, the target's name and ".tmp.".
            EXPECT_TRUE(written.error().temp.filename().string().starts_with(".f.json.tmp.")) << c.name;
            if (c.before == Before::File) {
                EXPECT_EQ(read_text(target), "old") << c.name;
            }
            if (c.before == Before::Folder) {
                EXPECT_EQ(read_text(target / "inside"), "kept") << c.name;
            }
        }
        const std::vector<std::string> expected_names =
            c.before == Before::NoFolder ? std::vector<std::string>{} : std::vector<std::string>{"f.json"};
        EXPECT_EQ(names_in(dir), expected_names) << c.name << ": only the target, no temporary file";
    }
}

// The temporary file beside the target must fit the 255-byte name limit too,
// whatever the target's own length up to that limit.
TEST_F(FolderLayout, NamesUpToTheFileSystemLimitAreWritten) {
    const std::string e_acute = "\u00e9";  // two bytes, so a cut could split it
    // The name's stem is the length less 5 for ".tsl2". For 200 that is 195 bytes: 97 two-byte
    // letters and one x. At 255, a dot and ".tmp." would already give 261 bytes, so the temporary
    // name has to be shortened.
    const std::size_t lengths[] = {200, 236, 243, 251, 255};
    for (const std::size_t length : lengths) {
        std::string name;
        while (name.size() + e_acute.size() <= length - 5) name += e_acute;
        while (name.size() < length - 5) name += "x";
        name += ".tsl2";
        ASSERT_EQ(name.size(), length);
        const Path dir = home_ / ("len" + std::to_string(length));
        fs::create_directories(dir);
        const Path target = dir / name;
        // The first pass creates the file without replacing, the second replaces it, so both ways
        // of renaming meet each length.
        for (const bool may_replace : {false, true}) {
            const auto written = write_through_temp(target, may_replace ? "second" : "first", may_replace);
            // The message is evaluated only on failure, so error() is not called on a result that
            // holds a value.
            EXPECT_TRUE(written) << length << " bytes: " << written.error().step << " "
                                 << std::strerror(written.error().error);
        }
        EXPECT_EQ(read_text(target), "second") << length << " bytes";
        EXPECT_EQ(names_in(dir), std::vector<std::string>{name}) << length << " bytes: no temporary file left";
    }
}

TEST_F(FolderLayout, ReplaceFileErrorNamesTheStepAndTheTemporaryFile) {
    // The text after ".tmp." is left open: only the start, up to that point, and the system's
    // message at the end are compared.
    const std::string error = replace_file(home_ / "no such folder" / "f.json", "x").error();
    const std::string start = "cannot create " + (home_ / "no such folder" / ".f.json.tmp.").string();
    EXPECT_TRUE(error.starts_with(start)) << error;
    EXPECT_TRUE(error.ends_with(": No such file or directory")) << error;
}

// Stands in for xdg-open: a script on PATH that waits, then records its argument.
class FileManagerLaunch : public FolderLayout {
protected:
    void SetUp() override {
        FolderLayout::SetUp();
        bin_ = home_ / "bin";
        // PATH will hold this folder alone, so a real xdg-open on the machine cannot be started by
        // a test.
        fs::create_directories(bin_);
        ::setenv("PATH", bin_.c_str(), 1);
    }
    // The stand-in writes into the folder after the case has what it waited for.
    void TearDown() override {
        // Waits while the home folder still exists, because an opener that is still running may
        // write into it.
        EXPECT_TRUE(wait_for_reveals(std::chrono::seconds(60))) << "an opener still runs";
        restore_env("PATH", saved_path_);
        FolderLayout::TearDown();
    }

    Path bin_;
    std::optional<std::string> saved_path_ = getenv_copy("PATH");
};

// Polls every 10 ms for up to 30 s. The last check after the deadline counts a condition that came
// true during the final sleep.
bool wait_for(const std::function<bool()>& ready) {
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (std::chrono::steady_clock::now() < give_up) {
        if (ready()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return ready();
}

TEST_F(FileManagerLaunch, RevealReturnsBeforeTheFileManagerRuns) {
    const Path marker = home_ / "opened";
    // PATH has no system folders, hence the full path to sleep. Only the first argument is
    // recorded, so a path split at its spaces would be cut off at "folder".
    write_text(bin_ / "xdg-open", "#!/bin/sh\n/bin/sleep 0.5\nprintf '%s' \"$1\" > '" + marker.string() + "'\n");
    fs::permissions(bin_ / "xdg-open", fs::perms::owner_all);
    const Path folder = home_ / "folder with space";

    const auto start = std::chrono::steady_clock::now();
    reveal(folder);
    // The script sleeps for 500 ms, so a reveal that waited for it could not return within 400.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(400));
    EXPECT_FALSE(fs::exists(marker));

    // The shell creates the file before printf fills it, so existence alone would let an empty
    // file through.
    ASSERT_TRUE(wait_for([&] { return fs::exists(marker) && !read_text(marker).empty(); }));
    EXPECT_EQ(read_text(marker), folder.string()) << "the path is one argument, not shell words";
}

// The bin folder stays empty and is the whole PATH, so no xdg-open is found.
TEST_F(FileManagerLaunch, FailedLaunchIsPrintedToStandardError) {
    const Path log = home_ / "stderr.txt";
    std::fflush(stderr);
    // Keeps a second descriptor for the real standard error, so that it can be put back after the
    // redirection.
    const int saved = ::dup(2);
    FILE* out = std::fopen(log.c_str(), "w");
    // Checked before descriptor 2 is redirected, so leaving here does not lose standard error.
    ASSERT_NE(out, nullptr);
    ::dup2(::fileno(out), 2);

    const Path folder = home_ / "x";
    reveal(folder);
    const std::string expected =
        "Apertura cartella fallita (" + folder.string() + "): No such file or directory\n";
    // The result is kept and checked only after standard error is back in place, so a failed check
    // does not leave it redirected.
    const bool printed = wait_for([&] { return read_text(log) == expected; });

    // Anything still buffered must go to the log before descriptor 2 changes back.
    std::fflush(stderr);
    ::dup2(saved, 2);
    ::close(saved);
    std::fclose(out);
    EXPECT_TRUE(printed) << read_text(log);
}

// The library that came with a program lies beside it in a build tree, or
// under the same prefix in an install; nothing else is taken for it.
TEST(BundledPackages, FoundBesideTheModuleOrUnderItsPrefix) {
    // The process id keeps test processes running at the same time out of each other's folder.
    const Path base = fs::temp_directory_path() / ("tsl2_bundled_" + std::to_string(::getpid()));
    fs::remove_all(base);
    const Path build_factory = base / "build" / "factory";
    const Path prefix_packages = base / "prefix" / "share" / "Orvenmark" / "Packages";
    fs::create_directories(build_factory);
    fs::create_directories(prefix_packages);
    fs::create_directories(base / "prefix" / "bin");
    fs::create_directories(base / "prefix" / "lib" / "clap");
    fs::create_directories(base / "home" / ".clap");
    // Something named "factory" does lie beside x.clap, but as a file, so the last case expects an
    // empty list.
    write_text(base / "other" / "factory", "a file, not a folder");
    struct Case {
        const char* name;
        Path module;
        std::vector<Path> found;
    };
    const Case cases[] = {
        {"build tree", base / "build" / "tesselune_v2_standalone", {build_factory}},
        {"installed program", base / "prefix" / "bin" / "tesselune_v2_standalone", {prefix_packages}},
        {"plug-in below a prefix", base / "prefix" / "lib" / "clap" / "libtesselune_v2.clap", {prefix_packages}},
        {"plug-in in a home folder", base / "home" / ".clap" / "libtesselune_v2.clap", {}},
        {"a file named like the folder", base / "other" / "x.clap", {}},
    };
    // The module files are never created, only the folders around them, so the search goes by the
    // path alone.
    for (const Case& c : cases) EXPECT_EQ(bundled_package_dirs_for(c.module), c.found) << c.name;
    fs::remove_all(base);
}

TEST(BundledPackages, TheRunningModuleIsThisProgram) {
    const std::optional<Path> module = module_file();
    ASSERT_TRUE(module);
    // /proc/self/exe is a link to the running program, and canonical resolves it to the real path
    // that module_file has to give.
    EXPECT_EQ(*module, fs::canonical("/proc/self/exe"));
}

}  // namespace
}  // namespace paths
