/*
 * Tests packages that are read where they lie: listing them by kind, turning "pack:id/path"
 * references into files, and finding the factory wavetable folder. make_pack writes a manifest and
 * content below a root and then signs the folder as asked. InPlaceRoots supplies a user and a
 * machine root plus the trusted test key in one InPlaceSetup, which tests pass on and may alter
 * between calls. Content has to be complete before signing, since later changes make a package
 * unusable. Calls without a setup use the process-wide folders, which ScopedTestRoots replaces.
 */
#include "ovp/in_place.h"

#include <map>

#include "ovp/package_fixture.h"
#include "paths/paths.h"

namespace {

using namespace ovp_test;

// Tells make_pack how to leave the package. With the fixture's setup, TrustedKey gives a usable
// one, and the other three give packages that must be passed over.
enum class Signing { TrustedKey, OtherKey, None, Broken };

// Filled by position in brace lists throughout the tests, so the order of the fields matters. A
// list that stops after content gets a package signed with the trusted key.
struct PackLayout {
    std::string folder;    // name of the ".ovp" folder
    std::string manifest;  // text of "manifest.json"
    std::map<std::string, std::string> content;  // path inside "content" -> bytes
    Signing signing = Signing::TrustedKey;
};

// Builds one package folder below root and returns its path. Signing comes after the manifest and
// content are written, because the signature has to match them. A failed signing is reported by
// EXPECT and does not stop the calling test.
fs::path make_pack(const fs::path& root, const PackLayout& layout) {
    const fs::path pkg = root / layout.folder;
    write_file(pkg / "manifest.json", layout.manifest);
    // A layout with no content files still needs this folder, as the loop below would not create
    // it.
    fs::create_directories(pkg / "content");
    for (const auto& [path, bytes] : layout.content) write_file(pkg / "content" / path, bytes);
    // Kept beside the root and not in it, so that a scan of the root does not meet it. For
    // tmp/user/Packages it is tmp/user/scratch.
    const fs::path scratch = root.parent_path() / "scratch";
    fs::create_directories(scratch);
    switch (layout.signing) {
        case Signing::TrustedKey: EXPECT_TRUE(sign_package(keys().trusted, pkg, scratch)) << layout.folder; break;
        case Signing::OtherKey: EXPECT_TRUE(sign_package(keys().other, pkg, scratch)) << layout.folder; break;
        case Signing::None: break;
        case Signing::Broken:
            EXPECT_TRUE(sign_package(keys().trusted, pkg, scratch)) << layout.folder;
            // The signature was made without this file, so the signed digest no longer matches the
            // folder. An ordinary name is needed here, because junk names are left out of the
            // digest.
            write_file(pkg / "content" / "added-after-signing", "x");
            break;
    }
    return pkg;
}

// A user root and a machine root in a temporary folder, trusting the test key.
class InPlaceRoots : public ::testing::Test {
protected:
    // A fatal failure here keeps the test body from running, so a machine without usable openssl
    // gives one clear message and not a series of signature failures.
    void SetUp() override {
        ASSERT_FALSE(keys().trusted.public_hex.empty()) << "openssl could not make the test keys";
        user = tmp.path() / "user" / "Packages";
        machine = tmp.path() / "machine" / "Packages";
        fs::create_directories(user);
        fs::create_directories(machine);
        // The order of the roots is their precedence, user before machine. Just the trusted test
        // key is listed, which makes packages signed with the other key unusable.
        setup = ovp::InPlaceSetup{{user, machine}, {keys().trusted.public_hex}};
    }

    TempDir tmp;
    fs::path user;
    fs::path machine;
    ovp::InPlaceSetup setup;
};

// Keeps the order of the list, so comparing titles checks the sorting as well as which packages
// were found.
std::vector<std::string> titles_of(const std::vector<ovp::InPlacePack>& packs) {
    std::vector<std::string> out;
    for (const auto& p : packs) out.push_back(p.title);
    return out;
}

// Both packages carry the id "x.scales", so one of them must hide the other, and the title tells
// which one was listed. A user package that fails a check must not hide the machine package.
TEST_F(InPlaceRoots, UserPackageShadowsMachinePackageOnlyWhenUsable) {
    struct Case {
        const char* name;
        std::string user_manifest;
        Signing user_signing;
        const char* listed;  // title of the package listed
    };
    // These three manifests go into packages signed with the trusted key, so a refusal has to come
    // from the manifest and not from the signature.
    const std::string other_product =
        R"({"ovp": 1, "id": "x.scales", "kind": "scales", "targets": ["other-synth"], "title": "User"})";
    // Relies on the running product being below 2.2.5. Once its version reaches that number, this
    // package becomes usable, "User" is listed and the case fails, so the bound has to stay ahead
    // of the product.
    const std::string later_version =
        R"({"ovp": 1, "id": "x.scales", "kind": "scales", "targets": ["tesselune-v2>=2.2.5"], "title": "User"})";
    const std::string format_two =
        R"({"ovp": 2, "id": "x.scales", "kind": "scales", "targets": ["*"], "title": "User"})";
    const std::vector<Case> cases{
        {"usable user package", manifest_json("x.scales", "scales", "User"), Signing::TrustedKey, "User"},
        {"tampered user package", manifest_json("x.scales", "scales", "User"), Signing::Broken, "Machine"},
        {"unsigned user package", manifest_json("x.scales", "scales", "User"), Signing::None, "Machine"},
        {"user package by another key", manifest_json("x.scales", "scales", "User"), Signing::OtherKey, "Machine"},
        {"user package for another product", other_product, Signing::TrustedKey, "Machine"},
        {"user package for a later version", later_version, Signing::TrustedKey, "Machine"},
        {"user package of format 2", format_two, Signing::TrustedKey, "Machine"},
    };
    for (const Case& c : cases) {
        // Clears the previous case. The root folders themselves go too, and make_pack creates them
        // again along with the package.
        fs::remove_all(user);
        fs::remove_all(machine);
        make_pack(user, {"u.ovp", c.user_manifest, {{"a.scl", "u"}}, c.user_signing});
        // The upper-case extension also checks that ".ovp" is recognised without regard to letter
        // case.
        make_pack(machine, {"m.OVP", manifest_json("x.scales", "scales", "Machine"), {{"a.scl", "m"}}});
        const auto listed = ovp::scan_kind_in_place(ovp::PackKind::from_text("scales"), setup);
        // Fatal, because the lines below index the first entry and an empty list would be read out
        // of range.
        ASSERT_EQ(listed.size(), 1u) << c.name;
        EXPECT_EQ(listed[0].title, c.listed) << c.name;
        EXPECT_EQ(listed[0].id, "x.scales") << c.name;
        // One side has to be a std::string so that the text is compared. Two const char pointers
        // would compare addresses.
        EXPECT_EQ(listed[0].folder, (c.listed == std::string("User") ? user / "u.ovp" : machine / "m.OVP")) << c.name;
        EXPECT_EQ(listed[0].check, ovp::SignatureCheck::Verified) << c.name;
    }
}

// Of these entries, two have the kind "scales" and a proper package folder. The others drop out
// through another kind, another spelling of the kind, a folder name without the extension, a
// manifest lacking its fields, or being a plain file.
TEST_F(InPlaceRoots, ListingKeepsOnlyTheAskedKindAndPackageFolders) {
    // The last argument is raw JSON added after the standard fields, hence its leading comma.
    make_pack(user, {"s.ovp", manifest_json("s", "scales", "S", R"(, "page_url": "https://s.example/")"), {}});
    make_pack(user, {"w.ovp", manifest_json("w", "wavetables", "W"), {}});
    make_pack(user, {"cap.ovp", manifest_json("cap", "Scales", "Capital"), {}});
    make_pack(user, {"noext", manifest_json("n", "scales", "No extension"), {}});
    // A leading dot starts a file name and not an extension, so a folder called just ".ovp" does
    // not count as a package.
    make_pack(user, {".ovp", manifest_json("d", "scales", "Dot only"), {}});
    make_pack(user, {"bad.ovp", "{\"ovp\": 1}", {}});
    write_file(user / "file.ovp", "not a folder");
    // Shows that a long title comes through uncut. It sorts ahead of "S" because "l" precedes "s"
    // once letter case is ignored.
    const std::string long_title(1000, 'L');
    make_pack(user, {"long.ovp", manifest_json("long", "scales", long_title), {}});

    const auto scales = ovp::scan_kind_in_place(ovp::PackKind::from_text("scales"), setup);
    ASSERT_EQ(titles_of(scales), (std::vector<std::string>{long_title, "S"}));
    EXPECT_EQ(scales[1].page_url, "https://s.example/");
    EXPECT_EQ(titles_of(ovp::scan_kind_in_place(ovp::PackKind::from_text("wavetables"), setup)),
              std::vector<std::string>{"W"});
    // Kinds are compared with their letter case, so "Scales" finds only the package that spells it
    // so, and "SCALES" below finds none.
    EXPECT_EQ(titles_of(ovp::scan_kind_in_place(ovp::PackKind::from_text("Scales"), setup)),
              std::vector<std::string>{"Capital"});
    EXPECT_TRUE(ovp::scan_kind_in_place(ovp::PackKind::from_text("SCALES"), setup).empty());
}

TEST_F(InPlaceRoots, TitlesSortWithoutLetterCaseAndTiesKeepListingOrder) {
    // Listing order: user root first, then by id within a root.
    make_pack(user, {"1.ovp", manifest_json("a", "scales", "beta"), {}});
    // Equal to "alpha" once case is ignored. Its id "b" comes before "c", so it stays first of the
    // two.
    make_pack(user, {"2.ovp", manifest_json("b", "scales", "Alpha"), {}});
    make_pack(user, {"3.ovp", manifest_json("c", "scales", "alpha"), {}});
    // The literal is split because a hex escape takes in as many hex digits as follow, and the "c"
    // of "clat" would become part of it.
    make_pack(user, {"4.ovp", manifest_json("d", "scales", "\xc3\xa9" "clat"), {}});  // éclat
    // Folding must go beyond ASCII for this one. By bytes, 0x89 is below 0xA9 and would put the
    // capital first, but the expected order has it second, as a tie settled by id "d" before "e".
    make_pack(user, {"5.ovp", manifest_json("e", "scales", "\xc3\x89" "CLAT"), {}});  // ÉCLAT
    make_pack(user, {"6.ovp", manifest_json("f", "scales", "zeta"), {}});
    make_pack(user, {"7.ovp", manifest_json("g", "scales", "Same"), {}});
    // Id "0" is lower than "g", yet this title has to follow "Same", because the machine root is
    // listed after the user root whatever the ids are.
    make_pack(machine, {"8.ovp", manifest_json("0", "scales", "same"), {}});
    const auto listed = ovp::scan_kind_in_place(ovp::PackKind::from_text("scales"), setup);
    // "é" (0xC3 0xA9) sorts after every ASCII letter.
    EXPECT_EQ(titles_of(listed), (std::vector<std::string>{"Alpha", "alpha", "beta", "Same", "same", "zeta",
                                                           "\xc3\xa9" "clat", "\xc3\x89" "CLAT"}));
}

// The id runs from "pack:" to the first slash, and the rest is the path, further slashes included.
// Text without that slash is no reference. An empty id or path still parses, so refusing those is
// left to the resolver.
TEST(InPlaceRefs, ParsingSplitsAtTheFirstSlash) {
    struct Case {
        const char* text;
        std::optional<std::pair<std::string, std::string>> parts;
    };
    // The prefix has to match exactly, with no other letter case and no leading space. A backslash
    // does not separate: "pack:id\a.wav/b" has the id "id\a.wav" and the path "b".
    const Case cases[] = {
        {"pack:my.id/a.wav", std::pair<std::string, std::string>{"my.id", "a.wav"}},
        {"pack:my.id/sub/dir/a.wav", std::pair<std::string, std::string>{"my.id", "sub/dir/a.wav"}},
        {"pack:/a.wav", std::pair<std::string, std::string>{"", "a.wav"}},
        {"pack:id/", std::pair<std::string, std::string>{"id", ""}},
        {"pack:/", std::pair<std::string, std::string>{"", ""}},
        {"pack:id\\a.wav/b", std::pair<std::string, std::string>{"id\\a.wav", "b"}},
        {"pack:id", std::nullopt},
        {"pack:", std::nullopt},
        {"Pack:id/a.wav", std::nullopt},
        {"PACK:id/a.wav", std::nullopt},
        {" pack:id/a.wav", std::nullopt},
        {"pac", std::nullopt},
        {"", std::nullopt},
        {"FACTORY/a.wav", std::nullopt},
    };
    for (const Case& c : cases) {
        const auto got = ovp::parse_pack_ref(c.text);
        // Fatal on a mismatch, so that inside the check below c.parts is known to hold a value as
        // well.
        ASSERT_EQ(got.has_value(), c.parts.has_value()) << "'" << c.text << "'";
        if (got) {
            EXPECT_EQ(got->id, c.parts->first) << "'" << c.text << "'";
            EXPECT_EQ(got->path, c.parts->second) << "'" << c.text << "'";
        }
    }
}

// Only the path is converted. The id keeps its backslash, so "my\id" with "a\b" becomes
// "pack:my\id/a/b", which parses back to the same id.
TEST(InPlaceRefs, MakingTurnsBackslashesOfThePathIntoSlashes) {
    struct Case {
        const char* id;
        const char* path;
        const char* ref;
    };
    const Case cases[] = {
        {"my.id", "a.wav", "pack:my.id/a.wav"},
        {"my.id", "sub\\dir\\a.wav", "pack:my.id/sub/dir/a.wav"},
        {"my\\id", "a\\b", "pack:my\\id/a/b"},
        {"", "", "pack:/"},
    };
    for (const Case& c : cases) EXPECT_EQ(ovp::make_pack_ref(c.id, c.path), c.ref) << c.id << " " << c.path;
}

// Packages u and m share the id "p", and the search does not stop at the first one with that id.
// "a.wav" is in both and comes from the user package, while "b.wav" is absent there and comes from
// the machine package.
TEST_F(InPlaceRoots, ReferenceResolvesToTheFirstUsablePackageHoldingTheFile) {
    const fs::path u = make_pack(user, {"u.ovp", manifest_json("p", "wavetables", "U"),
                                        {{"a.wav", "u"}, {"sub/c.wav", "c"}}});
    const fs::path m = make_pack(machine, {"m.ovp", manifest_json("p", "wavetables", "M"),
                                           {{"a.wav", "m"}, {"b.wav", "b"}}});
    make_pack(user, {"q.ovp", manifest_json("p", "wavetables", "Unsigned"), {{"d.wav", "d"}}, Signing::None});
    // Really exists, so the absolute reference to it below is refused for where it points and not
    // because there is no file.
    write_file(tmp.path() / "outside.wav", "o");
    struct Case {
        std::string ref;
        std::optional<fs::path> file;
    };
    // A path has to name a file below "content": an empty path and the folder "sub" give nothing,
    // and "../manifest.json" is refused although that file belongs to the package. Joining an
    // absolute path with operator/ would discard the content folder altogether, so the last case
    // must be caught as well.
    const std::vector<Case> cases{
        {"pack:p/a.wav", u / "content" / "a.wav"},
        {"pack:p/sub/c.wav", u / "content" / "sub" / "c.wav"},
        {"pack:p/b.wav", m / "content" / "b.wav"},
        {"pack:p/d.wav", std::nullopt},  // only in a package that is not used
        {"pack:p/missing.wav", std::nullopt},
        {"pack:other/a.wav", std::nullopt},
        {"pack:p/", std::nullopt},
        {"pack:p/sub", std::nullopt},
        {"p/a.wav", std::nullopt},
        {"pack:p/../manifest.json", std::nullopt},
        {"pack:p/../../../outside.wav", std::nullopt},
        {"pack:p/" + (tmp.path() / "outside.wav").string(), std::nullopt},
    };
    for (const Case& c : cases) EXPECT_EQ(ovp::resolve_pack_ref(c.ref, setup), c.file) << c.ref;
}

// Checks both sides of the rule on links: one that stays in the content folder can be used, and
// one that leaves it costs the whole package its use.
TEST_F(InPlaceRoots, ReferenceThroughALinkLeavingTheContentFolderIsRefused) {
    write_file(tmp.path() / "outside.wav", "o");
    // Built outside both roots and moved in once signed. The signature has to survive the move, so
    // it cannot depend on where the folder lies.
    const fs::path pkg = tmp.path() / "staging" / "l.ovp";
    write_file(pkg / "manifest.json", manifest_json("l", "wavetables", "L"));
    write_file(pkg / "content" / "real.wav", "r");
    fs::create_symlink("real.wav", pkg / "content" / "alias.wav");
    // Signed while it holds only links inside the package, then given a link out.
    ASSERT_TRUE(sign_package(keys().trusted, pkg, tmp.path()));
    fs::rename(pkg, user / "l.ovp");
    // The answer is the path of the link as it was asked for, not of "real.wav" behind it.
    EXPECT_EQ(ovp::resolve_pack_ref("pack:l/alias.wav", setup), user / "l.ovp" / "content" / "alias.wav");
    fs::create_symlink(tmp.path() / "outside.wav", user / "l.ovp" / "content" / "out.wav");
    EXPECT_EQ(ovp::resolve_pack_ref("pack:l/out.wav", setup), std::nullopt);
    EXPECT_EQ(ovp::resolve_pack_ref("pack:l/real.wav", setup), std::nullopt) << "the link makes the package unusable";
}

// The views point into the given strings, so the vector has to outlive the result. The calls below
// pass a member of the fixture, which does.
std::vector<std::string_view> key_views(const std::vector<std::string>& keys) {
    return {keys.begin(), keys.end()};
}

TEST_F(InPlaceRoots, FilesUnderJunkNamesAreNeverServedFromAVerifiedPackage) {
    const fs::path pkg = make_pack(user, {"j.ovp", manifest_json("j", "wavetables", "J"), {{"a.wav", "a"}}});
    // Junk names stay out of the signed digest, so they can be added afterwards.
    write_file(pkg / "content" / "Thumbs.db" / "evil.wav", "e");
    write_file(pkg / "content" / "desktop.ini", "e");
    // Establishes that the added files leave the package verified. The refusals below must
    // therefore come from the junk names, as the signature check does not object.
    ASSERT_EQ(ovp::verify_dir(pkg, key_views(setup.trusted_keys)), ovp::SignatureCheck::Verified);
    EXPECT_EQ(ovp::resolve_pack_ref("pack:j/a.wav", setup), pkg / "content" / "a.wav");
    // A junk name used as a folder rules out what lies below it too, even a file with an ordinary
    // name.
    EXPECT_EQ(ovp::resolve_pack_ref("pack:j/Thumbs.db/evil.wav", setup), std::nullopt);
    EXPECT_EQ(ovp::resolve_pack_ref("pack:j/desktop.ini", setup), std::nullopt);
}

TEST_F(InPlaceRoots, AFileAboveTheSizeCapFailsTheCheckWithoutBeingRead) {
    const fs::path pkg = make_pack(user, {"big.ovp", manifest_json("big", "wavetables", "Big"), {{"a.wav", "a"}}});
    // Shows the package is good before the file grows, so the later result is due to the new size.
    ASSERT_EQ(ovp::verify_dir(pkg, key_views(setup.trusted_keys)), ovp::SignatureCheck::Verified);
    // Sparse: costs no disk, and would take minutes to hash.
    std::filesystem::resize_file(pkg / "content" / "a.wav", ovp::MAX_PACKAGE_FILE_BYTES * 8);
    // Hashing the enlarged file would also end in a mismatch, so the skipped read shows in the
    // running time and not in this value.
    EXPECT_EQ(ovp::verify_dir(pkg, key_views(setup.trusted_keys)), ovp::SignatureCheck::Tampered);
}

// The first form is the path itself with backslashes turned into slashes, and the second has the
// leading "FACTORY" folder added or taken away. The order counts, since lookups try the forms in
// turn.
TEST(InPlaceFactory, LookupFormsAddOrDropTheFactoryFolder) {
    struct Case {
        const char* relative;
        std::vector<std::string> forms;
    };
    // "FACTORY" has to be a whole leading component in exactly this letter case, so
    // "FACTORYx/a.wav" and "factory/a.wav" get the folder put in front. The bare word drops to an
    // empty second form, and an empty path has one form.
    const Case cases[] = {
        {"", {""}},
        {"a.wav", {"a.wav", "FACTORY/a.wav"}},
        {"sub\\a.wav", {"sub/a.wav", "FACTORY/sub/a.wav"}},
        {"FACTORY/a.wav", {"FACTORY/a.wav", "a.wav"}},
        {"FACTORY\\a.wav", {"FACTORY/a.wav", "a.wav"}},
        {"FACTORY", {"FACTORY", ""}},
        {"FACTORYx/a.wav", {"FACTORYx/a.wav", "FACTORY/FACTORYx/a.wav"}},
        {"factory/a.wav", {"factory/a.wav", "FACTORY/factory/a.wav"}},
    };
    for (const Case& c : cases) EXPECT_EQ(ovp::factory_rel_forms(c.relative), c.forms) << "'" << c.relative << "'";
}

// A reference by the factory id tries both forms in the factory content and then both in the
// library. A plain path goes through the library first and then the factory. One place is finished
// before the next begins: "FACTORY/P.wav" yields the library's "P.wav" even when the factory holds
// the exact name.
TEST_F(InPlaceRoots, WavetableReferencesTryFactoryAndLibraryInOrder) {
    const fs::path library = tmp.path() / "Wavetables";
    struct Case {
        const char* name;
        bool factory_installed;
        std::vector<std::string> factory_files;  // inside the factory content folder
        std::vector<std::string> library_files;
        std::string ref;
        std::string expected;  // "factory/..." or "library/...", "" for none
    };
    // Must carry the same id as the manifest written in the loop below, or the installed package
    // would not count as the factory one.
    const std::string F = "pack:orvenmark.wavetables.factory/";
    const std::vector<Case> cases{
        {"factory ref: factory content first", true, {"P.wav", "FACTORY/P.wav"}, {"P.wav"}, F + "P.wav",
         "factory/P.wav"},
        {"factory ref: factory FACTORY form before the library", true, {"FACTORY/P.wav"}, {"P.wav"}, F + "P.wav",
         "factory/FACTORY/P.wav"},
        {"factory ref: library when the factory lacks it", true, {}, {"P.wav", "FACTORY/P.wav"}, F + "P.wav",
         "library/P.wav"},
        {"factory ref: library FACTORY form last", true, {}, {"FACTORY/P.wav"}, F + "P.wav",
         "library/FACTORY/P.wav"},
        {"factory ref: library copy when no factory package", false, {"P.wav"}, {"P.wav"}, F + "P.wav",
         "library/P.wav"},
        {"library path FACTORY/P: library first form", true, {"FACTORY/P.wav", "P.wav"},
         {"FACTORY/P.wav", "P.wav"}, "FACTORY/P.wav", "library/FACTORY/P.wav"},
        {"library path FACTORY/P: library second form before factory", true, {"FACTORY/P.wav", "P.wav"},
         {"P.wav"}, "FACTORY/P.wav", "library/P.wav"},
        {"library path FACTORY/P: factory first form", true, {"FACTORY/P.wav", "P.wav"}, {},
         "FACTORY/P.wav", "factory/FACTORY/P.wav"},
        {"library path FACTORY/P: factory second form", true, {"P.wav"}, {}, "FACTORY/P.wav", "factory/P.wav"},
        {"library path with backslashes", true, {}, {"sub/P.wav"}, "sub\\P.wav", "library/sub/P.wav"},
        {"empty path", true, {"x"}, {"x"}, "", ""},
        {"nothing anywhere", true, {}, {}, "P.wav", ""},
        {"climbing out of the library", true, {}, {"P.wav"}, "../Wavetables/P.wav", ""},
        {"absolute library path", true, {}, {"P.wav"}, (library / "P.wav").string(), ""},
        {"climbing factory ref", true, {"P.wav"}, {}, F + "../content/P.wav", ""},
    };
    for (const Case& c : cases) {
        fs::remove_all(user);
        fs::remove_all(library);
        fs::create_directories(user);
        fs::create_directories(library);
        std::map<std::string, std::string> content;
        for (const std::string& f : c.factory_files) content[f] = "factory";
        // Without the package the listed factory files are not written, so such a case can be met
        // from the library alone.
        if (c.factory_installed) {
            make_pack(user, {"factory.ovp", manifest_json("orvenmark.wavetables.factory", "wavetables", "Factory"),
                             content});
        }
        for (const std::string& f : c.library_files) write_file(library / f, "library");
        // A new cache for each case. The folders are replaced within moments, and a shared cache
        // would go on answering with the result of an earlier case.
        ovp::FactoryRootCache cache;
        const auto got = ovp::resolve_wavetable_ref(c.ref, library, setup, cache);
        std::optional<fs::path> expected;
        // Both prefixes are eight characters long, so "factory/FACTORY/P.wav" leaves
        // "FACTORY/P.wav". An empty expectation matches neither line and stays without a value.
        if (c.expected.starts_with("factory/")) expected = user / "factory.ovp" / "content" / c.expected.substr(8);
        if (c.expected.starts_with("library/")) expected = library / c.expected.substr(8);
        EXPECT_EQ(got, expected) << c.name;
    }
}

// The second form of the bare word is empty and would name the root folder itself, so it must not
// count as a hit.
TEST(InPlaceFactory, WordFactoryAloneIsTriedOnlyAsItself) {
    TempDir tmp;
    const fs::path library = tmp.path() / "lib";
    write_file(library / "FACTORY", "a file named like the folder");
    EXPECT_EQ(ovp::resolve_factory_or_lib("FACTORY", library, std::nullopt), library / "FACTORY");
    fs::remove(library / "FACTORY");
    write_file(library / "FACTORY" / "x.wav", "x");
    // "FACTORY" is now a folder, and a folder is no answer even though the name exists.
    EXPECT_EQ(ovp::resolve_factory_or_lib("FACTORY", library, std::nullopt), std::nullopt);
    EXPECT_EQ(ovp::resolve_factory_or_lib("", library, library), std::nullopt);
    EXPECT_EQ(ovp::resolve_factory_or_lib("x.wav", std::nullopt, std::nullopt), std::nullopt);
    // An absent first root is passed over and the second one is searched. "x.wav" is not directly
    // in it, so the form with the folder added matches.
    EXPECT_EQ(ovp::resolve_factory_or_lib("x.wav", std::nullopt, library), library / "FACTORY" / "x.wav");
}

// Stands in for the clock. The test assigns it before each lookup and so moves through twenty
// seconds without waiting.
ovp::FactoryRootCache::Clock::time_point g_fake_now{};
ovp::FactoryRootCache::Clock::time_point fake_now() { return g_fake_now; }

// Age is counted in whole seconds since the last search, and a result is kept up to and including
// nine.
TEST_F(InPlaceRoots, FactoryFolderIsCachedForNineWholeSeconds) {
    using namespace std::chrono_literals;
    const PackLayout factory{"factory.ovp", manifest_json("orvenmark.wavetables.factory", "wavetables", "Factory"),
                           {{"a.wav", "a"}}};
    make_pack(machine, factory);
    const fs::path content = machine / "factory.ovp" / "content";
    ovp::FactoryRootCache cache;
    const auto t0 = ovp::FactoryRootCache::Clock::time_point{} + 1000s;
    struct Step {
        std::chrono::milliseconds after_t0;
        const char* action;  // "remove", "install" or ""
        bool found;
    };
    // The search at 0 ms serves until 9999 ms, and the lookups in between do not renew it. At
    // 10000 ms a new search finds nothing, and that answer lasts until 19999 ms although the
    // package is back from 10001 ms. At 20000 ms it is found again.
    const Step steps[] = {
        {0ms, "", true},
        {1ms, "remove", true},     // removed, but the search is fresh
        {9999ms, "", true},        // 9 whole seconds old
        {10000ms, "", false},      // 10 whole seconds: searched again
        {10001ms, "install", false},  // a cached "none" is kept as well
        {19999ms, "", false},
        {20000ms, "", true},
    };
    for (const Step& s : steps) {
        // The folder changes before the clock and the lookup, so a step sees the cached answer
        // against the new state on disk.
        if (s.action == std::string("remove")) fs::remove_all(machine / "factory.ovp");
        if (s.action == std::string("install")) make_pack(machine, factory);
        g_fake_now = t0 + s.after_t0;
        // A cached path is handed out without looking at the disk: at 1 ms the folder is already
        // gone and the path is still returned.
        const auto got = cache.get(setup, &fake_now);
        EXPECT_EQ(got, s.found ? std::optional<fs::path>(content) : std::nullopt) << s.after_t0.count() << " ms";
    }
}

// Both folders have the same name and id, so the returned path shows which root won. The unsigned
// user package comes first in order but is passed over, and once the signed one is removed it does
// not step in.
TEST_F(InPlaceRoots, FactoryPackageIsTheFirstUsableWithItsId) {
    make_pack(user, {"f.ovp", manifest_json("orvenmark.wavetables.factory", "wavetables", "F"), {}, Signing::None});
    make_pack(machine, {"f.ovp", manifest_json("orvenmark.wavetables.factory", "wavetables", "F"), {}});
    EXPECT_EQ(ovp::find_factory_wavetables_content(setup), machine / "f.ovp" / "content");
    fs::remove_all(machine / "f.ovp");
    EXPECT_EQ(ovp::find_factory_wavetables_content(setup), std::nullopt);
}

// A root counts as inside itself, with or without a closing slash. Whole components are compared,
// so "Packages2" does not match "Packages", and dots are resolved first: "x.ovp/../../y" leaves
// the root although it begins with it.
TEST(InPlacePaths, ContentPathsAreThoseUnderARoot) {
    const fs::path a = "/data/Orvenmark/Packages";
    const fs::path b = "/usr/share/Orvenmark/Packages";
    struct Case {
        fs::path path;
        bool inside;
    };
    const Case cases[] = {
        {a, true},
        {"/data/Orvenmark/Packages/", true},
        {a / "x.ovp" / "content" / "a.wav", true},
        {b / "y.ovp", true},
        {"/data/Orvenmark/Packages2/x.ovp", false},
        {"/data/Orvenmark/Pack", false},
        {"/data/Orvenmark", false},
        {a / ".." / "Other" / "x", false},
        {a / "x.ovp" / ".." / ".." / "y", false},
        {"/data/./Orvenmark/Packages/x", true},
        {"data/Orvenmark/Packages/x", false},
        {"", false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(ovp::is_pack_content_path(c.path, {a, b}), c.inside) << c.path;
        // With no roots given nothing is inside, not even the paths accepted above.
        EXPECT_FALSE(ovp::is_pack_content_path(c.path, {})) << c.path;
    }
}

TEST(InPlacePaths, RootsComeFromTheUserAndMachineFolders) {
    TempDir tmp;
    {
        // Replaces the process-wide folders until the block ends, so the next block can set
        // others. With no user folder and no package folder below the machine one, the list is
        // empty.
        const paths::ScopedTestRoots roots({std::nullopt, tmp.path() / "machine"});
        EXPECT_TRUE(ovp::in_place_roots().empty());
        EXPECT_FALSE(ovp::is_pack_content_path(tmp.path() / "machine" / "Orvenmark" / "Packages" / "x"));
    }
    const fs::path user_packages = tmp.path() / "data" / "Orvenmark" / "Packages";
    const fs::path machine_packages = tmp.path() / "machine" / "Orvenmark" / "Packages";
    {
        const paths::ScopedTestRoots roots({tmp.path() / "data", tmp.path() / "machine"});
        // The two folders are treated differently: the call creates the user one, while the
        // machine one is left out until it exists.
        EXPECT_EQ(ovp::in_place_roots(), std::vector<fs::path>{user_packages});
        EXPECT_TRUE(fs::is_directory(user_packages)) << "the user package folder is made on demand";
        fs::create_directories(machine_packages);
        EXPECT_EQ(ovp::in_place_roots(), (std::vector<fs::path>{user_packages, machine_packages}));
        EXPECT_TRUE(ovp::is_pack_content_path(machine_packages / "x.ovp"));
    }
}

// An unsigned factory package is read where it lies when its digest is
// pinned, and passed over once a byte of it changes; another unsigned package
// stays unused.
TEST_F(InPlaceRoots, PinnedDigestMakesThatUnsignedPackageUsable) {
    // Unsigned, so nothing but the pinned digest can make this package usable.
    const fs::path factory = make_pack(machine, {"orvenmark.wavetables.factory.ovp",
                                                 manifest_json("orvenmark.wavetables.factory", "wavetables", "Factory"),
                                                 {{"Basic/Saw.wav", "RIFF"}}, Signing::None});
    // Holds a file at the same inner path and is unsigned too, but its digest is not pinned. It
    // shows that a pin applies to one package and does not admit unsigned ones in general.
    const fs::path other = make_pack(user, {"o.ovp", manifest_json("o", "wavetables", "Other"), {{"Basic/Saw.wav", "x"}},
                                            Signing::None});
    const auto digest = python_digest(factory, tmp.path());
    ASSERT_TRUE(digest);
    // Makes room for one digest first, because the copy below writes into an existing element and
    // does not add one.
    setup.pinned_digests.resize(1);
    std::copy(digest->begin(), digest->end(), setup.pinned_digests[0].begin());

    const auto wavetables = ovp::PackKind::from_text("wavetables");
    EXPECT_EQ(titles_of(ovp::scan_kind_in_place(wavetables, setup)), std::vector<std::string>{"Factory"});
    EXPECT_EQ(ovp::find_factory_wavetables_content(setup), factory / "content");
    EXPECT_EQ(ovp::resolve_pack_ref("pack:orvenmark.wavetables.factory/Basic/Saw.wav", setup),
              factory / "content" / "Basic" / "Saw.wav");
    EXPECT_EQ(ovp::resolve_pack_ref("pack:o/Basic/Saw.wav", setup), std::nullopt) << other;

    // Changes one byte and keeps the length, so the change can be noticed by content alone and not
    // by size.
    write_file(factory / "content" / "Basic" / "Saw.wav", "RIFX");
    // The same folder was accepted a moment ago, so the outcome of that check must not be carried
    // over to this call.
    EXPECT_TRUE(ovp::scan_kind_in_place(wavetables, setup).empty());
    EXPECT_EQ(ovp::find_factory_wavetables_content(setup), std::nullopt);
    setup.pinned_digests.clear();
    write_file(factory / "content" / "Basic" / "Saw.wav", "RIFF");
    EXPECT_TRUE(ovp::scan_kind_in_place(wavetables, setup).empty()) << "unpinned, the same bytes are unsigned";
}

// The package is signed with the test key, which the default setup does not list, so calls without
// a setup must ignore it.
TEST(InPlacePaths, PlainCallsTrustOnlyTheBuiltInKey) {
    ASSERT_FALSE(keys().trusted.public_hex.empty());
    TempDir tmp;
    // Has to be in place before the calls below, which take their folders from the process-wide
    // roots.
    const paths::ScopedTestRoots roots({tmp.path() / "data", tmp.path() / "machine"});
    const fs::path packages = tmp.path() / "data" / "Orvenmark" / "Packages";
    fs::create_directories(packages);
    make_pack(packages, {"s.ovp", manifest_json("s", "scales", "S"), {{"a.scl", "a"}}});
    ovp::InPlaceSetup own = ovp::in_place_setup();
    // Confirms that the default roots do contain the package, so the empty results below cannot
    // come from searching elsewhere.
    ASSERT_EQ(own.roots, std::vector<fs::path>{packages});
    EXPECT_TRUE(ovp::scan_kind_in_place(ovp::PackKind::from_text("scales")).empty());
    EXPECT_EQ(ovp::resolve_pack_ref("pack:s/a.scl"), std::nullopt);
    // With the same roots and just the key exchanged the package is listed, which pins the earlier
    // refusals on the key.
    own.trusted_keys = {keys().trusted.public_hex};
    EXPECT_EQ(ovp::scan_kind_in_place(ovp::PackKind::from_text("scales"), own).size(), 1u);
}

}  // namespace
