// Test packages on disk, signed at test time by the openssl command line with
// key pairs made for the run, so no signature comes from the code under test.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "ovp/package.h"

namespace ovp_sync_test {

namespace fs = std::filesystem;

inline std::string quote(const fs::path& p) { return "'" + p.string() + "'"; }

inline bool run_quiet(const std::string& command) { return std::system((command + " 2>/dev/null").c_str()) == 0; }

inline std::string read_bytes(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

inline void write_bytes(const fs::path& p, const std::string& bytes) {
    fs::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary) << bytes;
}

inline std::string to_hex(const std::string& bytes) {
    static constexpr char DIGITS[] = "0123456789abcdef";
    std::string out;
    for (unsigned char c : bytes) {
        out += DIGITS[c >> 4];
        out += DIGITS[c & 15];
    }
    return out;
}

struct SignerKey {
    fs::path pem;
    std::string public_hex;  // the raw 32-byte key, lower-case
};

// An Ed25519 key pair in `dir`; the raw public key is the tail of its DER form.
inline SignerKey make_key(const fs::path& dir, const std::string& name) {
    fs::create_directories(dir);
    SignerKey key{dir / (name + ".pem"), {}};
    const fs::path der = dir / (name + ".pub.der");
    EXPECT_TRUE(run_quiet("openssl genpkey -algorithm ed25519 -out " + quote(key.pem)));
    EXPECT_TRUE(run_quiet("openssl pkey -in " + quote(key.pem) + " -pubout -outform DER -out " + quote(der)));
    const std::string bytes = read_bytes(der);
    if (bytes.size() >= 32) key.public_hex = to_hex(bytes.substr(bytes.size() - 32));
    return key;
}

struct PackageDraft {
    std::string id;
    std::string title;
    std::string version = "1.0.0";
    std::string kind = "presets";
    std::vector<std::string> targets{"tesselune-v2"};
    std::vector<std::pair<std::string, std::string>> content;  // path under "content", bytes
};

inline std::string json_string(const std::string& s) {
    std::string out = "\"";
    for (char c : s) {
        if (c == '"' || c == '\\') out += '\\';
        out += c;
    }
    return out + "\"";
}

inline std::string manifest_text(const PackageDraft& draft) {
    std::string targets;
    for (const std::string& t : draft.targets) targets += (targets.empty() ? "" : ",") + json_string(t);
    return "{\"ovp\":1,\"id\":" + json_string(draft.id) + ",\"kind\":" + json_string(draft.kind) + ",\"targets\":[" +
           targets + "],\"title\":" + json_string(draft.title) + ",\"version\":" + json_string(draft.version) + "}";
}

// Writes the package folder afresh (without a signature) and gives its path.
inline fs::path write_package(const fs::path& folder, const PackageDraft& draft) {
    fs::remove_all(folder);
    fs::create_directories(folder / "content");
    write_bytes(folder / "manifest.json", manifest_text(draft));
    for (const auto& [path, bytes] : draft.content) write_bytes(folder / "content" / path, bytes);
    return folder;
}

// Signs the digest bytes with openssl and writes "_signature.txt".
inline void sign(const fs::path& package, const SignerKey& key) {
    const auto digest = ovp::package_digest(package);
    ASSERT_TRUE(digest.has_value()) << package;
    const fs::path work = fs::path(::testing::TempDir()) / ("tsl2_sign_" + std::to_string(::getpid()));
    fs::create_directories(work);
    write_bytes(work / "digest.bin", std::string(digest->begin(), digest->end()));
    ASSERT_TRUE(run_quiet("openssl pkeyutl -sign -rawin -inkey " + quote(key.pem) + " -in " +
                          quote(work / "digest.bin") + " -out " + quote(work / "sig.bin")));
    const std::string sig = read_bytes(work / "sig.bin");
    ASSERT_EQ(sig.size(), 64u);
    write_bytes(package / "_signature.txt", "key=" + key.public_hex + "\nsig=" + to_hex(sig) + "\n");
    fs::remove_all(work);
}

inline fs::path write_signed(const fs::path& folder, const PackageDraft& draft, const SignerKey& key) {
    write_package(folder, draft);
    sign(folder, key);
    return folder;
}

}  // namespace ovp_sync_test
