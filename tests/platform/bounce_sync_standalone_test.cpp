// A take played on the built standalone program's computer keyboard with
// real XTest keys (notes held a second, then 1.3 s of silence), bounced
// through the prompt's BOUNCE at 30 fps: each sound onset in the bounced
// MP4's audio is followed by the picture's change within one video frame.
// The delays are kept in build/artefacts/bounce_sync.txt.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "gui_theme/theme.h"

#include "support/bounded_child.h"
#include "support/standalone_rig.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// The prompt toast in the 1180 x 760 window.
constexpr int SYNC_TOAST_X = 590;
constexpr int SYNC_TOAST_FILL_Y = 47;
constexpr int SYNC_TOAST_ROW_Y = 59;
constexpr int SYNC_BOUNCE_X = 684;
constexpr double VIDEO_FPS = 30.0;
constexpr int COMPARED_SIDE = 128;  // the frames compared, scaled down and grey
constexpr double DECODED_RATE = 48000.0;

std::size_t output_lines_with(const fs::path& file, const std::string& text) {
    std::ifstream in(file);
    std::size_t n = 0;
    for (std::string line; std::getline(in, line);) n += line.starts_with(text) ? 1 : 0;
    return n;
}

// The width of the toast's fill on a row through its top; 0 without one.
int prompt_toast_width(const test_support::Capture& c, std::uint32_t fill) {
    if (c.width == 0 || (c.pixel(SYNC_TOAST_X, SYNC_TOAST_FILL_Y) & 0xFFFFFF) != fill) return 0;
    int left = SYNC_TOAST_X;
    int right = SYNC_TOAST_X;
    while (left > 0 && (c.pixel(static_cast<std::uint32_t>(left - 1), SYNC_TOAST_FILL_Y) & 0xFFFFFF) == fill) --left;
    while (right < 1179 && (c.pixel(static_cast<std::uint32_t>(right + 1), SYNC_TOAST_FILL_Y) & 0xFFFFFF) == fill) ++right;
    return right - left + 1;
}

std::string file_bytes(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Where the sound starts after at least 0.3 s below -50 dBFS: the first
// millisecond whose level rises above it.
std::vector<double> sound_onsets_s(const std::vector<float>& mono) {
    constexpr std::size_t WINDOW = 48;
    constexpr float QUIET = 0.00316f;
    std::vector<double> out;
    std::size_t quiet_windows = 0;
    for (std::size_t w = 0; (w + 1) * WINDOW <= mono.size(); ++w) {
        float peak = 0.0f;
        for (std::size_t i = w * WINDOW; i < (w + 1) * WINDOW; ++i) peak = std::max(peak, std::fabs(mono[i]));
        if (peak < QUIET) {
            ++quiet_windows;
            continue;
        }
        if (quiet_windows >= 300) {
            std::size_t i = w * WINDOW;
            while (std::fabs(mono[i]) < QUIET) ++i;
            out.push_back(static_cast<double>(i) / DECODED_RATE);
        }
        quiet_windows = 0;
    }
    return out;
}

class BounceSyncStandalone : public test_support::StandaloneRig {};

// Disabled for its cost, a measure run by hand: the take and the software
// renderer's 250 frames at 1024 take 45 to 110 s on four cores, minutes
// under ASan on two busy ones.
TEST_F(BounceSyncStandalone, DISABLED_EachBouncedOnsetChangesThePictureWithinOneFrame) {
    ASSERT_NO_FATAL_FAILURE(write_prefs([](prefs::Prefs& p) {
        p.video_size = 1024;
        p.video_fps = 30;
        p.keep_bounce_data = true;
    }));
    fs::create_directories(home_ / "bin");
    std::ofstream(home_ / "bin" / "xdg-open") << "#!/bin/sh\nexit 0\n";
    fs::permissions(home_ / "bin" / "xdg-open", fs::perms::owner_all);
    const fs::path out = home_ / "stdout.txt";
    const auto p = start({"TSL2_RECORD=8", "TSL2_QWERTY=1", "PATH=" + (home_ / "bin").string() + ":" + std::getenv("PATH")},
                         out.string());
    ASSERT_TRUE(p);
    move(1100, 300);

    // Three notes as a player holds them: the hold is the input itself.
    for (int n = 0; n < 3; ++n) {
        std::this_thread::sleep_for(1300ms);
        key(XK_a, true);
        std::this_thread::sleep_for(1000ms);
        key(XK_a, false);
    }
    ASSERT_TRUE(eventually([&] { return output_lines_with(out, "RECORD salvato: ") >= 1; })) << p->err();
    const fs::path snapshots = home_ / "Orvenmark" / "Tesselune V2" / "Snapshots";
    std::vector<fs::path> takes;
    for (const auto& e : fs::directory_iterator(snapshots / "Takes")) takes.push_back(e.path());
    ASSERT_EQ(takes.size(), 1u);
    // The prompt's BOUNCE, once the prompt (its question and two buttons)
    // shows.
    const gui::Color32 c = gui_theme::AUREO.bg_widget;
    const std::uint32_t fill = (std::uint32_t{c.r} << 16) | (std::uint32_t{c.g} << 8) | c.b;
    (void)shot_until([&](const test_support::Capture& shown) { return prompt_toast_width(shown, fill) > 330; });
    click(SYNC_BOUNCE_X, SYNC_TOAST_ROW_Y);
    move(1100, 300);
    // Every frame drawn at 1024 in software: minutes on a busy machine.
    ASSERT_TRUE(eventually([&] { return output_lines_with(out, "BOUNCE salvato: ") >= 1; }, 240s * bounded::TIME_SCALE))
        << p->err();
    const fs::path bounced = snapshots / (takes[0].stem().string() + "_1024.mp4");
    ASSERT_TRUE(fs::exists(bounced));
    stop(*p);

    // The bounced picture, grey at SIDE², and its sound, mono at 48 kHz.
    const fs::path frames_file = home_ / "frames.gray";
    const fs::path sound_file = home_ / "sound.f32";
    ASSERT_EQ(std::system(("ffmpeg -v error -y -i '" + bounced.string() + "' -vf scale=" + std::to_string(COMPARED_SIDE) + ":" +
                           std::to_string(COMPARED_SIDE) + ",format=gray -f rawvideo '" + frames_file.string() + "'")
                              .c_str()),
              0);
    ASSERT_EQ(std::system(("ffmpeg -v error -y -i '" + bounced.string() + "' -vn -ac 1 -ar 48000 -f f32le '" +
                           sound_file.string() + "'")
                              .c_str()),
              0);
    const std::string pixels = file_bytes(frames_file);
    const std::string sound_bytes = file_bytes(sound_file);
    std::vector<float> sound(sound_bytes.size() / 4);
    std::memcpy(sound.data(), sound_bytes.data(), sound.size() * 4);
    const std::size_t frame_bytes = COMPARED_SIDE * COMPARED_SIDE;
    const std::size_t frames = pixels.size() / frame_bytes;
    ASSERT_GT(frames, 100u);
    // How much each frame differs from the one before.
    std::vector<double> diff(frames, 0.0);
    for (std::size_t f = 1; f < frames; ++f) {
        double sum = 0.0;
        for (std::size_t i = 0; i < frame_bytes; ++i) {
            sum += std::abs(static_cast<int>(static_cast<unsigned char>(pixels[f * frame_bytes + i])) -
                            static_cast<int>(static_cast<unsigned char>(pixels[(f - 1) * frame_bytes + i])));
        }
        diff[f] = sum / static_cast<double>(frame_bytes);
    }

    const std::vector<double> onsets = sound_onsets_s(sound);
    float loudest = 0.0f;
    for (const float x : sound) loudest = std::max(loudest, std::fabs(x));
    ASSERT_EQ(onsets.size(), 3u) << "three notes in the bounced sound (" << sound.size() << " samples, peak "
                                 << loudest << ")";
    // The picture never rests: the sand keeps moving while a note sounds
    // and while it rings down, so a fixed threshold over that stir misses a
    // note repeated on its own ringing mode (1.9 against a stir of 1.2). The
    // note's first frame is the one that changes most from the frame before
    // in the second around it; it must still stand out over the stir.
    std::vector<double> delays_ms;
    std::vector<double> ratios;
    for (const double onset : onsets) {
        const auto first = static_cast<std::size_t>(std::max(0.0, std::floor((onset - 0.5) * VIDEO_FPS)));
        const auto last_quiet = static_cast<std::size_t>(std::floor((onset - 0.1) * VIDEO_FPS));
        const std::size_t end = std::min(frames, static_cast<std::size_t>(std::floor((onset + 0.5) * VIDEO_FPS)) + 1);
        std::vector<double> before(diff.begin() + static_cast<std::ptrdiff_t>(first + 1),
                                   diff.begin() + static_cast<std::ptrdiff_t>(std::min(last_quiet + 1, frames)));
        std::sort(before.begin(), before.end());
        const double stir = before.empty() ? 0.0 : before[before.size() / 2];
        const std::size_t changed = static_cast<std::size_t>(
            std::max_element(diff.begin() + static_cast<std::ptrdiff_t>(first + 1), diff.begin() + static_cast<std::ptrdiff_t>(end)) -
            diff.begin());
        delays_ms.push_back((static_cast<double>(changed) / VIDEO_FPS - onset) * 1000.0);
        ratios.push_back(diff[changed] / std::max(stir, 0.01));
    }
    std::ostringstream figures;
    std::vector<double> sorted = delays_ms;
    std::sort(sorted.begin(), sorted.end());
    std::size_t within = 0;
    for (std::size_t i = 0; i < delays_ms.size(); ++i) {
        figures << delays_ms[i] << " (x" << ratios[i] << ") ";
        within += delays_ms[i] > -1000.0 / VIDEO_FPS && delays_ms[i] <= 1000.0 / VIDEO_FPS ? 1 : 0;
    }
    figures << "| min " << sorted.front() << " median " << sorted[sorted.size() / 2] << " max " << sorted.back()
            << " ms | " << within << "/" << delays_ms.size() << " within one frame\n";
    const fs::path artefacts = TSL2_ARTEFACT_DIR;
    fs::create_directories(artefacts);
    std::ofstream(artefacts / "bounce_sync.txt", std::ios::app) << figures.str();
    std::printf("bounce delays (ms): %s", figures.str().c_str());
    for (std::size_t i = 0; i < delays_ms.size(); ++i) {
        SCOPED_TRACE("onset at " + std::to_string(onsets[i]) + " s");
        EXPECT_GT(ratios[i], 1.3) << "the note's change stands out over the stir";
        EXPECT_GT(delays_ms[i], -1000.0 / VIDEO_FPS) << "the picture never changes a frame before its sound";
        EXPECT_LE(delays_ms[i], 1000.0 / VIDEO_FPS) << "the picture changes within one frame after its sound";
    }
}

}  // namespace
