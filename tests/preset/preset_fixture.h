// What the preset tests share: the WAV files of tests/support, and a library
// and package root in a temporary folder.
#pragma once

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "ovp/package_fixture.h"
#include "preset/content_places.h"
#include "support/wav_bytes.h"

namespace preset_test {

using ovp_test::fs::path;
using ovp_test::read_file;
using ovp_test::TempDir;
using ovp_test::write_file;
namespace fs = std::filesystem;

using test_support::float_wav;
using test_support::pcm16_wav;
using test_support::put_u16;
using test_support::put_u32;
using test_support::wav_bytes;

// A wavetable library and a user package root under one temporary folder,
// packages trusted when signed by the tests' key.
struct Places {
    TempDir tmp;
    fs::path library = tmp.path() / "Wavetables";
    fs::path packages = tmp.path() / "Packages";
    preset::ContentPlaces places{library, ovp::InPlaceSetup{{packages}, {ovp_test::keys().trusted.public_hex}}};

    Places() {
        fs::create_directories(library);
        fs::create_directories(packages);
    }
};

// A signed wavetable package with the given files under "content".
inline bool add_wavetable_pack(const Places& p, const std::string& id,
                               const std::vector<std::pair<std::string, std::string>>& content) {
    ovp_test::PackageDraft draft;
    draft.id = id;
    draft.title = id;
    draft.kind = "wavetables";
    draft.content = content;
    const fs::path folder = ovp_test::write_package(p.packages / (id + ".ovp"), draft);
    const fs::path scratch = p.tmp.path() / "scratch";
    fs::create_directories(scratch);
    return ovp_test::sign_package(ovp_test::keys().trusted, folder, scratch);
}

}  // namespace preset_test
