// Writes the source that pins the factory packages' digests into the
// deliverables: factory_digests <output.cpp> <package folder>...
// First each package's manifest gets the version its content gives
// (ovp::content_version), so a user whose library holds older content is
// brought up to date. A folder that is missing is left out (its generator is
// not part of this build); one that cannot be hashed fails the build. The
// output is rewritten only when its text changes, so an unchanged library
// relinks nothing.
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>

#include "ovp/package.h"

namespace fs = std::filesystem;

namespace {

std::string digest_initializer(const ovp::Digest& digest) {
    std::ostringstream out;
    out << "    Digest{";
    for (std::size_t i = 0; i < digest.size(); ++i) {
        char byte[8];
        std::snprintf(byte, sizeof byte, "%s0x%02x", i == 0 ? "" : ", ", digest[i]);
        out << byte;
    }
    out << "},";
    return out.str();
}

// The text of the manifest's "version" value replaced; false when the
// manifest cannot be read, has no version, or the new one does not read back.
bool stamp_version(const fs::path& package) {
    const fs::path file = package / ovp::MANIFEST_FILE;
    std::ifstream in(file, std::ios::binary);
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    in.close();
    const auto manifest = ovp::read_manifest(text);
    if (!manifest) return false;
    const auto version = ovp::content_version(manifest->version, package);
    if (!version) return false;
    if (*version == manifest->version) return true;
    // The generators write the key once, its value a plain quoted text.
    const std::size_t key = text.find("\"version\"");
    const std::size_t open = key == std::string::npos ? key : text.find('"', text.find(':', key));
    const std::size_t close = open == std::string::npos ? open : text.find('"', open + 1);
    if (close == std::string::npos) return false;
    text.replace(open + 1, close - open - 1, *version);
    const auto reread = ovp::read_manifest(text);
    if (!reread || reread->version != *version) return false;
    const fs::path temp = file.string() + ".tmp";
    {
        std::ofstream out(temp, std::ios::binary | std::ios::trunc);
        out << text;
        if (!out.flush()) return false;
    }
    std::error_code ec;
    fs::rename(temp, file, ec);
    return !ec;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: factory_digests <output.cpp> <package folder>...\n");
        return 2;
    }
    std::string entries;
    for (int i = 2; i < argc; ++i) {
        const fs::path package = argv[i];
        std::error_code ec;
        if (!fs::is_directory(package, ec)) {
            std::fprintf(stderr, "factory_digests: no package at %s; it is not pinned\n", package.c_str());
            continue;
        }
        if (!stamp_version(package)) {
            std::fprintf(stderr, "factory_digests: cannot give %s the version of its content\n", package.c_str());
            return 1;
        }
        const auto digest = ovp::package_digest(package);
        if (!digest) {
            std::fprintf(stderr, "factory_digests: cannot read every file of %s\n", package.c_str());
            return 1;
        }
        entries += digest_initializer(*digest) + "  // " + package.filename().string() + "\n";
    }
    std::string text =
        "// Written by the build (tools/factory_digests) from this build's factory packages.\n"
        "#include \"ovp/factory_digests.h\"\n\nnamespace ovp {\n\n";
    if (entries.empty()) {
        text += "constinit const PinnedDigests FACTORY_PACKAGE_DIGESTS{};\n";
    } else {
        text += "namespace {\nconstexpr Digest DIGESTS[] = {\n" + entries + "};\n}  // namespace\n\n" +
                "constinit const PinnedDigests FACTORY_PACKAGE_DIGESTS{DIGESTS};\n";
    }
    text += "\n}  // namespace ovp\n";

    const fs::path output = argv[1];
    std::ifstream in(output, std::ios::binary);
    const std::string old((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (in.is_open() && old == text) return 0;
    in.close();
    const fs::path temp = output.string() + ".tmp";
    {
        std::ofstream out(temp, std::ios::binary | std::ios::trunc);
        out << text;
        if (!out.flush()) {
            std::fprintf(stderr, "factory_digests: cannot write %s\n", temp.c_str());
            return 1;
        }
    }
    std::error_code ec;
    fs::rename(temp, output, ec);
    if (ec) {
        std::fprintf(stderr, "factory_digests: cannot write %s: %s\n", output.c_str(), ec.message().c_str());
        return 1;
    }
    return 0;
}
