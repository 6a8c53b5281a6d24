/*
 * Runs a recording on a worker thread and gives the caller a handle to it. Pictures cross from the
 * handle to the writer through a short queue guarded by a mutex. Sound and visual samples come
 * from the capture queues of the shared data block, which a second thread empties into a backlog
 * that the writer swaps out and writes. Closing the picture queue makes the writer encode what
 * still waits, collect the last samples and finish the MP4; its outcome is read after the join.
 */
#include "video/recorder.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <fstream>
#include <span>
#include <system_error>
#include <thread>
#include <mutex>

#include "lab_genesis/take_format.h"
#include "paths/paths.h"
#include "record/utf8.h"
#include "video/image.h"
#include "video/video_recorder.h"

namespace video {

// State shared by the handle and the writer, each holding it through a shared_ptr. The mutex
// guards frames and the two flags; sound_frames is atomic and read without it.
struct RecorderHandle::Channel {
    struct Frame {
        std::shared_ptr<const std::vector<std::uint8_t>> rgba;
        double t = 0.0;
    };
    std::mutex mutex;
    std::condition_variable ready;
    std::deque<Frame> frames;
    bool closed = false;        // the handle's side
    bool writer_ended = false;  // the writer's side
    // Stereo frames taken off the audio capture queue, read by the editor.
    std::atomic<std::uint64_t> sound_frames{0};
};

namespace {

using Status = std::expected<void, std::string>;

// A sample file behind an 8192-byte buffer; one that cannot be opened is
// simply not written.
struct SampleFile {
    // Declared before out, so it is destroyed after the stream, which may still flush from it.
    char buffer[8192];
    std::ofstream out;

    void open(const std::filesystem::path& path) {
        // Set before the file is opened, since a buffer given later may be ignored.
        out.rdbuf()->pubsetbuf(buffer, sizeof buffer);
        out.open(path, std::ios::binary | std::ios::trunc);
    }
    void append(const float* values, std::size_t count) {
        if (out.is_open()) out.write(reinterpret_cast<const char*>(values), static_cast<std::streamsize>(count * 4));
    }
};

// Works on the worker thread. It must stay at one address while the drainer runs, as that thread
// captures this.
struct Writer {
    std::shared_ptr<RecorderHandle::Channel> channel;
    std::filesystem::path mp4;
    std::optional<std::filesystem::path> take;
    std::shared_ptr<audio::dsp::GpuData> gpu;
    std::uint32_t frame_size = 0;
    std::uint32_t video_size = 0;
    double sample_rate = 0.0;
    double quality = 0.0;

    std::unique_ptr<platform::VideoRecorder> recorder;
    SampleFile cym;
    SampleFile audio;
    double duration = 0.0;

    // What the drainer gathered (and, without a drainer, what is still
    // queued), written to the sample files and the encoder. While the drainer
    // runs it alone empties the queues: this thread, the busiest, only swaps
    // the backlog under the lock, so the drainer never waits long for it.
    Status drain() {
        Backlog taken;
        {
            std::lock_guard lock(pending_mutex);
            // Once stop_drainer has joined the thread, this also picks up chunks that came in
            // after the drainer's last round.
            if (!drainer.joinable()) drain_into(pending);
            std::swap(taken, pending);
        }
        audio.append(taken.audio.data(), taken.audio.size());
        cym.append(taken.cym.data(), taken.cym.size());
        if (taken.audio.empty()) return {};
        return recorder->push_audio(std::span<const float>(taken.audio));
    }

    Status frame(const std::vector<std::uint8_t>& rgba, double t) {
        if (auto status = drain(); !status) return status;
        // The take lasts until its latest picture, even if a smaller t follows.
        if (t > duration) duration = t;
        if (frame_size < video_size) return recorder->push_frame(upscale_bilinear(rgba, frame_size, video_size), t);
        return recorder->push_frame(rgba, t);
    }

    void write_take_json() {
        std::optional<std::string> preview;
        const std::string name = mp4.filename().string();
        // The name goes into a JSON text, which has to be UTF-8. Another name leaves the preview
        // out, and the description is still written.
        if (!name.empty() && record::is_valid_utf8(name)) preview = name;
        // Failures leave the take without a description: never offered for a bounce.
        (void)paths::replace_file(*take / lab_genesis::TAKE_FILE,
                                  lab_genesis::take_json_text(duration, preview, sample_rate));
    }

    // Chunks taken off the capture queues and not yet written. Making the
    // encoder or encoding one slow frame can take longer than the queues
    // hold, so a thread of its own empties them every few milliseconds while
    // this one encodes.
    struct Backlog {
        std::vector<float> audio;
        std::vector<float> cym;
    };
    std::mutex pending_mutex;
    Backlog pending;
    std::atomic<bool> stop_draining{false};
    std::thread drainer;

    void start_drainer() {
        try {
            drainer = std::thread([this] {
                while (!stop_draining.load(std::memory_order_acquire)) {
                    {
                        std::lock_guard lock(pending_mutex);
                        drain_into(pending);
                    }
                    // Sleeps with the lock released, so that drain() can take the backlog
                    // meanwhile.
                    std::this_thread::sleep_for(std::chrono::milliseconds(5));
                }
            });
        } catch (const std::system_error&) {
            // No thread: drain() alone empties the queues, between frames.
        }
    }

    void stop_drainer() {
        stop_draining.store(true, std::memory_order_release);
        if (drainer.joinable()) drainer.join();
    }

    void drain_into(Backlog& backlog) {
        // A chunk holds two floats a frame, so 256 frames append 512 values. The emptied chunk
        // goes back to the free queue. sound_frames advances here and not when the sound is
        // encoded, so the take's clock does not wait for the encoder.
        while (auto filled = gpu->audio_capture_full.pop()) {
            backlog.audio.insert(backlog.audio.end(), filled->chunk->data(),
                                 filled->chunk->data() + std::size_t{filled->frames} * 2);
            channel->sound_frames.fetch_add(filled->frames, std::memory_order_release);
            gpu->audio_capture_free.push(std::move(filled->chunk));
        }
        // Three floats a frame here, and these chunks do not move the clock.
        while (auto filled = gpu->visual_capture_full.pop()) {
            backlog.cym.insert(backlog.cym.end(), filled->chunk->data(),
                               filled->chunk->data() + std::size_t{filled->frames} * 3);
            gpu->visual_capture_free.push(std::move(filled->chunk));
        }
    }

    Status run() {
        start_drainer();
        // Joins the drainer on every way out, errors and exceptions included: destroying a
        // joinable std::thread ends the program, and the drainer still uses this writer.
        struct DrainerStop {
            Writer& writer;
            ~DrainerStop() { writer.stop_drainer(); }
        } drainer_stop{*this};
        auto created = platform::VideoRecorder::create(mp4, video_size, video_size, sample_rate, quality);
        if (!created) return std::unexpected(created.error());
        recorder = std::move(*created);
        if (take) {
            cym.open(*take / lab_genesis::CYM_FILE);
            audio.open(*take / lab_genesis::AUDIO_FILE);
        }
        for (;;) {
            std::optional<RecorderHandle::Channel::Frame> next;
            bool closed = false;
            {
                std::unique_lock lock(channel->mutex);
                // The 40 ms limit lets sound be written while no picture comes. The predicate also
                // covers a notify sent before the wait began.
                channel->ready.wait_for(lock, std::chrono::milliseconds(40),
                                        [&] { return !channel->frames.empty() || channel->closed; });
                if (!channel->frames.empty()) {
                    next = std::move(channel->frames.front());
                    channel->frames.pop_front();
                } else {
                    // Looked at only when no frame waits, so pictures queued before closing are
                    // still encoded.
                    closed = channel->closed;
                }
            }
            if (next) {
                if (auto status = frame(*next->rgba, next->t); !status) return status;
            } else if (!closed) {
                if (auto status = drain(); !status) return status;
            } else {
                // The order matters: with the drainer joined, the drain() that follows empties the
                // queues itself and takes the rest of the sound before the encoder is finished.
                stop_drainer();
                if (auto status = drain(); !status) return status;
                cym.out.flush();
                audio.out.flush();
                // A negative time means that no picture was encoded; the MP4 is then removed
                // instead of finished.
                if (recorder->last_video_time() < 0) {
                    recorder.reset();  // closes the file before it goes
                    std::error_code ec;
                    std::filesystem::remove(mp4, ec);
                    return std::unexpected(std::string(NO_PICTURE_ERROR));
                }
                if (take) write_take_json();
                return recorder->finish();
            }
        }
    }
};

}  // namespace

std::expected<std::unique_ptr<RecorderHandle>, std::string> RecorderHandle::start(
    std::filesystem::path mp4, std::uint32_t frame_size, std::uint32_t video_size,
    std::shared_ptr<audio::dsp::GpuData> gpu, std::optional<std::filesystem::path> take_folder, double sample_rate,
    double quality) {
    // Enough boxes that the drainer may be kept waiting seconds, not
    // milliseconds, before the take loses sound.
    if (gpu) gpu->reserve_capture(audio::dsp::CAPTURE_RESERVE_S, sample_rate);
    std::unique_ptr<RecorderHandle> handle(new RecorderHandle);
    handle->channel_ = std::make_shared<Channel>();
    handle->path_ = mp4;
    handle->sample_rate_ = sample_rate;
    // Starts as success. The worker writes it and finish() reads it only after the join, so it
    // needs no lock.
    handle->result_ = std::make_shared<Status>();
    auto writer = std::make_unique<Writer>();
    writer->channel = handle->channel_;
    writer->mp4 = std::move(mp4);
    writer->take = std::move(take_folder);
    writer->gpu = std::move(gpu);
    writer->frame_size = frame_size;
    writer->video_size = video_size;
    writer->sample_rate = sample_rate;
    writer->quality = quality;
    try {
        handle->worker_ = std::thread([w = std::move(writer), result = handle->result_]() mutable {
            try {
                *result = w->run();
            } catch (...) {
                *result = std::unexpected("video worker panicked");
            }
            {
                // Reached after success, error and exception alike. From here on push drops its
                // frames, and the pictures still waiting are let go.
                std::lock_guard lock(w->channel->mutex);
                w->channel->writer_ended = true;
                w->channel->frames.clear();
            }
            w.reset();  // closes the sample files and lets go of the data block
        });
    } catch (const std::system_error& e) {
        return std::unexpected(std::string(e.what()));
    }
    return handle;
}

RecorderHandle::~RecorderHandle() {
    // Destroying a joinable std::thread ends the program, so a recording still running is finished
    // here and its result dropped.
    if (worker_.joinable()) (void)finish();
}

void RecorderHandle::push(std::vector<std::uint8_t> rgba, double t) {
    push(std::make_shared<const std::vector<std::uint8_t>>(std::move(rgba)), t);
}

void RecorderHandle::push(std::shared_ptr<const std::vector<std::uint8_t>> rgba, double t) {
    if (!channel_ || !rgba) return;
    {
        std::lock_guard lock(channel_->mutex);
        // The tests and the insertion share one lock, so no frame can enter after finish() has
        // closed the channel.
        if (channel_->closed || channel_->writer_ended || channel_->frames.size() >= RECORDER_CHANNEL_FRAMES) return;
        channel_->frames.push_back({std::move(rgba), t});
    }
    channel_->ready.notify_one();
}

double RecorderHandle::take_seconds(double elapsed) {
    const std::uint64_t frames = channel_ ? channel_->sound_frames.load(std::memory_order_acquire) : 0;
    double t = elapsed;
    // At 48000 Hz, 96000 frames give 2.0 s even if elapsed says 2.3. Where the change from elapsed
    // to sound would jump back, fmax holds the last value.
    if (frames > 0 && sample_rate_ > 0.0) t = static_cast<double>(frames) / sample_rate_;
    last_take_seconds_ = std::fmax(last_take_seconds_, t);
    return last_take_seconds_;
}

std::expected<std::filesystem::path, std::string> RecorderHandle::finish() {
    // After the join the thread is no longer joinable, so a second call ends here.
    if (!worker_.joinable()) return std::unexpected("recorder finished");
    {
        std::lock_guard lock(channel_->mutex);
        channel_->closed = true;
    }
    channel_->ready.notify_one();
    worker_.join();
    if (!*result_) return std::unexpected(result_->error());
    return path_;
}

}  // namespace video
