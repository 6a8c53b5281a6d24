// Small library fixtures: a user Wavetables folder, a factory content
// folder, a signed wavetable package holding a WAV and an AIFF, and a
// Presets folder, all under one temporary folder.
#pragma once

#include <filesystem>
#include <string>

#include "gui/library/wave_labels.h"
#include "ovp/package_fixture.h"
#include "support/wav_bytes.h"

namespace library_test {

namespace fs = std::filesystem;

inline void touch(const fs::path& p, const std::string& bytes = "x") { ovp_test::write_file(p, bytes); }

// A mono 16-bit WAV of `n` samples of a square wave (period 64).
inline std::string square_wav(std::size_t n) {
    std::vector<std::int16_t> samples(n);
    for (std::size_t i = 0; i < n; ++i) samples[i] = static_cast<std::int16_t>(i % 64 < 32 ? 16000 : -16000);
    return test_support::pcm16_wav(samples);
}

// Builds a signed package folder `name` in `root` with `files` in its content.
inline fs::path signed_pack(const fs::path& root, const std::string& name, const std::string& id,
                            const std::string& title, const std::vector<std::pair<std::string, std::string>>& files) {
    ovp_test::PackageDraft draft;
    draft.id = id;
    draft.title = title;
    draft.kind = "wavetables";
    draft.content = files;
    const fs::path pkg = ovp_test::write_package(root / name, draft);
    const fs::path scratch = root.parent_path() / "scratch";
    fs::create_directories(scratch);
    EXPECT_TRUE(ovp_test::sign_package(ovp_test::keys().trusted, pkg, scratch)) << name;
    return pkg;
}

}  // namespace library_test
