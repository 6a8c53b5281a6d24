/*
 * Renders a recorded take offline into a video file. run_bounce wraps bounce_take, which loads the
 * description, timeline and signals, takes the first size for which a writer can be made, then
 * walks the output frames. For each frame it pushes the sound due by that frame's time, moves the
 * scope window to the same sample index, renders, and pushes the picture. That shared index from
 * audio_target keeps sound, scope points and picture in step. Errors come back as strings, while
 * the cancel flag and the progress figures pass through the atomics of BounceProgress.
 */
#include "bounce/run_bounce.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <new>
#include <optional>
#include <system_error>
#include <vector>

#include "audio/limiter/output_limiter.h"
#include "bounce/bounce_plan.h"
#include "bounce/cym_stream.h"
#include "lab_genesis/take_format.h"
#include "paths/file_guards.h"
#include "renderer/gpu_renderer.h"
#include "video/video_recorder.h"

namespace bounce {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view OUT_OF_MEMORY = "not enough memory to bounce the take";

// Adapts the recorder, which it owns, to BounceWriter, so the frame loop runs unchanged with a
// test's writer.
class Mp4Writer final : public BounceWriter {
public:
    explicit Mp4Writer(std::unique_ptr<video::platform::VideoRecorder> recorder) : recorder_(std::move(recorder)) {}
    std::expected<void, std::string> push_frame(std::span<const std::uint8_t> rgba, double t) override {
        return recorder_->push_frame(rgba, t);
    }
    std::expected<void, std::string> push_audio(std::span<const float> samples) override {
        return recorder_->push_audio(samples);
    }
    std::expected<void, std::string> finish() override { return recorder_->finish(); }

private:
    std::unique_ptr<video::platform::VideoRecorder> recorder_;
};

// Takes the error_code form of remove, which reports a file system error instead of throwing it:
// PartGuard's destructor calls this, and an exception leaving a destructor ends the program.
void remove_quietly(const fs::path& path) {
    std::error_code ignored;
    fs::remove(path, ignored);
}

// Mixes the whole seconds with the nanoseconds inside the current second, so two bounces within
// one second still get different values as far as the clock resolves them. A clock set before the
// epoch gives 1.
std::uint64_t clock_grain() {
    const auto since = std::chrono::system_clock::now().time_since_epoch();
    if (since.count() < 0) return 1;
    const auto secs = std::chrono::duration_cast<std::chrono::seconds>(since);
    const auto nanos = std::chrono::duration_cast<std::chrono::nanoseconds>(since - secs);
    return static_cast<std::uint64_t>(secs.count()) ^ static_cast<std::uint64_t>(nanos.count());
}

// The take's stereo output, streamed through one fixed buffer, never past
// `limit` stereo frames.
class AudioReader {
public:
    // A constructor has no return value for a failure, so the text goes into error_ and the caller
    // checks error() before reading. held_ rounds down, leaving a partial stereo frame at the end
    // uncounted.
    explicit AudioReader(const fs::path& path) {
        auto file = paths::open_regular_file(path);
        struct stat st {};
        if (!file) {
            error_ = std::move(file.error());
        } else if (::fstat(file->get(), &st) != 0) {
            error_ = std::strerror(errno);
        } else {
            in_ = std::move(*file);
            held_ = static_cast<std::uint64_t>(st.st_size) / lab_genesis::AUDIO_FRAME_BYTES;
        }
    }
    const std::optional<std::string>& error() const { return error_; }
    // The whole stereo frames the file holds (a sparse file: all its size).
    std::uint64_t frames_held() const { return held_; }
    // Call this before the first read: limit_ starts at 0, and read returns nothing until it is
    // raised. It must not fall below the frames already read, because read subtracts the two as
    // unsigned numbers.
    void set_limit(std::uint64_t limit) { limit_ = limit; }

    // Reads up to `bytes` (at most 64 KiB); the whole stereo frames read,
    // none at the end of the file or of the limit.
    std::span<const float> read(std::size_t bytes) {
        const std::uint64_t left = limit_ - read_;
        // The limit may be so large that its size in bytes does not fit 64 bits; the product then
        // saturates, and the buffer size decides instead.
        const std::uint64_t room = left > UINT64_MAX / lab_genesis::AUDIO_FRAME_BYTES ? UINT64_MAX
                                                                                       : left * lab_genesis::AUDIO_FRAME_BYTES;
        bytes = static_cast<std::size_t>(std::min<std::uint64_t>({bytes, buffer_.size() * sizeof(float), room}));
        bytes -= bytes % lab_genesis::AUDIO_FRAME_BYTES;
        if (bytes == 0) return {};
        const std::int64_t got = in_.read(buffer_.data(), bytes);
        // A negative result counts as no frames, so the caller sees it as the end of the sound.
        const std::size_t frames = got > 0 ? static_cast<std::size_t>(got) / lab_genesis::AUDIO_FRAME_BYTES : 0;
        read_ += frames;
        // The encoder refuses a non-finite sample, and a huge finite one
        // overflows its sums, failing the whole bounce: a non-finite sample is
        // silence, a finite one meets the output limiter's ceiling, as all the
        // live output does.
        for (float& x : std::span(buffer_.data(), frames * 2)) {
            x = std::isfinite(x) ? std::clamp(x, -audio::limiter::CEILING, audio::limiter::CEILING) : 0.0f;
        }
        // The span points into buffer_, so the next read overwrites it; push the samples before
        // reading again.
        return {buffer_.data(), frames * 2};
    }

private:
    paths::OpenFile in_;
    std::uint64_t held_ = 0;
    std::uint64_t limit_ = 0;
    std::uint64_t read_ = 0;
    std::vector<float> buffer_ = std::vector<float>(65536 / sizeof(float));
    std::optional<std::string> error_;
};

}  // namespace

// The one size is passed as both width and height, so the video is square.
WriterFactory mp4_writer() {
    return [](const fs::path& path, std::uint32_t size, double sample_rate,
              double quality) -> std::expected<std::unique_ptr<BounceWriter>, std::string> {
        auto recorder = video::platform::VideoRecorder::create(path, size, size, sample_rate, quality);
        if (!recorder) return std::unexpected(recorder.error());
        return std::make_unique<Mp4Writer>(std::move(*recorder));
    };
}

namespace {

// Runs the whole bounce and reports a failed step by its text. Allocations may throw
// std::bad_alloc, which run_bounce turns into such a text.
std::expected<fs::path, std::string> bounce_take(const fs::path& take_folder, std::uint32_t size, std::uint32_t fps,
                                                 bool fresh_grain, double quality, const BounceProgress& out,
                                                 const BounceSeams& seams) {
    using Fail = std::unexpected<std::string>;
    // 1. The description first: a take too short is refused before the
    // timeline is read.
    auto description = lab_genesis::read_file_text(take_folder / lab_genesis::TAKE_FILE);
    if (!description) return Fail(description.error());
    auto info = lab_genesis::read_take_json(*description);
    if (!info) return Fail(info.error());
    const double rate = info->sample_rate;
    const double duration = info->duration;

    // 2. The timeline.
    auto timeline = lab_genesis::read_timeline_file(take_folder / lab_genesis::TIMELINE_FILE, &out.cancel);
    if (!timeline) return Fail(timeline.error());

    // 3. The recorded signals.
    auto cym = CymStream::open(take_folder / lab_genesis::CYM_FILE);
    if (!cym) return Fail(cym.error());
    auto audio = std::make_unique<AudioReader>(take_folder / lab_genesis::AUDIO_FILE);
    if (audio->error()) return Fail(*audio->error());
    // All the recorded sound, the picture held over its end.
    const std::uint64_t sound = sound_frames(audio->frames_held(), rate, duration);
    // The frame count below is computed from this same figure, so the limit keeps the final drain
    // of the sound from running past what the video was planned for.
    audio->set_limit(sound);
    const std::uint64_t frames = video_frames(duration, sound, rate, fps);

    // 4. A renderer of its own; the same take gives the same grains.
    auto gpu = seams.gpu ? std::make_unique<renderer::GpuRenderer>(
                               seams.gpu, [] { return std::chrono::steady_clock::now(); })
                         : std::make_unique<renderer::GpuRenderer>();
    std::uint64_t seed = take_seed(take_folder);
    // Without fresh_grain the seed is take_seed's value alone, which makes a repeat bounce
    // reproducible; XOR with the clock gives up that repeatability on request.
    if (fresh_grain) seed ^= clock_grain();
    gpu->seed = seed;

    // 5 to 8. The first size the encoder takes.
    const WriterFactory make_writer = seams.writer ? seams.writer : mp4_writer();
    std::unique_ptr<BounceWriter> writer;
    std::optional<std::string> first_refusal;
    std::uint32_t chosen = 0;
    fs::path final_path;
    fs::path part_path;
    // A refused size is logged and the next one tried. If none is accepted, the first refusal is
    // returned, as it concerns the size tried first; the fixed text serves only when there was
    // nothing to try.
    for (const std::uint32_t s : sizes_to_try(size)) {
        final_path = output_path(take_folder, s);
        part_path = final_path;
        part_path += ".part";
        // Clears what an interrupted bounce may have left under this name before the writer gets
        // the path.
        remove_quietly(part_path);
        auto made = make_writer(part_path, s, rate, quality);
        if (!made) {
            std::fprintf(stderr, "BOUNCE: encoder a %u² rifiutato: %s\n", s, made.error().c_str());
            remove_quietly(part_path);
            if (!first_refusal) first_refusal = made.error();
            continue;
        }
        writer = std::move(*made);
        chosen = s;
        break;
    }
    if (!writer) return Fail(first_refusal.value_or("video encoder unavailable"));
    // Every way out from here removes the unfinished file.
    struct PartGuard {
        fs::path path;
        bool keep = false;
        // Runs on early returns and on unwinding alike, so the failure paths below need no cleanup
        // of their own.
        ~PartGuard() {
            if (!keep) remove_quietly(path);
        }
    } part{part_path};

    // 9. The GPU at that size; every frame waits for its own picture, so
    // frame i is the picture for time i / fps.
    out.actual_size.store(chosen, std::memory_order_relaxed);
    gpu->ensure_initialized_at(chosen);
    if (!gpu->has_state()) return Fail("GPU init failed at " + std::to_string(chosen) + "px");
    gpu->wait_for_readback = true;

    // 10 and 11. The frames.
    const auto started = std::chrono::steady_clock::now();
    std::uint64_t audio_pos = 0;
    std::size_t record = 0;
    const std::size_t row_bytes = std::size_t{chosen} * 4;
    std::vector<std::uint8_t> image(row_bytes * chosen);
    const auto& recs = timeline->frames;
    for (std::uint64_t i = 0; i < frames; ++i) {
        if (out.cancel.load(std::memory_order_relaxed)) return Fail(std::string(CANCELLED));
        const double t = static_cast<double>(i) / fps;
        const std::uint64_t target = audio_target(rate, t);
        while (audio_pos < target) {
            // Polled here as well as once per frame, since catching up with the target can take
            // many reads.
            if (out.cancel.load(std::memory_order_relaxed)) return Fail(std::string(CANCELLED));
            // Eight bytes are two floats, one stereo frame. At 48000 Hz and 60 fps a picture needs
            // about 800 stereo frames, or 6400 bytes; a larger request is cut to the buffer size,
            // hence the loop. An empty chunk means the sound is over, and the pictures go on
            // without it.
            const std::span<const float> chunk = audio->read(8 * (target - audio_pos));
            if (chunk.empty()) break;
            if (auto pushed = writer->push_audio(chunk); !pushed) return Fail(pushed.error());
            audio_pos += chunk.size() / 2;
        }
        (*cym)->advance_to(target);
        const std::unique_ptr<ScopePoints> points = (*cym)->snapshot();

        while (record + 1 < recs.size() && t >= recs[record + 1].t) ++record;
        // The last record that has started by time t, or the first if none has; the final one
        // holds to the end. With records at 0, 0.5 and 1.0 s, t = 0.7 uses the second. The index
        // only moves forward, which works because t grows with i. The timeline must hold at least
        // one record.
        const lab_genesis::TakeFrame& rec = recs[record];
        cymatics::FieldUniforms uniforms = rec.uniforms;
        // Several output frames can share one record, so its stored time would stand still between
        // records; the output time advances with every frame.
        uniforms.time = static_cast<float>(t);
        // The inputs refer to points, uniforms and the settings without owning them, so these must
        // stay alive until render_frame returns.
        const renderer::FrameInputs inputs{std::span<const float>(*points), rec.view_proj,
                                           static_cast<std::uint8_t>(rec.world != 0 ? 1 : 0), rec.scope_count,
                                           &uniforms, &timeline->settings[rec.settings]};
        const std::optional<renderer::ReadbackFrame> picture = gpu->render_frame(inputs);
        if (!picture) return Fail("render failed mid-bounce");
        const std::size_t stride = picture->padded_bytes_per_row;
        // Rows may be padded, but the last one need not be. At 1000 px a row is 4000 bytes; with a
        // stride of 4096 the picture needs at least 4096 * 999 + 4000 = 4095904 bytes, or the copy
        // below would read past its end.
        if (stride < row_bytes || picture->bytes.size() < stride * (chosen - 1) + row_bytes) {
            return Fail("render failed mid-bounce");
        }
        // Drops the padding, as the writer gets the rows packed without gaps.
        for (std::uint32_t y = 0; y < chosen; ++y) {
            std::copy_n(picture->bytes.begin() + static_cast<std::ptrdiff_t>(y * stride), row_bytes,
                        image.begin() + static_cast<std::ptrdiff_t>(y * row_bytes));
        }
        if (auto pushed = writer->push_frame(image, t); !pushed) return Fail(pushed.error());

        out.progress.store(progress_after(i, frames), std::memory_order_relaxed);
        // Frames 0 to 11 leave the estimate and the pace untouched, so a bounce of twelve frames
        // or fewer never sets them here.
        if (i >= 12) {
            const double elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
            out.eta_secs.store(eta_after(i, frames, elapsed), std::memory_order_relaxed);
            out.pace_milli.store(pace_after(i, fps, elapsed), std::memory_order_relaxed);
        }
    }

    // 12. The rest of the sound, less than a frame.
    for (;;) {
        if (out.cancel.load(std::memory_order_relaxed)) return Fail(std::string(CANCELLED));
        const std::span<const float> chunk = audio->read(65536);
        if (chunk.empty()) break;
        if (auto pushed = writer->push_audio(chunk); !pushed) return Fail(pushed.error());
    }

    // 13. Complete, then put it in place under its final name.
    if (auto done = writer->finish(); !done) return Fail(done.error());
    // Destroys the writer before the rename, so it no longer works on the file when that gets its
    // final name.
    writer.reset();
    std::error_code renamed;
    fs::rename(part_path, final_path, renamed);
    if (renamed) return Fail(renamed.message());
    // Set only once the rename has succeeded: after a failed one the guard still deletes the part
    // file.
    part.keep = true;
    out.progress.store(1000, std::memory_order_relaxed);
    return final_path;
}

}  // namespace

std::expected<fs::path, std::string> run_bounce(const fs::path& take_folder, std::uint32_t size, std::uint32_t fps,
                                                bool fresh_grain, double quality, const BounceProgress& out,
                                                const BounceSeams& seams) {
    // A take too large for the memory there is fails its bounce, not the
    // program (the unfinished file goes with the unwinding).
    try {
        return bounce_take(take_folder, size, fps, fresh_grain, quality, out, seams);
    } catch (const std::bad_alloc&) {
        return std::unexpected(std::string(OUT_OF_MEMORY));
    }
}

}  // namespace bounce
