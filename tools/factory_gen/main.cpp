// Writes a factory content package into a folder; run by the build.
// Usage: factory_gen wavetables|scales OUTPUT_FOLDER
// The package is made beside its final place and renamed over it, so the
// folder never holds half a package or a file of an older recipe list.
#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "scales.h"
#include "wavetable_names.h"
#include "wavetables.h"

namespace fs = std::filesystem;

namespace {

// The views point at string literals, which live as long as the program. The id also names the
// package's folder, so changing it moves the output.
struct PackageInfo {
    std::string_view id;
    std::string_view kind;
    std::string_view title;
    std::string_view description;
};

constexpr PackageInfo WAVETABLES{"orvenmark.wavetables.factory", "wavetables", "Factory Wavetables",
                                 "The instrument's own wavetables, made from recipes: basic shapes, pulse width, hard "
                                 "sync, vocal formants, additive and drawbars, FM, phase distortion, wavefolding, "
                                 "spectral sweeps, bells and reduced-resolution digital."};
constexpr PackageInfo SCALES{"orvenmark.scales.factory", "scales", "Factory Scales",
                             "Tunings computed from their definitions: equal divisions, just and harmonic scales, "
                             "Pythagorean, meantones, well temperaments, non-octave scales and approximations of "
                             "gamelan and maqam tunings. The keyboard maps (.tun) put C4 at 256.87 Hz, the "
                             "instrument's house pitch of A = 432 Hz."};
// Raised whenever the content changes, so an installed library updates.
constexpr std::string_view VERSION = "1.0.1";

// Escapes only quotes and backslashes. A text passed in must hold no line breaks or other control
// characters, which JSON does not allow unescaped.
std::string json_text(std::string_view s) {
    std::string out = "\"";
    for (char c : s) {
        if (c == '"' || c == '\\') out += '\\';
        out += c;
    }
    return out + "\"";
}

// An error from making the folder is not checked here, because opening the file then fails and the
// result is false. The flush brings out buffered write errors before the answer is given.
bool write_file(const fs::path& path, std::string_view bytes) {
    std::error_code ec;
    fs::create_directories(path.parent_path(), ec);
    std::ofstream out(path, std::ios::binary);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    return static_cast<bool>(out.flush());
}

void put_u32(std::string& out, std::uint32_t v) {
    // Lowest byte first, as WAV requires, whatever the machine's own byte order: 0x12345678
    // becomes 78 56 34 12.
    for (int i = 0; i < 4; ++i) out += static_cast<char>((v >> (8 * i)) & 0xFF);
}
void put_u16(std::string& out, std::uint16_t v) {
    out += static_cast<char>(v & 0xFF);
    out += static_cast<char>(v >> 8);
}

// A mono 32-bit float WAV of the frames one after another.
std::string wav_bytes(const std::vector<std::vector<float>>& frames) {
    std::uint32_t samples = 0;
    for (const auto& f : frames) samples += static_cast<std::uint32_t>(f.size());
    // The sizes in a WAV header are 32 bits wide, so a table has to stay just under 2^30 samples.
    const std::uint32_t data_bytes = samples * 4;
    std::string out;
    out += "RIFF";
    // The size counts everything after this field: 4 bytes of WAVE, 24 of the format chunk and 8
    // of the data header, then the samples.
    put_u32(out, 36 + data_bytes);
    out += "WAVEfmt ";
    put_u32(out, 16);
    put_u16(out, 3);  // IEEE float
    put_u16(out, 1);
    put_u32(out, 48000);
    // Bytes per second: one channel of 4 bytes a sample. This, the frame size and the bit depth
    // below must change together.
    put_u32(out, 48000 * 4);
    put_u16(out, 4);
    put_u16(out, 32);
    out += "data";
    put_u32(out, data_bytes);
    for (const auto& f : frames) {
        for (float x : f) {
            std::uint32_t bits = 0;
            // Copies the float's bit pattern; a cast would convert the value to an integer
            // instead.
            std::memcpy(&bits, &x, 4);
            put_u32(out, bits);
        }
    }
    return out;
}

// The factory_digests tool finds the version by searching for its quoted key and replaces the text
// behind it, so the key has to appear once with a plain quoted value.
std::string manifest(const PackageInfo& info) {
    return "{\n  \"ovp\": 1,\n  \"id\": " + json_text(info.id) + ",\n  \"kind\": " + json_text(info.kind) +
           ",\n  \"targets\": [\"tesselune-v2\"],\n  \"title\": " + json_text(info.title) +
           ",\n  \"author\": \"Orvenmark\",\n  \"version\": " + json_text(VERSION) + ",\n  \"description\": " +
           json_text(info.description) + "\n}\n";
}

bool write_wavetables(const fs::path& content) {
    using factory_gen::WAVETABLE_NAMES;
    std::atomic<std::size_t> next{0};
    std::atomic<bool> failed{false};
    std::mutex log_mutex;
    {
        // hardware_concurrency may return 0 when the count is unknown; the outer max still gives
        // one worker. 2 gives two, 16 gives four.
        const unsigned workers = std::max(1u, std::min(std::thread::hardware_concurrency(), 4u));
        // The threads join when this vector is destroyed at the end of the block, so failed is
        // read only after all work is done, and the variables the workers hold by reference
        // outlive them.
        std::vector<std::jthread> threads;
        for (unsigned w = 0; w < workers; ++w) {
            threads.emplace_back([&] {
                // The atomic increment gives every index to exactly one worker, and a free worker
                // takes the next table whatever the others are doing.
                for (std::size_t i = next++; i < WAVETABLE_NAMES.size(); i = next++) {
                    const auto& table = WAVETABLE_NAMES[i];
                    const auto frames = factory_gen::make_wavetable(table);
                    const fs::path path = content / table.family / (std::string(table.name) + ".wav");
                    if (!frames || !write_file(path, wav_bytes(*frames))) {
                        // The lock keeps messages from mixing. A failure does not end the loop, so
                        // one run reports each table that went wrong.
                        std::lock_guard lock(log_mutex);
                        std::fprintf(stderr, "factory_gen: %s\n",
                                     frames ? ("cannot write " + path.string()).c_str() : frames.error().c_str());
                        failed = true;
                    }
                }
            });
        }
    }
    return !failed;
}

bool write_scales(const fs::path& content) {
    for (const auto& scale : factory_gen::factory_scales()) {
        const fs::path folder = content / scale.folder;
        // Stops at the first file that cannot be written, unlike the wavetables.
        if (!write_file(folder / (scale.file + ".scl"), factory_gen::scl_text(scale))) return false;
        if (scale.has_tun && !write_file(folder / (scale.file + ".tun"), factory_gen::tun_text(scale))) return false;
    }
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    // argv[1] is read only when both arguments are there; otherwise the empty text matches neither
    // name and the usage is printed.
    const std::string_view what = argc == 3 ? argv[1] : "";
    if (what != "wavetables" && what != "scales") {
        std::fprintf(stderr, "usage: factory_gen wavetables|scales OUTPUT_FOLDER\n");
        return 2;
    }
    const PackageInfo& info = what == "wavetables" ? WAVETABLES : SCALES;
    const fs::path out = argv[2];
    const fs::path final_dir = out / (std::string(info.id) + ".ovp");
    // In the same parent folder as the final one, so the rename stays within one file system.
    const fs::path work_dir = out / (std::string(info.id) + ".ovp.new");
    std::error_code ec;
    // An interrupted run may have left this folder behind, and its old files would end up in the
    // new package.
    fs::remove_all(work_dir, ec);
    fs::create_directories(work_dir / "content", ec);
    const bool ok = what == "wavetables" ? write_wavetables(work_dir / "content") : write_scales(work_dir / "content");
    // The manifest is written last, after all content. On failure the package already in place has
    // not been touched.
    if (!ok || !write_file(work_dir / "manifest.json", manifest(info))) {
        std::fprintf(stderr, "factory_gen: %s package not written\n", std::string(what).c_str());
        return 1;
    }
    // A folder cannot be renamed over one that has files in it, so the old package goes first. If
    // removing it fails, the rename fails too and sets ec again, which is why one check is enough.
    fs::remove_all(final_dir, ec);
    fs::rename(work_dir, final_dir, ec);
    if (ec) {
        std::fprintf(stderr, "factory_gen: %s\n", ec.message().c_str());
        return 1;
    }
    return 0;
}
