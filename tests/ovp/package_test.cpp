#include "ovp/package.h"

#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <functional>

#include "ovp/package_fixture.h"
#include "ovp/signer_key.h"

namespace {

using namespace ovp_test;
using ovp::SignatureCheck;

const char* name_of(SignatureCheck c) {
    switch (c) {
        case SignatureCheck::Verified: return "Verified";
        case SignatureCheck::UntrustedKey: return "UntrustedKey";
        case SignatureCheck::Unsigned: return "Unsigned";
        case SignatureCheck::Tampered: return "Tampered";
    }
    return "?";
}

std::string upper(std::string s) {
    std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
    return s;
}

struct Signature {
    std::string key_hex;
    std::string sig_hex;
};

// A small package with a subfolder, signed with the trusted test key.
fs::path make_signed_package(const fs::path& dir, Signature& signature) {
    const fs::path pkg = dir / "demo.ovp";
    write_file(pkg / "manifest.json", manifest_json("test.scales", "scales", "Demo"));
    write_file(pkg / "content" / "scales" / "a.scl", "! a.scl\nA\n1\n2/1\n");
    write_file(pkg / "content" / "readme.txt", "hello");
    write_file(pkg / "notes.txt", "n");
    const fs::path scratch = dir / "scratch";
    fs::create_directories(scratch);
    const auto sig = sign_digest(keys().trusted, pkg, scratch);
    if (!sig) return {};
    signature = Signature{keys().trusted.public_hex, to_hex(*sig)};
    write_file(pkg / "_signature.txt", "key=" + signature.key_hex + "\nsig=" + signature.sig_hex + "\n");
    return pkg;
}

SignatureCheck check_with_test_key(const fs::path& pkg) {
    const std::vector<std::string_view> trusted{keys().trusted.public_hex};
    return ovp::verify_dir(pkg, trusted);
}

struct ChangeCase {
    const char* name;
    // Changes the signed package; `outside` is a folder next to it.
    std::function<void(const fs::path& pkg, const fs::path& outside, const Signature& s)> change;
    SignatureCheck expected;
};

void rewrite_signature(const fs::path& pkg, const std::string& text) { write_file(pkg / "_signature.txt", text); }

const std::vector<ChangeCase>& change_cases() {
    using P = const fs::path&;
    using S = const Signature&;
    static const std::vector<ChangeCase> cases{
        {"unchanged", [](P, P, S) {}, SignatureCheck::Verified},
        {"junk files added in every folder",
         [](P pkg, P, S) {
             write_file(pkg / ".DS_Store", "x");
             write_file(pkg / "content" / "desktop.ini", "x");
             write_file(pkg / "content" / "scales" / "thumbs.db", "x");
             write_file(pkg / "content" / "DESKTOP.INI", "x");
             write_file(pkg / "content" / "scales" / "Thumbs.DB", "x");
         },
         SignatureCheck::Verified},
        {"junk-named folder with files inside", [](P pkg, P, S) { write_file(pkg / "content" / "Thumbs.db" / "x.scl", "x"); },
         SignatureCheck::Verified},
        {"empty folder added", [](P pkg, P, S) { fs::create_directories(pkg / "content" / "empty"); },
         SignatureCheck::Verified},
        {"signature lines end in CR LF",
         [](P pkg, P, S s) { rewrite_signature(pkg, "key=" + s.key_hex + "\r\nsig=" + s.sig_hex + "\r\n"); },
         SignatureCheck::Verified},
        {"capital hexadecimal digits",
         [](P pkg, P, S s) { rewrite_signature(pkg, "key=" + upper(s.key_hex) + "\nsig=" + upper(s.sig_hex)); },
         SignatureCheck::Verified},
        {"blanks around the values",
         [](P pkg, P, S s) { rewrite_signature(pkg, "key=  " + s.key_hex + " \t\nsig=\t" + s.sig_hex + "  \n"); },
         SignatureCheck::Verified},
        {"other lines ignored",
         [](P pkg, P, S s) {
             rewrite_signature(pkg, "# signed\nalgo=ed25519\n\nkey=" + s.key_hex + "\nsig=" + s.sig_hex + "\nend\n");
         },
         SignatureCheck::Verified},
        {"last of two key lines counts",
         [](P pkg, P, S s) {
             rewrite_signature(pkg, "key=" + keys().other.public_hex + "\nkey=" + s.key_hex + "\nsig=" + s.sig_hex);
         },
         SignatureCheck::Verified},
        {"a wrong last key line counts",
         [](P pkg, P, S s) {
             rewrite_signature(pkg, "key=" + s.key_hex + "\nkey=" + keys().other.public_hex + "\nsig=" + s.sig_hex);
         },
         SignatureCheck::Tampered},
        {"content file edited", [](P pkg, P, S) { write_file(pkg / "content" / "readme.txt", "hellO"); },
         SignatureCheck::Tampered},
        {"manifest edited",
         [](P pkg, P, S) { write_file(pkg / "manifest.json", manifest_json("test.scales", "scales", "Demo2")); },
         SignatureCheck::Tampered},
        {"file added at the top", [](P pkg, P, S) { write_file(pkg / "extra.txt", ""); }, SignatureCheck::Tampered},
        {"file added in a subfolder", [](P pkg, P, S) { write_file(pkg / "content" / "scales" / "b.scl", "b"); },
         SignatureCheck::Tampered},
        {"file removed", [](P pkg, P, S) { fs::remove(pkg / "notes.txt"); }, SignatureCheck::Tampered},
        {"file renamed",
         [](P pkg, P, S) { fs::rename(pkg / "content" / "readme.txt", pkg / "content" / "readme.md"); },
         SignatureCheck::Tampered},
        {"file moved to another folder",
         [](P pkg, P, S) { fs::rename(pkg / "content" / "readme.txt", pkg / "content" / "scales" / "readme.txt"); },
         SignatureCheck::Tampered},
        {".DS_Store in another letter case is an ordinary file",
         [](P pkg, P, S) { write_file(pkg / "content" / ".ds_store", "x"); }, SignatureCheck::Tampered},
        {"signature file inside a subfolder is covered",
         [](P pkg, P, S) { write_file(pkg / "content" / "_signature.txt", "x"); }, SignatureCheck::Tampered},
        {"signature line missing", [](P pkg, P, S s) { rewrite_signature(pkg, "key=" + s.key_hex + "\n"); },
         SignatureCheck::Tampered},
        {"key line missing", [](P pkg, P, S s) { rewrite_signature(pkg, "sig=" + s.sig_hex + "\n"); },
         SignatureCheck::Tampered},
        {"prefix in capitals",
         [](P pkg, P, S s) { rewrite_signature(pkg, "KEY=" + s.key_hex + "\nsig=" + s.sig_hex + "\n"); },
         SignatureCheck::Tampered},
        {"blank before the equals sign",
         [](P pkg, P, S s) { rewrite_signature(pkg, "key =" + s.key_hex + "\nsig=" + s.sig_hex + "\n"); },
         SignatureCheck::Tampered},
        {"blank before the prefix",
         [](P pkg, P, S s) { rewrite_signature(pkg, " key=" + s.key_hex + "\nsig=" + s.sig_hex + "\n"); },
         SignatureCheck::Tampered},
        {"key of 31 bytes",
         [](P pkg, P, S s) { rewrite_signature(pkg, "key=" + s.key_hex.substr(2) + "\nsig=" + s.sig_hex + "\n"); },
         SignatureCheck::Tampered},
        {"key of odd length",
         [](P pkg, P, S s) { rewrite_signature(pkg, "key=" + s.key_hex + "0\nsig=" + s.sig_hex + "\n"); },
         SignatureCheck::Tampered},
        {"signature not hexadecimal",
         [](P pkg, P, S s) { rewrite_signature(pkg, "key=" + s.key_hex + "\nsig=" + s.sig_hex.substr(2) + "zz\n"); },
         SignatureCheck::Tampered},
        {"signature of 63 bytes",
         [](P pkg, P, S s) { rewrite_signature(pkg, "key=" + s.key_hex + "\nsig=" + s.sig_hex.substr(2) + "\n"); },
         SignatureCheck::Tampered},
        {"signature by another key under the trusted key",
         [](P pkg, P outside, S s) {
             const auto other = sign_digest(keys().other, pkg, outside);
             rewrite_signature(pkg, "key=" + s.key_hex + "\nsig=" + (other ? to_hex(*other) : s.sig_hex) + "\n");
         },
         SignatureCheck::Tampered},
        {"key that is no curve point",
         [](P pkg, P, S s) { rewrite_signature(pkg, "key=" + std::string(64, 'f') + "\nsig=" + s.sig_hex + "\n"); },
         SignatureCheck::Tampered},
        {"link to a file outside the package",
         [](P pkg, P outside, S) {
             write_file(outside / "secret.txt", "s");
             fs::create_symlink(outside / "secret.txt", pkg / "content" / "secret.txt");
         },
         SignatureCheck::Tampered},
        {"link to a folder inside the package",
         [](P pkg, P, S) { fs::create_directory_symlink(pkg / "content" / "scales", pkg / "content" / "more"); },
         SignatureCheck::Tampered},
        {"link loop", [](P pkg, P, S) { fs::create_directory_symlink("..", pkg / "content" / "loop"); },
         SignatureCheck::Tampered},
        {"dangling link", [](P pkg, P, S) { fs::create_symlink("nowhere", pkg / "content" / "gone.scl"); },
         SignatureCheck::Tampered},
        {"named pipe", [](P pkg, P, S) { mkfifo((pkg / "content" / "pipe").c_str(), 0600); }, SignatureCheck::Tampered},
        {"no signature file", [](P pkg, P, S) { fs::remove(pkg / "_signature.txt"); }, SignatureCheck::Unsigned},
        {"signature file not UTF-8",
         [](P pkg, P, S s) { rewrite_signature(pkg, "key=" + s.key_hex + "\nsig=" + s.sig_hex + "\n\xff\xfe\n"); },
         SignatureCheck::Unsigned},
        {"signature file is a folder",
         [](P pkg, P, S) {
             fs::remove(pkg / "_signature.txt");
             fs::create_directory(pkg / "_signature.txt");
         },
         SignatureCheck::Unsigned},
        {"signature file is a link out of the package",
         [](P pkg, P outside, S) {
             fs::copy_file(pkg / "_signature.txt", outside / "sig.txt");
             fs::remove(pkg / "_signature.txt");
             fs::create_symlink(outside / "sig.txt", pkg / "_signature.txt");
         },
         SignatureCheck::Unsigned},
    };
    return cases;
}

TEST(OvpSignature, ChangesToASignedPackageDecideItsCheck) {
    ASSERT_FALSE(keys().trusted.public_hex.empty()) << "openssl could not make the test keys";
    // Signed once; each case changes its own copy.
    TempDir original;
    Signature s;
    const fs::path signed_pkg = make_signed_package(original.path(), s);
    ASSERT_FALSE(signed_pkg.empty()) << "signing tools failed";
    for (const ChangeCase& c : change_cases()) {
        TempDir tmp;
        const fs::path pkg = tmp.path() / "demo.ovp";
        fs::copy(signed_pkg, pkg, fs::copy_options::recursive);
        const fs::path outside = tmp.path() / "outside";
        fs::create_directories(outside);
        c.change(pkg, outside, s);
        EXPECT_EQ(name_of(check_with_test_key(pkg)), std::string(name_of(c.expected))) << c.name;
    }
}

TEST(OvpSignature, ValidSignatureByKeyOutsideTheListIsUntrusted) {
    ASSERT_FALSE(keys().trusted.public_hex.empty());
    TempDir tmp;
    Signature s;
    const fs::path pkg = make_signed_package(tmp.path(), s);
    ASSERT_FALSE(pkg.empty());
    const std::vector<std::string_view> only_other{keys().other.public_hex};
    EXPECT_EQ(name_of(ovp::verify_dir(pkg, only_other)), std::string("UntrustedKey"));
    EXPECT_EQ(name_of(ovp::verify_dir(pkg, ovp::TRUSTED_SIGNER_KEYS)), std::string("UntrustedKey"));
    EXPECT_EQ(name_of(ovp::verify_dir(pkg, {})), std::string("UntrustedKey"));
    // The list may spell a key in capitals.
    const std::string capital = upper(keys().trusted.public_hex);
    const std::vector<std::string_view> both{keys().other.public_hex, capital};
    EXPECT_EQ(name_of(ovp::verify_dir(pkg, both)), std::string("Verified"));
}

TEST(OvpSignature, BuiltInSignerKeyIsOneLowerCaseEd25519Key) {
    ASSERT_EQ(ovp::TRUSTED_SIGNER_KEYS.size(), 1u);
    const std::string_view key = ovp::TRUSTED_SIGNER_KEYS[0];
    EXPECT_EQ(key.size(), 64u);
    EXPECT_TRUE(std::all_of(key.begin(), key.end(), [](char c) { return std::isdigit(c) || (c >= 'a' && c <= 'f'); }));
    const auto bytes = ovp::hex_to_vec(key);
    ASSERT_TRUE(bytes.has_value());
    EXPECT_EQ(bytes->size(), 32u);
}

TEST(OvpSignature, LinkToAFileInsideThePackageIsCoveredAsThatFile) {
    ASSERT_FALSE(keys().trusted.public_hex.empty());
    TempDir tmp;
    const fs::path pkg = tmp.path() / "linked.ovp";
    write_file(pkg / "manifest.json", manifest_json("test.linked", "scales", "Linked"));
    write_file(pkg / "content" / "a.scl", "a");
    fs::create_symlink("a.scl", pkg / "content" / "alias.scl");
    ASSERT_TRUE(sign_package(keys().trusted, pkg, tmp.path()));
    EXPECT_EQ(name_of(check_with_test_key(pkg)), std::string("Verified"));
    write_file(pkg / "content" / "a.scl", "b");  // changes what the link shows too
    EXPECT_EQ(name_of(check_with_test_key(pkg)), std::string("Tampered"));
}

std::string digest_hex(const fs::path& pkg) {
    const auto d = ovp::package_digest(pkg);
    return d ? to_hex(std::string(d->begin(), d->end())) : "none";
}

TEST(OvpDigest, MatchesAnIndependentComputation) {
    struct Case {
        const char* name;
        std::function<void(const fs::path&)> build;
    };
    const std::vector<Case> cases{
        {"files in nested folders",
         [](const fs::path& p) {
             write_file(p / "manifest.json", "{}");
             write_file(p / "content" / "x" / "y" / "z.wav", std::string(100000, '\x01'));
             write_file(p / "content" / "empty.txt", "");
         }},
        {"a top-level file sorts before a folder of the same stem",
         [](const fs::path& p) {
             write_file(p / "a.wav", "top");
             write_file(p / "a" / "b.wav", "inner");
             write_file(p / "a-b", "dash");
             write_file(p / "B", "capital");
         }},
        {"signature files, junk and non-ASCII names",
         [](const fs::path& p) {
             write_file(p / "_signature.txt", "key=00\n");
             write_file(p / "content" / "_signature.txt", "covered");
             write_file(p / "content" / "\xc3\xa9t\xc3\xa9.scl", "utf8 name");
             write_file(p / "content" / "\xe2\x9f\xa1 star", "star");
             write_file(p / "thumbs.db", "junk");
             write_file(p / "Desktop.ini" / "inner.txt", "junk folder");
             write_file(p / ".DS_Store", "junk");
         }},
        {"a backslash in a name counts as a separator",
         [](const fs::path& p) {
             write_file(p / "x\\y.txt", "back");
             write_file(p / "x" / "z.txt", "fwd");
         }},
    };
    for (const Case& c : cases) {
        TempDir tmp;
        const fs::path pkg = tmp.path() / "p.ovp";
        fs::create_directories(pkg);
        c.build(pkg);
        const auto expected = python_digest(pkg, tmp.path());
        ASSERT_TRUE(expected.has_value()) << c.name << ": python3 failed";
        EXPECT_EQ(digest_hex(pkg), to_hex(*expected)) << c.name;
    }
}

TEST(OvpDigest, EmptyPackageHashesNoBytesAndUnreadableGivesNone) {
    TempDir tmp;
    const fs::path pkg = tmp.path() / "empty.ovp";
    fs::create_directories(pkg / "content");
    write_file(pkg / "_signature.txt", "key=\n");
    // SHA-256 of the empty input.
    EXPECT_EQ(digest_hex(pkg), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
    EXPECT_EQ(digest_hex(tmp.path() / "missing.ovp"), "none");
    if (geteuid() != 0) {  // root reads everything
        write_file(pkg / "content" / "locked.wav", "x");
        fs::permissions(pkg / "content" / "locked.wav", fs::perms::none);
        EXPECT_EQ(digest_hex(pkg), "none");
    }
}

TEST(OvpDigest, JunkNamesAreTheThreeListedOnes) {
    struct Case {
        const char* name;
        bool junk;
    };
    const Case cases[] = {
        {".DS_Store", true},    {"desktop.ini", true},  {"DESKTOP.INI", true}, {"Desktop.Ini", true},
        {"thumbs.db", true},    {"Thumbs.db", true},    {"THUMBS.DB", true},   {".ds_store", false},
        {".DS_STORE", false},   {"desktop.ini ", false}, {"thumbs.db.bak", false}, {"xthumbs.db", false},
        {"", false},            {"manifest.json", false},
    };
    for (const Case& c : cases) EXPECT_EQ(ovp::is_filesystem_junk(c.name), c.junk) << "'" << c.name << "'";
}

TEST(OvpHex, DecodesEvenLengthHexInEitherCase) {
    struct Case {
        const char* text;
        std::optional<std::vector<std::uint8_t>> bytes;
    };
    const Case cases[] = {
        {"", std::vector<std::uint8_t>{}},
        {"00ff", std::vector<std::uint8_t>{0x00, 0xff}},
        {"A0bC", std::vector<std::uint8_t>{0xa0, 0xbc}},
        {"abc", std::nullopt},
        {"0g", std::nullopt},
        {" 00", std::nullopt},
        {"+1", std::nullopt},
        {"0x", std::nullopt},
    };
    for (const Case& c : cases) EXPECT_EQ(ovp::hex_to_vec(c.text), c.bytes) << "'" << c.text << "'";
}

TEST(OvpVersion, ParsesVersionTexts) {
    struct Case {
        const char* text;
        ovp::VersionTriple v;
    };
    const Case cases[] = {
        {"2.2.4b", {2, 2, 4}},       {"2.10", {2, 10, 0}},      {"3", {3, 0, 0}},
        {"2.2.0-beta.1", {2, 2, 0}}, {"2.2.4B", {2, 2, 0}},     {"r2.1", {0, 1, 0}},
        {"", {0, 0, 0}},             {" 1 . 2 . 3 ", {1, 2, 3}}, {"1.2.3.4", {1, 2, 3}},
        {"1.2.3+build", {1, 2, 3}},  {"4294967295.0.1", {4294967295u, 0, 1}},
        {"4294967296.1", {0, 1, 0}}, {"1..3", {1, 0, 3}},       {"-1.2", {0, 0, 0}},
        {"2.2.4abc", {2, 2, 4}},
    };
    for (const Case& c : cases) {
        const ovp::VersionTriple got = ovp::parse_ver(c.text);
        EXPECT_TRUE(got == c.v) << "'" << c.text << "' gave " << got.major << "." << got.minor << "." << got.patch;
    }
}

TEST(OvpVersion, TargetsDecideWhetherThePackageIsForThisBuild) {
    struct Case {
        const char* name;
        std::vector<std::string> targets;
        bool accepted;
    };
    const std::vector<Case> cases{
        {"product alone", {"tesselune-v2"}, true},
        {"every product", {"*"}, true},
        {"minimum equal to the build", {"tesselune-v2>=2.2.4"}, true},
        {"blanks around the parts", {"  tesselune-v2  >=  2.2.0 "}, true},
        {"empty minimum", {"tesselune-v2>="}, true},
        {"later minimum", {"tesselune-v2>=2.2.5"}, false},
        {"capital first letter", {"Tesselune-v2"}, false},
        {"every product from a later version", {"*>=3.0.0"}, false},
        {"nothing", {}, false},
        {"another product then this one", {"other-synth", "tesselune-v2>=2.1"}, true},
        {"split at the first >=", {"tesselune-v2>=2.0>=9"}, true},
        {"minimum 2.2.4 with a letter reads as 2.2.4", {"tesselune-v2>=2.2.4z"}, true},
        {"only later minor", {"tesselune-v2>=2.3"}, false},
    };
    for (const Case& c : cases) {
        ovp::OvpManifest m;
        m.targets = c.targets;
        EXPECT_EQ(ovp::targets_product(m, "tesselune-v2", "2.2.4b"), c.accepted) << c.name;
    }
}

TEST(OvpManifest, ReadsTheRecordAndRefusesBadOnes) {
    struct Case {
        const char* name;
        std::string text;
        std::optional<std::string> error;  // nothing: reads
    };
    const std::string base = R"("ovp": 1, "id": "a.b", "kind": "scales", "targets": ["*"], "title": "T")";
    const std::vector<Case> cases{
        {"required keys only", "{" + base + "}", std::nullopt},
        {"unknown keys ignored", "{" + base + R"(, "extra": {"x": [1, null]}, "ovp2": "z"})", std::nullopt},
        {"format number 2 still reads", R"({"ovp": 2, "id": "a", "kind": "k", "targets": [], "title": ""})",
         std::nullopt},
        {"missing ovp", R"({"id": "a", "kind": "k", "targets": [], "title": ""})", "missing field `ovp`"},
        {"missing targets", R"({"ovp": 1, "id": "a", "kind": "k", "title": ""})", "missing field `targets`"},
        {"missing title", R"({"ovp": 1, "id": "a", "kind": "k", "targets": []})", "missing field `title`"},
        {"repeated id", "{" + base + R"(, "id": "c"})", "duplicate field `id`"},
        {"repeated optional key", "{" + base + R"(, "lore": true, "lore": false})", "duplicate field `lore`"},
        {"negative ovp", R"({"ovp": -1, "id": "a", "kind": "k", "targets": [], "title": ""})",
         "invalid value: integer `-1`, expected u32"},
        {"fractional ovp", R"({"ovp": 1.5, "id": "a", "kind": "k", "targets": [], "title": ""})",
         "invalid type: floating point `1.5`, expected u32"},
        {"ovp too large", R"({"ovp": 4294967296, "id": "a", "kind": "k", "targets": [], "title": ""})",
         "invalid value: integer `4294967296`, expected u32"},
        {"ovp null", R"({"ovp": null, "id": "a", "kind": "k", "targets": [], "title": ""})", ""},
        {"ovp as text", R"({"ovp": "1", "id": "a", "kind": "k", "targets": [], "title": ""})", ""},
        {"id as number", R"({"ovp": 1, "id": 5, "kind": "k", "targets": [], "title": ""})", ""},
        {"targets as text", R"({"ovp": 1, "id": "a", "kind": "k", "targets": "*", "title": ""})", ""},
        {"target not text", R"({"ovp": 1, "id": "a", "kind": "k", "targets": ["*", 1], "title": ""})", ""},
        {"lore as text", "{" + base + R"(, "lore": "yes"})", ""},
        {"version as number", "{" + base + R"(, "version": 2})", ""},
        {"not an object", R"([1, "a", "k", [], ""])", ""},
        {"not JSON", "{ovp: 1}", ""},
        {"trailing text", "{" + base + "} x", ""},
    };
    for (const Case& c : cases) {
        const auto m = ovp::read_manifest(c.text);
        if (!c.error) {
            EXPECT_TRUE(m.has_value()) << c.name << ": " << (m ? "" : m.error());
        } else {
            ASSERT_FALSE(m.has_value()) << c.name;
            if (!c.error->empty()) {
                EXPECT_EQ(m.error(), *c.error) << c.name;
            }
        }
    }
}

TEST(OvpManifest, OptionalKeysTakeTheirDefaults) {
    const auto bare = ovp::read_manifest(R"({"ovp": 1, "id": "x", "kind": "lore", "targets": ["*"], "title": "T"})");
    ASSERT_TRUE(bare.has_value());
    EXPECT_EQ(bare->version, "1.0.0");
    EXPECT_EQ(ovp::default_version(), "1.0.0");
    EXPECT_EQ(bare->author, "");
    EXPECT_EQ(bare->description, "");
    EXPECT_EQ(bare->page_url, "");
    EXPECT_FALSE(bare->lore);

    const auto full = ovp::read_manifest(
        R"({"page_url": "https://p.example/", "lore": true, "description": "D", "version": "2.0.1",
            "author": "A", "title": "T", "targets": ["*", "tesselune-v2>=2"], "kind": "presets",
            "id": "x.y", "ovp": 1})");
    ASSERT_TRUE(full.has_value()) << full.error();
    EXPECT_EQ(full->id, "x.y");
    EXPECT_EQ(full->kind, "presets");
    EXPECT_EQ(full->targets, (std::vector<std::string>{"*", "tesselune-v2>=2"}));
    EXPECT_EQ(full->author, "A");
    EXPECT_EQ(full->version, "2.0.1");
    EXPECT_EQ(full->description, "D");
    EXPECT_TRUE(full->lore);
    EXPECT_EQ(full->page_url, "https://p.example/");
}

TEST(OvpManifest, KindTextsMapExactly) {
    using V = ovp::PackKind::Variant;
    struct Case {
        const char* text;
        V variant;
    };
    const Case cases[] = {
        {"scales", V::Scales},   {"presets", V::Presets}, {"wavetables", V::Wavetables}, {"palette", V::Palette},
        {"plates", V::Plates},   {"lore", V::Lore},       {"Scales", V::Other},          {"", V::Other},
        {"scales ", V::Other},   {"wavetable", V::Other},
    };
    for (const Case& c : cases) {
        const ovp::PackKind k = ovp::PackKind::from_text(c.text);
        EXPECT_EQ(k.variant, c.variant) << "'" << c.text << "'";
        if (c.variant == V::Other) {
            EXPECT_EQ(k.other_text, c.text) << "'" << c.text << "'";
        }
    }
    EXPECT_EQ(ovp::PackKind::from_text("Scales"), ovp::PackKind::from_text("Scales"));
    EXPECT_NE(ovp::PackKind::from_text("Scales"), ovp::PackKind::from_text("SCALES"));
    EXPECT_NE(ovp::PackKind::from_text("Scales"), ovp::PackKind::from_text("scales"));
}

TEST(OvpFiles, ReadingInsideARootRefusesEscapes) {
    TempDir tmp;
    const fs::path root = tmp.path() / "root";
    write_file(root / "in.txt", "inside");
    write_file(root / "sub" / "deep.txt", "deep");
    write_file(tmp.path() / "outside.txt", "outside");
    fs::create_symlink(tmp.path() / "outside.txt", root / "out-link.txt");
    fs::create_symlink("sub/deep.txt", root / "in-link.txt");
    fs::create_directory_symlink(tmp.path(), root / "up");
    struct Case {
        const char* relative;
        std::optional<std::string> text;
    };
    const std::string absolute = (tmp.path() / "outside.txt").string();
    const Case cases[] = {
        {"in.txt", "inside"},
        {"sub/deep.txt", "deep"},
        {"in-link.txt", "deep"},
        {"../outside.txt", std::nullopt},
        {"sub/../../outside.txt", std::nullopt},
        {absolute.c_str(), std::nullopt},
        {"out-link.txt", std::nullopt},
        {"up/outside.txt", std::nullopt},
        {"sub", std::nullopt},
        {"", std::nullopt},
        {"missing.txt", std::nullopt},
    };
    for (const Case& c : cases) EXPECT_EQ(ovp::read_file_in(root, c.relative), c.text) << "'" << c.relative << "'";
    EXPECT_EQ(ovp::read_file_in(root, "in.txt", 5), std::nullopt) << "larger than the limit";
}

}  // namespace
