// RECORD through the view panel's own passes, with the editor's captures and
// a live renderer whose pictures come back a pass after their post: what the
// take's timeline pairs with each time, and a recording that never got a
// picture.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <thread>

#include "gui/view/captures.h"
#include "gui/view/recording.h"
#include "gui/view/view_rig.h"
#include "lab_genesis/take_format.h"
#include "paths/paths.h"
#include "video/recorder.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using view_test::ViewRig;

struct RecordingRig {
    explicit RecordingRig(bool delivers = true) : rig(view_test::CENTRE_SIZE, delivers) {
        rig.captures = captures.get();
        rig.state->prefs.keep_bounce_data = true;
        // A sounding partial keeps the field moving, so every pass posts.
        rig.gpu.partials[0].store(audio::dsp::pack_partial({220.0f, 0.5f}));
    }
    ~RecordingRig() {
        rig.state->workers.join_all();
        captures.reset();
    }
    // One pass; the renderer finishes its post before the next, so each
    // picture shows in the pass after the one that posted it.
    void pass() {
        rig.pass();
        EXPECT_TRUE(rig.live->wait_idle(10s));
    }
    // The recordings' outcome lines on standard output and error.
    // What the frame reports with the window open when `in_window`.
    std::pair<std::string, std::string> outcomes(bool in_window = false) {
        rig.state->workers.join_all();
        testing::internal::CaptureStdout();
        testing::internal::CaptureStderr();
        gui::take_recording_outcomes(*rig.state, in_window);
        std::string err = testing::internal::GetCapturedStderr();
        return {testing::internal::GetCapturedStdout(), std::move(err)};
    }
    fs::path snapshots() const { return *paths::product("Snapshots"); }

    std::shared_ptr<audio::dsp::GpuData> gpu = std::make_shared<audio::dsp::GpuData>();
    std::unique_ptr<gui::EditorCaptures> captures = std::make_unique<gui::EditorCaptures>(gpu);
    ViewRig rig;
};

std::vector<fs::path> entries(const fs::path& dir) {
    std::vector<fs::path> out;
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(dir, ec)) out.push_back(e.path());
    return out;
}

// Every frame record holds the inputs its own pass built, at that pass's
// time: the field block's clock, stamped by the pass, reads the record's
// time; so the bounce's picture follows the take's sound.
TEST(ViewTake, EachTimelineRecordHoldsThePassInputsAtThatPassTime) {
    RecordingRig r;
    r.rig.state->record_stop_after = 0.5f;
    std::optional<double> start;
    int passes = 0;
    while (r.rig.state->record_stop_after && passes < 400) {
        r.pass();
        if (!start) start = r.captures->recording_since(*r.rig.state);
        ++passes;
    }
    ASSERT_TRUE(start.has_value());
    ASSERT_FALSE(r.rig.state->record_stop_after) << "the take started and stopped by itself";
    const auto [out, err] = r.outcomes();
    ASSERT_NE(out.find("RECORD salvato: "), std::string::npos) << out << err;

    const std::vector<fs::path> takes = entries(r.snapshots() / "Takes");
    ASSERT_EQ(takes.size(), 1u);
    const auto bytes = lab_genesis::read_file_text(takes[0] / lab_genesis::TIMELINE_FILE);
    ASSERT_TRUE(bytes.has_value()) << bytes.error();
    const auto timeline = lab_genesis::read_timeline(std::as_bytes(std::span(*bytes)));
    ASSERT_TRUE(timeline.has_value()) << timeline.error();
    ASSERT_GE(timeline->frames.size(), 20u) << "a 0.5 s take at 60 passes a second";
    double last_t = -1.0;
    for (std::size_t i = 0; i < timeline->frames.size(); ++i) {
        const lab_genesis::TakeFrame& f = timeline->frames[i];
        SCOPED_TRACE("frame record " + std::to_string(i));
        EXPECT_NEAR(f.uniforms.time, static_cast<float>(*start + f.t), 1e-4f)
            << "the record's time is the time its inputs were built";
        EXPECT_GT(f.t, last_t);
        last_t = f.t;
    }
    EXPECT_NEAR(timeline->frames[1].t - timeline->frames[0].t, r.rig.h.step_s, 1e-9) << "one record a pass";
}

// RECORD and STOP with no picture in between (no GPU here) make no video:
// the failure is reported instead of "RECORD salvato", on the console and
// in the window's toast with its reason, and neither the empty MP4 nor the
// take is left behind.
TEST(ViewTake, ARecordingThatNeverGotAPictureFailsAndLeavesNoFile) {
    RecordingRig r(false);
    r.pass();
    r.captures->start_recording(*r.rig.state, r.rig.h.time_s);
    ASSERT_TRUE(r.rig.state->recorder);
    const fs::path mp4 = r.rig.state->recorder->path();
    for (int i = 0; i < 5; ++i) r.pass();
    r.captures->stop_recording(*r.rig.state);
    const auto [out, err] = r.outcomes(true);
    EXPECT_EQ(out, "");
    EXPECT_NE(err.find("RECORD fallito: " + std::string(video::NO_PICTURE_ERROR) + "\n"), std::string::npos) << err;
    EXPECT_EQ(r.rig.state->toast_request, "Recording failed  \u00B7  " + std::string(video::NO_PICTURE_ERROR));
    EXPECT_FALSE(fs::exists(mp4)) << "no empty MP4";
    EXPECT_TRUE(entries(r.snapshots() / "Takes").empty()) << "no take without a picture";
    EXPECT_FALSE(r.rig.state->last_take);
}

// An audio thread that falls behind the wall clock (a loaded machine) makes
// half a pass of sound each pass: the take's pictures keep to the sound they
// were drawn from, so its sound spans its video instead of ending halfway.
TEST(ViewTake, PicturesKeepToTheSoundWhenTheAudioFallsBehindTheClock) {
    RecordingRig r;
    r.gpu->sample_rate.store(48000.0f);
    constexpr std::uint32_t FRAMES_PER_PASS = 400;  // 1/120 s against passes of 1/60 s
    r.rig.state->record_stop_after = 0.25f;
    std::uint64_t fed = 0;
    int passes = 0;
    while (r.rig.state->record_stop_after && passes < 400) {
        if (r.rig.state->recorder) {
            auto box = r.gpu->audio_capture_free.pop();
            ASSERT_TRUE(box.has_value());
            std::fill_n((*box)->data(), FRAMES_PER_PASS * 2, 0.25f);
            ASSERT_TRUE(r.gpu->audio_capture_full.push({std::move(*box), FRAMES_PER_PASS}));
            fed += FRAMES_PER_PASS;
            // The recorder takes it off the queue on its own thread.
            const double sound = static_cast<double>(fed) / 48000.0;
            const auto end = std::chrono::steady_clock::now() + 20s;
            while (r.rig.state->recorder->take_seconds(0.0) < sound - 1e-9 && std::chrono::steady_clock::now() < end) {
                std::this_thread::sleep_for(1ms);
            }
        }
        r.pass();
        ++passes;
    }
    ASSERT_FALSE(r.rig.state->record_stop_after) << "the take ended after 0.25 s of sound";
    const auto [out, err] = r.outcomes();
    ASSERT_NE(out.find("RECORD salvato: "), std::string::npos) << out << err;

    const std::vector<fs::path> takes = entries(r.snapshots() / "Takes");
    ASSERT_EQ(takes.size(), 1u);
    // The timeline alone: pictures the recorder's channel dropped on a
    // loaded machine shorten the description, not the records.
    const auto bytes = lab_genesis::read_file_text(takes[0] / lab_genesis::TIMELINE_FILE);
    ASSERT_TRUE(bytes.has_value()) << bytes.error();
    const auto timeline = lab_genesis::read_timeline(std::as_bytes(std::span(*bytes)));
    ASSERT_TRUE(timeline.has_value()) << timeline.error();
    const double sound_s = static_cast<double>(fs::file_size(takes[0] / lab_genesis::AUDIO_FILE) /
                                               lab_genesis::AUDIO_FRAME_BYTES) / 48000.0;
    EXPECT_NEAR(sound_s, static_cast<double>(fed) / 48000.0, 1e-9) << "every frame fed is in the take";
    EXPECT_GE(sound_s, 0.25);
    ASSERT_GE(timeline->frames.size(), 2u);
    const double last_t = timeline->frames.back().t;
    const double pass_sound = FRAMES_PER_PASS / 48000.0;
    EXPECT_LE(last_t, sound_s + 1e-9) << "no picture lies beyond the sound";
    EXPECT_GE(last_t, sound_s - 2.0 * pass_sound) << "the pictures reach the sound's end";
}

}  // namespace
