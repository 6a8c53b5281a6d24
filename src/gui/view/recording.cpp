#include "gui/view/recording.h"

#include <algorithm>
#include <cstdio>
#include <string>
#include <system_error>

#include "gui/state/gui_state.h"
#include "gui/state/worker_failure.h"
#include "lab_genesis/take_format.h"
#include "paths/paths.h"
#include "video/capture_names.h"
#include "video/recorder.h"

namespace gui {

namespace {

namespace fs = std::filesystem;

// The live recording's frame and video side; larger sizes are the bounce's.
constexpr std::uint32_t LIVE_RECORD_SIZE = 512;

void print_line(std::FILE* stream, const std::string& text) {
    std::fprintf(stream, "%s\n", text.c_str());
    std::fflush(stream);
}

// A claimed name the recording never filled.
void remove_if_empty(const fs::path& file) {
    std::error_code ec;
    if (fs::is_regular_file(file, ec) && fs::file_size(file, ec) == 0 && !ec) fs::remove(file, ec);
}

// A recording that failed says so on the console and in the window.
void report_failure(GuiState& state, const std::string& why) {
    print_line(stderr, "RECORD fallito: " + why);
    state.toast_request = "Recording failed  \u00B7  " + why;
}

void post_outcome(Mailboxes& boxes, RecordingOutcome outcome) {
    std::lock_guard lock(boxes.recordings_mutex);
    boxes.recordings.push_back(std::move(outcome));
}

// The writer thread's end, off the editor thread: the outcome and, for a
// take kept for a bounce, its duration.
RecordingOutcome finish_recording(video::RecorderHandle& recorder, const std::optional<fs::path>& take,
                                  std::uint32_t video_size) {
    RecordingOutcome outcome;
    auto finished = recorder.finish();
    if (!finished) {
        remove_if_empty(recorder.path());
        // Without a picture the take has nothing to render again either.
        if (finished.error() == video::NO_PICTURE_ERROR && take) {
            std::error_code ec;
            fs::remove_all(*take, ec);
        }
        outcome.error = finished.error();
        return outcome;
    }
    outcome.mp4 = *finished;
    if (video_size > LIVE_RECORD_SIZE && take) {
        double duration = 0.0;
        if (auto text = lab_genesis::read_file_text(*take / lab_genesis::TAKE_FILE)) {
            duration = lab_genesis::take_duration(*text).value_or(0.0);
        }
        outcome.take = std::pair{*take, duration};
    }
    return outcome;
}

void close_timeline(GuiState& state) {
    if (auto writer = std::exchange(state.timeline_writer, nullptr)) {
        writer->flush();
        writer->close();
    }
}

}  // namespace

double video_quality_factor(std::uint8_t video_quality) {
    switch (video_quality) {
        case 0: return 10.0;
        case 1: return 22.0;
        default: return 40.0;
    }
}

void start_recording(GuiState& state, double now, const std::shared_ptr<audio::dsp::GpuData>& gpu) {
    if (state.recorder) return;
    const std::optional<fs::path> snapshots = paths::product("Snapshots");
    if (!snapshots) {
        print_line(stderr, "RECORD: nessuna cartella Snapshots");
        state.toast_request = "Recording failed  \u00B7  no Snapshots folder";
        return;
    }
    const bool keep_take = state.prefs.keep_bounce_data;
    // Without a take the folder is still looked at, so that an older take
    // never gets this recording's stem.
    std::optional<fs::path> takes = keep_take ? paths::takes_dir() : std::optional<fs::path>(*snapshots / "Takes");
    auto names = video::claim_recording(*snapshots, takes, keep_take && takes.has_value(), video::unix_seconds());
    if (!names) {
        report_failure(state, names.error());
        return;
    }
    const double sample_rate = lab_genesis::take_sample_rate(gpu->sample_rate.load(std::memory_order_relaxed));

    state.take_folder.reset();
    state.last_written_settings.reset();
    state.take_rate = sample_rate;
    // A change from before the take is no note of it.
    state.take_note_change = gpu->note_change_frame.load(std::memory_order_relaxed);
    state.last_record_t.reset();
    if (names->take) {
        auto timeline = std::make_unique<std::ofstream>(*names->take / lab_genesis::TIMELINE_FILE,
                                                        std::ios::binary | std::ios::trunc);
        if (timeline->is_open()) {
            *timeline << lab_genesis::timeline_header(sample_rate);  // a write error only loses frames
            state.timeline_writer = std::move(timeline);
        } else {
            state.timeline_writer.reset();
        }
        gpu->capture_visual.store(true, std::memory_order_relaxed);
        state.take_folder = names->take;
    }
    gpu->capture_audio.store(true, std::memory_order_relaxed);

    auto recorder = video::RecorderHandle::start(names->mp4, LIVE_RECORD_SIZE, LIVE_RECORD_SIZE, gpu, names->take,
                                                 sample_rate, video_quality_factor(state.prefs.video_quality));
    if (!recorder) {
        gpu->capture_audio.store(false, std::memory_order_relaxed);
        gpu->capture_visual.store(false, std::memory_order_relaxed);
        close_timeline(state);
        state.take_folder.reset();
        std::error_code ec;
        fs::remove(names->mp4, ec);
        if (names->take) fs::remove_all(*names->take, ec);
        report_failure(state, recorder.error());
        return;
    }
    state.recorder = std::shared_ptr<video::RecorderHandle>(std::move(*recorder));
    state.record_start = now;
}

void stop_recording(GuiState& state, audio::dsp::GpuData& gpu, const std::function<void()>& before_finish) {
    gpu.capture_audio.store(false, std::memory_order_relaxed);
    gpu.capture_visual.store(false, std::memory_order_relaxed);
    state.record_start.reset();
    close_timeline(state);
    std::optional<fs::path> take = std::exchange(state.take_folder, std::nullopt);
    std::shared_ptr<video::RecorderHandle> recorder = std::exchange(state.recorder, nullptr);
    if (!recorder) return;
    const std::uint32_t video_size = state.prefs.video_size;
    auto job = [recorder, take, video_size, before_finish, boxes = state.mailboxes]() {
        if (before_finish) before_finish();
        post_outcome(*boxes, finish_recording(*recorder, take, video_size));
    };
    // A refused thread finishes here: the editor waits once rather than
    // leaving the MP4 unplayable.
    if (!state.workers.start(job)) job();
}

std::optional<double> take_time(const GuiState& state, double now) {
    if (!state.recorder || !state.record_start) return std::nullopt;
    return state.recorder->take_seconds(now - *state.record_start);
}

void record_timeline(GuiState& state, const renderer::LivePost& in, double t) {
    if (!state.recorder || !state.timeline_writer) return;
    // A note that began or ended since the last record changed these inputs
    // at its own frame, not at this pass: the record goes there, so that a
    // bounce shows the change with its sound whatever the pass rate. A
    // record before it that already lies past that frame is the earliest
    // place left, never this pass's later time.
    if (in.note_change_frame != 0 && in.note_change_frame != state.take_note_change) {
        state.take_note_change = in.note_change_frame;
        if (state.take_rate > 0.0) t = static_cast<double>(in.note_change_frame - 1) / state.take_rate;
    }
    if (state.last_record_t) t = std::max(t, *state.last_record_t);
    state.last_record_t = t;
    std::string records;
    if (!state.last_written_settings || !(*state.last_written_settings == in.settings)) {
        state.last_written_settings = in.settings;
        lab_genesis::append_settings_record(records, in.settings);
    }
    lab_genesis::append_frame_record(records, t, in.view_projection, in.world, in.count, in.uniforms);
    state.timeline_writer->write(records.data(), static_cast<std::streamsize>(records.size()));
}

void record_frame(GuiState& state, const renderer::LiveFrame& frame, double t) {
    if (!state.recorder || !frame.pixels) return;
    state.recorder->push(frame.pixels, t);
}

void take_recording_outcomes(GuiState& state, bool reveal) {
    std::vector<RecordingOutcome> outcomes;
    {
        std::lock_guard lock(state.mailboxes->recordings_mutex);
        outcomes.swap(state.mailboxes->recordings);
    }
    for (RecordingOutcome& outcome : outcomes) {
        if (!outcome.mp4) {
            // At the instance's end there is no window left to tell.
            if (reveal) {
                report_failure(state, outcome.error);
            } else {
                print_line(stderr, "RECORD fallito: " + outcome.error);
            }
            continue;
        }
        print_line(stdout, "RECORD salvato: " + outcome.mp4->string());
        if (outcome.take) state.last_take = std::move(outcome.take);
        // A video that cannot be shown is told in the window too; the take's
        // BOUNCE prompt comes back when that toast has gone.
        if (reveal) paths::reveal(*outcome.mp4, failure_teller(state.mailboxes));
    }
}

}  // namespace gui
