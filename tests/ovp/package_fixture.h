// Content packages built at test time and signed by tools that share no code
// with the instrument: Python's hashlib computes the package digest, the
// openssl command line makes the Ed25519 keys and signatures.
#pragma once

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "support/scratch.h"

extern char** environ;

namespace ovp_test {

namespace fs = std::filesystem;

// The package digest as the file format defines it, written independently:
// every file under the root (links to files followed, links to folders not
// walked), junk names skipped with their contents, the top-level signature
// file left out, paths with "/" sorted by UTF-8 bytes; SHA-256 over
// path, 0, SHA-256 of the bytes, 0.
inline constexpr const char* PYTHON_DIGEST = R"PY(
import hashlib, os, sys
root = os.fsencode(sys.argv[1])
def junk(name):
    return name == b'.DS_Store' or name.lower() in (b'desktop.ini', b'thumbs.db')
pairs = []
for here, dirs, files in os.walk(root, followlinks=False):
    dirs[:] = [d for d in dirs if not junk(d) and not os.path.islink(os.path.join(here, d))]
    for f in files:
        if junk(f):
            continue
        full = os.path.join(here, f)
        rel = os.path.relpath(full, root).replace(b'\\', b'/')
        if rel == b'_signature.txt':
            continue
        pairs.append((rel, full))
pairs.sort(key=lambda p: p[0])
outer = hashlib.sha256()
for rel, full in pairs:
    with open(full, 'rb') as fh:
        inner = hashlib.sha256(fh.read()).digest()
    outer.update(rel + b'\0' + inner + b'\0')
sys.stdout.buffer.write(outer.digest())
)PY";

struct RunResult {
    int exit_code = -1;
    std::string out;
};

// Runs argv[0] from PATH with stdout captured into a file (no shell involved).
inline RunResult run(const std::vector<std::string>& argv, const fs::path& out_file) {
    std::vector<char*> args;
    for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, out_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    pid_t pid = 0;
    RunResult r;
    const int rc = posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0) return r;
    int status = 0;
    if (waitpid(pid, &status, 0) == pid && WIFEXITED(status)) r.exit_code = WEXITSTATUS(status);
    std::ifstream in(out_file, std::ios::binary);
    r.out.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    return r;
}

inline std::string to_hex(const std::string& bytes) {
    static constexpr char DIGITS[] = "0123456789abcdef";
    std::string hex;
    for (unsigned char b : bytes) {
        hex += DIGITS[b >> 4];
        hex += DIGITS[b & 15];
    }
    return hex;
}

inline void write_file(const fs::path& path, const std::string& bytes) {
    fs::create_directories(path.parent_path());
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << bytes;
}

inline std::string read_file(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// A folder under the system's temporary folder, removed with everything in it.
class TempDir {
public:
    TempDir() {
        path_ = test_support::scratch_dir("ovp-test");
    }
    ~TempDir() {
        std::error_code ec;
        if (!path_.empty()) fs::remove_all(path_, ec);
    }
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const fs::path& path() const { return path_; }

private:
    fs::path path_;
};

// An Ed25519 key pair made by openssl; only the test process knows it.
struct SignerKey {
    fs::path pem;
    std::string public_hex;  // 64 lower-case hexadecimal digits
};

inline std::optional<SignerKey> make_key(const fs::path& dir, const std::string& name) {
    SignerKey key{dir / (name + ".pem"), {}};
    const fs::path scratch = dir / (name + ".out");
    if (run({"openssl", "genpkey", "-algorithm", "ed25519", "-out", key.pem.string()}, scratch).exit_code != 0) {
        return std::nullopt;
    }
    const RunResult der = run({"openssl", "pkey", "-in", key.pem.string(), "-pubout", "-outform", "DER"}, scratch);
    if (der.exit_code != 0 || der.out.size() < 32) return std::nullopt;
    key.public_hex = to_hex(der.out.substr(der.out.size() - 32));
    return key;
}

// The interpreter itself: "python3" on PATH may be a slow wrapper script.
inline const std::string& python_binary() {
    static const std::string binary = [] {
        const fs::path name = test_support::scratch_path("ovp-python");
        const RunResult r = run({"python3", "-c", "import sys; sys.stdout.write(sys.executable)"}, name);
        std::remove(name.c_str());
        return r.exit_code == 0 && !r.out.empty() ? r.out : std::string("python3");
    }();
    return binary;
}

// The 32-byte digest of `package` as Python computes it.
inline std::optional<std::string> python_digest(const fs::path& package, const fs::path& scratch_dir) {
    const RunResult r = run({python_binary(), "-c", PYTHON_DIGEST, package.string()}, scratch_dir / "digest.bin");
    if (r.exit_code != 0 || r.out.size() != 32) return std::nullopt;
    return r.out;
}

// The raw 64-byte signature of the package's digest.
inline std::optional<std::string> sign_digest(const SignerKey& key, const fs::path& package, const fs::path& scratch_dir) {
    if (!python_digest(package, scratch_dir)) return std::nullopt;
    const RunResult r = run({"openssl", "pkeyutl", "-sign", "-rawin", "-inkey", key.pem.string(), "-in",
                             (scratch_dir / "digest.bin").string()},
                            scratch_dir / "sig.bin");
    if (r.exit_code != 0 || r.out.size() != 64) return std::nullopt;
    return r.out;
}

// Writes "_signature.txt" with the key and signature lines; false when a tool failed.
inline bool sign_package(const SignerKey& key, const fs::path& package, const fs::path& scratch_dir) {
    const auto sig = sign_digest(key, package, scratch_dir);
    if (!sig) return false;
    write_file(package / "_signature.txt", "key=" + key.public_hex + "\nsig=" + to_hex(*sig) + "\n");
    return true;
}

// Two key pairs shared by every test in the binary: one the tests trust, one
// they do not.
struct Keys {
    fs::path dir;
    SignerKey trusted;
    SignerKey other;
};

inline const Keys& keys() {
    static const TempDir dir;
    static const Keys k = [] {
        Keys made;
        if (dir.path().empty()) return made;
        made.dir = dir.path();
        auto a = make_key(made.dir, "trusted");
        auto b = make_key(made.dir, "other");
        if (a && b) {
            made.trusted = *a;
            made.other = *b;
        }
        return made;
    }();
    return k;
}

inline std::string manifest_json(const std::string& id, const std::string& kind, const std::string& title,
                                 const std::string& extra = "") {
    return "{\"ovp\": 1, \"id\": \"" + id + "\", \"kind\": \"" + kind +
           "\", \"targets\": [\"tesselune-v2\"], \"title\": \"" + title + "\"" + extra + "}";
}

// A package folder as the synchronisation scans it: a manifest and the files
// under "content".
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

inline std::string draft_manifest(const PackageDraft& draft) {
    std::string targets;
    for (const std::string& t : draft.targets) targets += (targets.empty() ? "" : ",") + json_string(t);
    return "{\"ovp\":1,\"id\":" + json_string(draft.id) + ",\"kind\":" + json_string(draft.kind) +
           ",\"targets\":[" + targets + "],\"title\":" + json_string(draft.title) +
           ",\"version\":" + json_string(draft.version) + "}";
}

// Writes the package folder afresh, unsigned, and gives its path.
inline fs::path write_package(const fs::path& folder, const PackageDraft& draft) {
    fs::remove_all(folder);
    fs::create_directories(folder / "content");
    write_file(folder / "manifest.json", draft_manifest(draft));
    for (const auto& [path, bytes] : draft.content) write_file(folder / "content" / path, bytes);
    return folder;
}

}  // namespace ovp_test
