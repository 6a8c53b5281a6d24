// RECORD through the view panel's own passes, with the editor's captures and
// a live renderer whose pictures come back a pass after their post: what the
// take's timeline pairs with each time, and a recording that never got a
// picture.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <thread>
#include <vector>

#include "gui/view/captures.h"
#include "gui/view/recording.h"
#include "gui/view/view_rig.h"
#include "lib/tesselune_plugin.h"
#include "lab_genesis/take_format.h"
#include "paths/paths.h"
#include "video/recorder.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using view_test::ViewRig;

struct RecordingRig {
    explicit RecordingRig(bool delivers = true,
                          std::shared_ptr<audio::dsp::GpuData> data = std::make_shared<audio::dsp::GpuData>())
        : gpu(std::move(data)), rig(view_test::CENTRE_SIZE, delivers) {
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

    std::shared_ptr<audio::dsp::GpuData> gpu;
    std::unique_ptr<gui::EditorCaptures> captures = std::make_unique<gui::EditorCaptures>(gpu, std::make_shared<gui::Mailboxes>());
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

// Notes played by the plug-in's own blocks while the editor passes come
// only every 0.12 s of sound, as under the software renderer: each note's
// change reaches the timeline at the note's own frame, within one frame of
// a 30 fps bounce, not at the pass after it. Onsets just after a pass, where
// a pass-stamped record is latest; and just before one, in the last 20
// frames of its last block, where that pass reads the note at the start of
// its attack, barely sounding, and where (passes 8 and 24, on a whole
// 1024-frame chunk) the pass's clock already lies past the note.
struct NotePlacement {
    const char* name;
    std::vector<std::uint64_t> passes;  // the notes begin near these passes
    std::int64_t offset;                // take frames from the pass
};

void notes_reach_the_timeline_at_their_frames(const NotePlacement& c) {
    constexpr double RATE = 48000.0;
    constexpr std::uint32_t BLOCK = 480;
    constexpr std::uint64_t BLOCKS_PER_PASS = 12;
    constexpr std::uint64_t PASS_FRAMES = BLOCK * BLOCKS_PER_PASS;
    constexpr double VIDEO_FRAME_S = 1.0 / 30.0;
    lib::TesselunePlugin plugin;
    const framework::AudioLayout layout{0, 2};
    const framework::BufferConfig config{static_cast<float>(RATE), 1, BLOCK, framework::ProcessMode::Offline};
    framework::InitContext init;
    ASSERT_TRUE(plugin.initialize(layout, config, init));
    plugin.reset();
    std::vector<float> left(BLOCK), right(BLOCK);
    float* const channels[] = {left.data(), right.data()};
    std::uint64_t fed = 0;
    const auto play = [&](std::vector<framework::NoteEvent> events) {
        framework::ProcessContext context;
        context.events = events;
        context.process_mode = framework::ProcessMode::Offline;
        plugin.process(channels, BLOCK, context);
        fed += BLOCK;
    };
    play({});  // the block publishes its rate before the take starts

    RecordingRig r(true, plugin.engine().gpu_data());
    r.rig.data = r.gpu.get();
    // The editor's clock keeps the sound's pace, so that a note rings down
    // between passes as it would.
    r.rig.h.step_s = static_cast<double>(PASS_FRAMES) / RATE;
    r.pass();
    r.captures->start_recording(*r.rig.state, r.rig.h.time_s);
    ASSERT_TRUE(r.rig.state->recorder);
    fed = 0;

    struct Note {
        std::uint64_t on;  // take frames
        std::uint64_t off;
    };
    // 0.25 s notes about a second apart.
    std::vector<Note> notes;
    for (const std::uint64_t pass : c.passes) {
        const auto on = static_cast<std::uint64_t>(static_cast<std::int64_t>(pass * PASS_FRAMES) + c.offset);
        notes.push_back({on, on + 12000});
    }
    const std::uint64_t end = 30 * PASS_FRAMES;
    while (fed < end) {
        for (std::uint64_t b = 0; b < BLOCKS_PER_PASS; ++b) {
            std::vector<framework::NoteEvent> events;
            for (const Note& n : notes) {
                for (const auto& [at, kind] : {std::pair{n.on, framework::NoteEvent::Kind::NoteOn},
                                               std::pair{n.off, framework::NoteEvent::Kind::NoteOff}}) {
                    if (at >= fed && at < fed + BLOCK) {
                        framework::NoteEvent e;
                        e.kind = kind;
                        e.number = 60;
                        e.value = kind == framework::NoteEvent::Kind::NoteOn ? 0.3f : 0.0f;
                        e.timing = static_cast<std::uint32_t>(at - fed);
                        events.push_back(e);
                    }
                }
            }
            play(std::move(events));
        }
        // The pass sees the sound the recorder has taken: every whole chunk.
        const double drained = static_cast<double>(fed / audio::dsp::AUDIO_CHUNK_FRAMES * audio::dsp::AUDIO_CHUNK_FRAMES) / RATE;
        const auto deadline = std::chrono::steady_clock::now() + 20s;
        while (r.rig.state->recorder->take_seconds(0.0) < drained - 1e-9 && std::chrono::steady_clock::now() < deadline) {
            std::this_thread::sleep_for(1ms);
        }
        r.pass();
    }
    r.captures->stop_recording(*r.rig.state);
    const auto [out, err] = r.outcomes();
    ASSERT_NE(out.find("RECORD salvato: "), std::string::npos) << out << err;

    const std::vector<fs::path> takes = entries(r.snapshots() / "Takes");
    ASSERT_EQ(takes.size(), 1u);
    const auto bytes = lab_genesis::read_file_text(takes[0] / lab_genesis::TIMELINE_FILE);
    ASSERT_TRUE(bytes.has_value()) << bytes.error();
    const auto timeline = lab_genesis::read_timeline(std::as_bytes(std::span(*bytes)));
    ASSERT_TRUE(timeline.has_value()) << timeline.error();
    const auto& records = timeline->frames;
    for (std::size_t i = 1; i < records.size(); ++i) EXPECT_GE(records[i].t, records[i - 1].t) << "record " << i;
    for (const Note& n : notes) {
        const double onset = static_cast<double>(n.on) / RATE;
        SCOPED_TRACE("note at " + std::to_string(onset) + " s");
        // The field before the note and at its loudest.
        float before = 0.0f;
        float loudest = 0.0f;
        for (const lab_genesis::TakeFrame& f : records) {
            if (f.t < onset - VIDEO_FRAME_S) before = f.uniforms.excitation;
            if (f.t >= onset - VIDEO_FRAME_S && f.t < onset + 0.25) loudest = std::max(loudest, f.uniforms.excitation);
        }
        ASSERT_GT(loudest - before, 0.05f) << "the note moves the field";
        // What a bounce shows at each time is the latest record at or before it.
        // From half a second before it, when the note before has rung down.
        const auto first = std::ranges::find_if(records, [&](const lab_genesis::TakeFrame& f) {
            return f.t >= onset - 0.5 && f.uniforms.excitation > before + 0.5f * (loudest - before);
        });
        ASSERT_NE(first, records.end());
        EXPECT_NEAR(first->t, onset, VIDEO_FRAME_S) << "the record showing the note lies within a video frame of it";
    }
}

TEST(ViewTake, ANoteBetweenSlowPassesReachesTheTimelineAtItsOwnFrame) {
    const std::vector<NotePlacement> cases = {
        {"137 frames after a pass", {3, 13, 23}, 137},
        {"20 frames before a pass", {3, 13, 23}, -20},
        {"20 frames before a pass whose clock is past it", {8, 24}, -20},
    };
    for (const NotePlacement& c : cases) {
        SCOPED_TRACE(c.name);
        notes_reach_the_timeline_at_their_frames(c);
    }
}

}  // namespace
