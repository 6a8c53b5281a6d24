// Shared pieces of the preset tests: WAV files written byte by byte (no
// audio library involved), and a library and package root in a temporary folder.
#pragma once

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "ovp/package_fixture.h"
#include "preset/content_places.h"

namespace preset_test {

using ovp_test::fs::path;
using ovp_test::read_file;
using ovp_test::TempDir;
using ovp_test::write_file;
namespace fs = std::filesystem;

inline void put_u16(std::string& s, std::uint16_t v) {
    s += static_cast<char>(v & 0xFF);
    s += static_cast<char>(v >> 8);
}
inline void put_u32(std::string& s, std::uint32_t v) {
    for (int b = 0; b < 4; ++b) s += static_cast<char>((v >> (8 * b)) & 0xFF);
}

// A canonical RIFF/WAVE file: format 1 (integer PCM) or 3 (IEEE float).
inline std::string wav_bytes(std::uint16_t format, std::uint16_t channels, std::uint16_t bits, const std::string& data) {
    std::string s = "RIFF";
    put_u32(s, static_cast<std::uint32_t>(36 + data.size()));
    s += "WAVEfmt ";
    put_u32(s, 16);
    put_u16(s, format);
    put_u16(s, channels);
    put_u32(s, 48000);
    put_u32(s, 48000u * channels * bits / 8);
    put_u16(s, static_cast<std::uint16_t>(channels * bits / 8));
    put_u16(s, bits);
    s += "data";
    put_u32(s, static_cast<std::uint32_t>(data.size()));
    return s + data;
}

inline std::string pcm16_wav(const std::vector<std::int16_t>& interleaved, std::uint16_t channels = 1) {
    std::string data;
    for (std::int16_t x : interleaved) put_u16(data, static_cast<std::uint16_t>(x));
    return wav_bytes(1, channels, 16, data);
}

inline std::string float_wav(const std::vector<float>& samples) {
    std::string data;
    for (float x : samples) {
        std::uint32_t bits = 0;
        std::memcpy(&bits, &x, 4);
        put_u32(data, bits);
    }
    return wav_bytes(3, 1, 32, data);
}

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
