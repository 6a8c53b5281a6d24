/*
 * Runs whole bounces against a fake GPU and a fake writer, then judges the files left in the
 * folder and what the fakes recorded. A Rig owns both fakes and the figures a bounce reports
 * through, and its seams() supplies the functions that build them. Pictures are numbered at
 * submit, pass through the staging slots and reach push_frame, which logs their number, time and
 * the sound received so far. Switches in a Rig or its log must be set before the bounce starts, as
 * seams() copies some of them. Cases that could hang or exhaust memory run in a child process.
 */
#include "bounce/run_bounce.h"

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstring>
#include <fstream>
#include <mutex>
#include <optional>
#include <thread>

#include "bounce/bounce_job.h"
#include "renderer/gpu_renderer.h"
#include "support/bounded_child.h"
#include "support/take_fixture.h"
#include "support/scratch.h"

namespace bounce {
namespace {

namespace fs = std::filesystem;

// A GPU whose every picture is filled with its frame's number; it keeps the
// uniform block of each frame it encoded.
struct FakeGpu {
    std::mutex mutex;
    std::vector<cymatics::FieldUniforms> blocks;
    // Starts at 1, so picture i carries the byte i + 1, and a slot read before any submit shows up
    // as 0. Being a byte, it wraps after 255 pictures; the test that compares the numbers uses 15.
    std::uint8_t next = 1;
    // Indexed by staging slot, like maps, so slot numbers must stay within 0 to 2.
    std::array<std::uint8_t, 3> content{};
    std::array<std::shared_ptr<renderer::MapChannel>, 3> maps;
};

// Stands in for the GPU without drawing: encoding saves the uniform block, submit stamps a slot
// with the next number, map_staging parks the channel, poll reports success on it, and
// read_staging builds rows from the slot's number. All states made by one Rig share its FakeGpu,
// so the numbering and the saved blocks carry on if a bounce creates a second state.
class FakeState final : public renderer::GpuState {
public:
    FakeState(std::shared_ptr<FakeGpu> gpu, std::uint32_t size) : gpu_(std::move(gpu)), size_(size) {}
    std::uint32_t size() const override { return size_; }
    const renderer::AdapterSummary& adapter() const override { return summary_; }
    void begin_frame() override {}
    void encode_plate_liquid(const renderer::PlateLiquidPlan& plan) override {
        cymatics::FieldUniforms u;
        // Copies the bytes out because the plan is only lent for the call. The plan's uniforms
        // must hold at least sizeof u bytes.
        std::memcpy(&u, plan.uniforms.data(), sizeof u);
        std::lock_guard lock(gpu_->mutex);
        gpu_->blocks.push_back(u);
    }
    void encode_scope(const renderer::ScopePlan&) override {}
    void submit(std::optional<int> slot) override {
        std::lock_guard lock(gpu_->mutex);
        // A submit without a slot takes no number, so the numbers count only the pictures that
        // will be read back.
        if (slot) gpu_->content[static_cast<std::size_t>(*slot)] = gpu_->next++;
    }
    void map_staging(int slot, std::shared_ptr<renderer::MapChannel> channel) override {
        std::lock_guard lock(gpu_->mutex);
        gpu_->maps[static_cast<std::size_t>(slot)] = std::move(channel);
    }
    void poll(bool) override {
        // The argument is ignored: every channel parked by now succeeds at once, whether or not
        // the caller asked to wait. Clearing the entry means one map_staging yields one outcome.
        std::lock_guard lock(gpu_->mutex);
        for (auto& map : gpu_->maps) {
            if (map) map->outcome = renderer::MapChannel::Outcome::success;
            map.reset();
        }
    }
    std::vector<std::uint8_t> read_staging(int slot) override {
        std::lock_guard lock(gpu_->mutex);
        const std::uint32_t stride = renderer::padded_bytes_per_row(size_);
        // Everything starts as 0xEE and only the first size × 4 bytes of each row get the
        // picture's number. Where the stride is wider than that, a bounce that copied the padding
        // along would hand over a frame of mixed bytes, and the writer would clear its tight flag.
        std::vector<std::uint8_t> bytes(std::size_t{stride} * size_, 0xEE);
        for (std::uint32_t y = 0; y < size_; ++y)
            std::fill_n(bytes.begin() + static_cast<std::ptrdiff_t>(std::size_t{y} * stride), size_ * 4,
                        gpu_->content[static_cast<std::size_t>(slot)]);
        return bytes;
    }
    std::optional<renderer::SimBuffers> capture_simulation() override { return std::nullopt; }
    void restore_simulation(const renderer::SimBuffers&) override {}

private:
    std::shared_ptr<FakeGpu> gpu_;
    std::uint32_t size_;
    renderer::AdapterSummary summary_{"fake", 16384, false};
};

// What the writer was handed, and what it does wrong on purpose.
struct WriterLog {
    // Guards what the bounce thread writes while a watcher or a waiting test reads it. The frame
    // delay is read outside it and so must not change during a bounce.
    std::mutex mutex;
    std::vector<std::uint32_t> refuse;  // sizes whose creation fails
    // Index of the frame to refuse, counted from zero: 3 lets three frames through and fails the
    // fourth.
    std::optional<std::size_t> fail_at_frame;
    std::chrono::milliseconds frame_delay{0};
    std::vector<std::uint32_t> made;
    fs::path path;
    std::uint32_t size = 0;
    std::vector<std::uint8_t> first_bytes;  // the first byte of each frame, padding stripped
    std::vector<double> times;
    std::vector<std::uint64_t> audio_at_frame;  // stereo frames pushed before each frame
    std::uint64_t audio_frames = 0;
    std::uint64_t non_finite = 0;  // samples handed over that are NaN or infinite
    std::size_t audio_pushes = 0;
    std::atomic<bool>* cancel_on_audio = nullptr;  // set at the first sound handed over
    // Holds while every frame so far had exactly size × size × 4 bytes, all of them equal.
    bool tight = true;
    bool finished = false;
};

class FakeWriter final : public BounceWriter {
public:
    explicit FakeWriter(std::shared_ptr<WriterLog> log) : log_(std::move(log)) {}
    std::expected<void, std::string> push_frame(std::span<const std::uint8_t> rgba, double t) override {
        // Sleeps before taking the lock, so that a thread watching the log is not held up for the
        // length of the delay.
        std::this_thread::sleep_for(log_->frame_delay);
        std::lock_guard lock(log_->mutex);
        if (log_->fail_at_frame && *log_->fail_at_frame == log_->times.size())
            return std::unexpected(std::string("avcodec_send_frame = Invalid argument"));
        const std::size_t n = std::size_t{log_->size} * log_->size * 4;
        // The length is compared before the bytes, and the leading operand keeps the flag false
        // once one frame has failed. A frame put together from two pictures fails here too, as
        // each picture has a number of its own.
        log_->tight = log_->tight && rgba.size() == n && std::ranges::all_of(rgba, [&](auto b) { return b == rgba[0]; });
        log_->first_bytes.push_back(rgba[0]);
        log_->times.push_back(t);
        // Noted as the picture arrives, so the log shows how sound and pictures were interleaved
        // and not just their totals.
        log_->audio_at_frame.push_back(log_->audio_frames);
        return {};
    }
    std::expected<void, std::string> push_audio(std::span<const float> samples) override {
        std::lock_guard lock(log_->mutex);
        ++log_->audio_pushes;
        // Raised from inside the call, so the bounce has handed over exactly one block of sound
        // when it next looks at the flag.
        if (log_->cancel_on_audio != nullptr) log_->cancel_on_audio->store(true);
        // Samples are interleaved stereo: two floats make one frame.
        log_->audio_frames += samples.size() / 2;
        log_->non_finite += static_cast<std::uint64_t>(std::ranges::count_if(samples, [](float x) { return !std::isfinite(x); }));
        return {};
    }
    std::expected<void, std::string> finish() override {
        std::lock_guard lock(log_->mutex);
        log_->finished = true;
        // Opening the path truncates it, so the text written when the writer was made gives way to
        // the finished content.
        std::ofstream(log_->path) << "mp4 of " << log_->times.size() << " frames";
        return {};
    }

private:
    std::shared_ptr<WriterLog> log_;
};

// Must outlive any bounce started with it: the reveal function keeps a pointer to the Rig, and run
// lends its atomics to the bounce. Tests that use threads therefore declare the Rig before
// BounceThreads, which is then destroyed first. The list of revealed paths has no lock and is read
// after the threads have ended.
struct Rig {
    std::shared_ptr<FakeGpu> gpu = std::make_shared<FakeGpu>();
    std::shared_ptr<WriterLog> log = std::make_shared<WriterLog>();
    bool gpu_fails = false;
    bool real_writer = false;  // FFmpeg's encoders, as a user's bounce has them
    std::vector<fs::path> revealed;
    std::atomic<bool> cancel{false};
    std::atomic<std::uint32_t> progress{0};
    std::atomic<std::uint32_t> eta{ETA_UNKNOWN};
    std::atomic<std::uint32_t> actual{0};
    std::atomic<std::uint32_t> pace{0};

    BounceSeams seams() {
        BounceSeams s;
        // The failure switch is copied here, so setting gpu_fails after seams() has been called
        // changes nothing. The GPU record is shared by pointer, which lets the test read it after
        // the bounce.
        s.gpu = [gpu = gpu, fails = gpu_fails](std::uint32_t size)
            -> std::expected<std::unique_ptr<renderer::GpuState>, std::string> {
            if (fails) return std::unexpected(std::string("no adapter"));
            return std::make_unique<FakeState>(gpu, size);
        };
        // With real_writer set the seam stays empty and nothing reaches the WriterLog, so its
        // counts remain zero.
        if (!real_writer) s.writer = [log = log](const fs::path& path, std::uint32_t size, double,
                               double) -> std::expected<std::unique_ptr<BounceWriter>, std::string> {
            std::lock_guard lock(log->mutex);
            // The refusal comes before the file is created, so a refused size leaves nothing on
            // disk by itself. The size in the text lets a test tell which refusal was reported.
            if (std::ranges::find(log->refuse, size) != log->refuse.end())
                return std::unexpected("avcodec_open2 = " + std::to_string(size) + " too large");
            // Puts a file on disk as soon as the writer exists, so that a cancelled or failed
            // bounce has something to remove and the folder listings can show whether it did.
            std::ofstream(path) << "partial";
            log->made.push_back(size);
            log->path = path;
            log->size = size;
            return std::make_unique<FakeWriter>(log);
        };
        s.reveal = [this](fs::path p) { revealed.push_back(std::move(p)); };
        return s;
    }
    std::expected<fs::path, std::string> run(const fs::path& take, std::uint32_t size, std::uint32_t fps = 30) {
        // Starts at the requested size, so a bounce that falls back has to store the smaller one
        // before the test reads it.
        actual = size;
        return run_bounce(take, size, fps, false, 40.0, {cancel, progress, eta, actual, pace}, seams());
    }
};

// Snapshots/Takes/<name>.take under a fresh folder; returns the take.
fs::path fresh_take(const std::string& name, const test_support::TakeOptions& options = {}) {
    const fs::path root = test_support::scratch_path("bounce_" + name);
    // Cases in a loop reuse one name; without this, the output of the previous case would still be
    // listed in the next. The bounce writes to Snapshots, two levels above the take, which is why
    // tests look at take.parent_path().parent_path().
    fs::remove_all(root);
    const fs::path take = root / "Snapshots" / "Takes" / (name + ".take");
    test_support::write_take(take, options);
    return take;
}

// Lists regular files only, so the Takes folder beside the outputs does not count. Sorted because
// a directory is read in no fixed order, and the result is compared as a whole.
std::vector<fs::path> files_in(const fs::path& folder) {
    std::vector<fs::path> out;
    for (const auto& e : fs::directory_iterator(folder))
        if (e.is_regular_file()) out.push_back(e.path().filename());
    std::ranges::sort(out);
    return out;
}

test_support::TakeOptions short_take(double duration) {
    test_support::TakeOptions options;
    options.duration = duration;
    // The lowest rate a bounce accepts. One second is 8000 stereo frames of floats, 64,000 bytes.
    options.sample_rate = 8000.0;
    return options;
}

// Each refused size must print one line and pass the turn to the next smaller one, and the
// accepted size must show in the file name and in the reported size. When none is accepted the
// bounce fails and leaves the folder empty.
TEST(RunBounce, EncoderRefusalsFallBackTo1024WithOneLineEach) {
    struct Case {
        const char* name;
        std::uint32_t size;
        std::vector<std::uint32_t> refuse;
        std::uint32_t expect_size;  // 0: none accepted
        std::vector<std::uint32_t> tried_lines;
    } cases[] = {
        {"4096 refused twice", 4096, {4096, 2048}, 1024, {4096, 2048}},
        {"2048 refused once", 2048, {2048}, 1024, {2048}},
        {"2048 taken at once", 2048, {}, 2048, {}},
        {"every size refused", 4096, {4096, 2048, 1024}, 0, {4096, 2048, 1024}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path take = fresh_take("tesselune_1700000000", short_take(0.25));
        Rig rig;
        rig.log->refuse = c.refuse;
        ::testing::internal::CaptureStderr();
        const auto result = rig.run(take, c.size);
        const std::string err = ::testing::internal::GetCapturedStderr();
        for (const std::uint32_t s : c.tried_lines) {
            const std::string line = "BOUNCE: encoder a " + std::to_string(s) + "² rifiutato: avcodec_open2 = " +
                                     std::to_string(s) + " too large\n";
            EXPECT_NE(err.find(line), std::string::npos) << err;
        }
        // Together with the search above, this proves that the refusals are the only thing
        // printed: any further line would raise the count.
        EXPECT_EQ(std::ranges::count(err, '\n'), static_cast<long>(c.tried_lines.size())) << err;
        const fs::path snapshots = take.parent_path().parent_path();
        if (c.expect_size == 0) {
            ASSERT_FALSE(result);
            EXPECT_EQ(result.error(), "avcodec_open2 = 4096 too large") << "the first refusal is the reason";
            EXPECT_TRUE(files_in(snapshots).empty());
            continue;
        }
        ASSERT_TRUE(result) << result.error();
        const std::string name = "tesselune_1700000000_" + std::to_string(c.expect_size) + ".mp4";
        EXPECT_EQ(*result, snapshots / name);
        EXPECT_EQ(rig.actual.load(), c.expect_size);
        EXPECT_EQ(files_in(snapshots), std::vector<fs::path>{name}) << "no .part left";
        EXPECT_EQ(rig.log->times.size(), 8u) << "⌈0.25 · 30⌉";
        EXPECT_TRUE(rig.log->tight) << "rows without padding, one picture each";
        EXPECT_EQ(rig.progress.load(), 1000u);
    }
}

TEST(RunBounce, FramesFollowTheOutputClockRecordsAndAudio) {
    // Records from 0.2 s only, one every 0.1 s, each with its own excitation.
    test_support::TakeOptions options;
    // Pictures start at 0 s but records at 0.2 s, so pictures 0 to 5 come before any record and
    // must show the first one.
    options.duration = 0.5;
    options.first_frame = 0.2;
    options.frame_step = 0.1;
    options.sample_rate = 48000.0;
    const fs::path take = fresh_take("tesselune_1700000001", options);
    Rig rig;
    const auto result = rig.run(take, 1024);
    ASSERT_TRUE(result) << result.error();
    ASSERT_EQ(rig.log->times.size(), 15u);
    for (std::size_t i = 0; i < 15; ++i) {
        SCOPED_TRACE(i);
        EXPECT_DOUBLE_EQ(rig.log->times[i], static_cast<double>(i) / 30.0);
        // Frame i is the picture of call i: nothing repeated, nothing late.
        EXPECT_EQ(rig.log->first_bytes[i], static_cast<std::uint8_t>(i + 1));
        // Sound is pushed up to the start of each picture and no further: 1600 frames before
        // picture 1, 1600 × 14 = 22400 before picture 14. The last 1600 of the 24000 follow the
        // final picture.
        EXPECT_EQ(rig.log->audio_at_frame[i], static_cast<std::uint64_t>(48000.0 * static_cast<double>(i) / 30.0));
    }
    EXPECT_EQ(rig.log->audio_at_frame[1], 1600u);
    EXPECT_EQ(rig.log->audio_frames, 24000u) << "the rest of the sound after the last frame";
    // The record is the last one not after t (the first before 0.2 s).
    ASSERT_EQ(rig.gpu->blocks.size(), 15u);
    for (std::size_t i = 0; i < 15; ++i) {
        const double t = static_cast<double>(i) / 30.0;
        // Finds the expected record by walking the times the fixture states. Picture 14 lies at
        // 0.467 s: records 1 (0.3 s) and 2 (0.4 s) have passed, record 3 (0.5 s) has not, so k
        // ends at 2. The last mode's x carries the record's number.
        std::size_t k = 0;
        while (test_support::record_time(options, k + 1) <= t) ++k;
        EXPECT_EQ(rig.gpu->blocks[i].mode_a[cymatics::MAX_FIELD_MODES - 1].x, static_cast<float>(k)) << i;
    }
    EXPECT_EQ(rig.gpu->blocks[0].mode_a[cymatics::MAX_FIELD_MODES - 1].x, 0.0f) << "before 0.2 s: the first";
    EXPECT_EQ(rig.gpu->blocks[14].mode_a[cymatics::MAX_FIELD_MODES - 1].x, 2.0f);
}

// The recorder drains sound after the last picture; the bounce keeps all of
// it, as the live video does, and holds the last record's picture over it.
TEST(RunBounce, KeepsTheSoundRecordedAfterTheLastPicture) {
    // Half a frame more sound needs a whole picture more: 0.015625 × 8000 = 125 extra frames, 8125
    // / 8000 × 30 = 30.47, rounded up to 31. Sound that ends early does not shorten the video,
    // which keeps the 30 pictures of its one second.
    struct Case {
        const char* name;
        double sound_after;
        std::uint64_t sound_frames;  // at 8000 Hz
        std::size_t video_frames;    // at 30 fps
    } cases[] = {
        {"half a second after the last picture", 0.5, 12000, 45},
        {"half a frame after it", 0.015625, 8125, 31},
        {"sound ending with the last picture", 0.0, 8000, 30},
        {"sound ending before it", -0.5, 4000, 30},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto options = short_take(1.0);
        options.sound_after = c.sound_after;
        const fs::path take = fresh_take("tesselune_1700000007", options);
        Rig rig;
        const auto result = rig.run(take, 1024);
        ASSERT_TRUE(result) << result.error();
        EXPECT_EQ(rig.log->audio_frames, c.sound_frames);
        ASSERT_EQ(rig.log->times.size(), c.video_frames);
        EXPECT_GE(static_cast<double>(c.video_frames) / 30.0, static_cast<double>(c.sound_frames) / 8000.0)
            << "the picture lasts as long as the sound";
        // Past the last record (at 1 s) every frame shows it.
        ASSERT_EQ(rig.gpu->blocks.size(), c.video_frames);
        // Only the case of 45 pictures enters this loop. Picture 30 falls exactly on the last
        // record's time, so the check begins with the first one that is clearly past it.
        for (std::size_t i = 31; i < c.video_frames; ++i)
            EXPECT_EQ(rig.gpu->blocks[i].mode_a[cymatics::MAX_FIELD_MODES - 1].x, 30.0f) << i;
    }
}

// A cancel is seen between two reads of sound, not only between frames: one
// frame of a 768 kHz take is four reads.
TEST(RunBounce, CancelStopsTheSoundWithinOneRead) {
    // At 768 kHz and 30 fps one picture spans 25,600 frames of sound. If the flag were looked at
    // only between pictures, the rest of that span would still be pushed after the first read and
    // the count of pushes would exceed one.
    auto options = short_take(0.25);
    options.sample_rate = 768000.0;
    const fs::path take = fresh_take("tesselune_1700000008", options);
    Rig rig;
    rig.log->cancel_on_audio = &rig.cancel;
    const auto result = rig.run(take, 1024);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(), CANCELLED);
    EXPECT_EQ(rig.log->audio_pushes, 1u);
    EXPECT_TRUE(files_in(take.parent_path().parent_path()).empty());
}

// Watches a running bounce: once `is_known()` holds, at least 13 frames
// were written (the figure is read first, then the count).
template <typename Known>
std::jthread expect_unknown_for_twelve_frames(Rig& rig, Known is_known) {
    // The thread borrows the Rig, so the returned jthread must be declared after it: its
    // destructor then stops and joins the watcher while the Rig still exists.
    return std::jthread([&rig, is_known](std::stop_token stop) {
        while (!stop.stop_requested()) {
            // Read before the count on purpose. With the count first, the thirteenth frame could
            // arrive and the figure be published between the two reads, and a correct bounce would
            // seem to have published after twelve.
            const bool known = is_known();
            std::size_t n;
            {
                std::lock_guard lock(rig.log->mutex);
                n = rig.log->times.size();
            }
            if (known) {
                EXPECT_GE(n, 13u);
            }
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        }
    });
}

TEST(RunBounce, EstimateStaysUnknownForTwelveFrames) {
    const fs::path take = fresh_take("tesselune_1700000002", short_take(0.5));
    Rig rig;
    // Two milliseconds a frame against a look every 200 microseconds gives the watcher several
    // looks per frame, so a figure published too early is likely to be seen. Half a second of
    // video is 15 frames, enough to pass the twelve and end with an estimate.
    rig.log->frame_delay = std::chrono::milliseconds(2);
    std::jthread watcher = expect_unknown_for_twelve_frames(rig, [&rig] { return rig.eta.load() != ETA_UNKNOWN; });
    const auto result = rig.run(take, 1024);
    watcher.request_stop();
    ASSERT_TRUE(result) << result.error();
    EXPECT_NE(rig.eta.load(), ETA_UNKNOWN);
}

// The pace, seconds spent per second of video, is measured from the same
// frames as the estimate: none for twelve frames, then at least what the
// writer's own delay costs (2 ms a frame at 30 fps: 0.06), and no more
// than the whole run took per second of video.
TEST(RunBounce, ThePaceIsMeasuredFromTheFramesLikeTheEstimate) {
    const fs::path take = fresh_take("tesselune_1700000012", short_take(1.0));
    Rig rig;
    rig.log->frame_delay = std::chrono::milliseconds(2);
    std::jthread watcher = expect_unknown_for_twelve_frames(rig, [&rig] { return rig.pace.load() != 0; });
    const auto started = std::chrono::steady_clock::now();
    const auto result = rig.run(take, 1024, 30);
    const double took = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    watcher.request_stop();
    ASSERT_TRUE(result) << result.error();
    // The sleep lasts at least 2 ms a frame, and 30 frames make one second of video: 0.06 s, or 60
    // thousandths. The bound above adds 1 because the cast drops the fraction, while the pace may
    // have been rounded up.
    EXPECT_GE(rig.pace.load(), 60u);
    // 1 s of video: the whole run's seconds, in thousandths, bound it.
    EXPECT_LE(rig.pace.load(), static_cast<std::uint32_t>(took * 1000.0) + 1u);
}

// The same expectations hold at every stage a bounce can fail in: the error is the expected text,
// the folder lists the earlier bounce alone, and the content of that file is untouched.
TEST(RunBounce, FailuresLeaveNoFileAndKeepAnEarlierBounce) {
    struct Case {
        const char* name;
        bool cancel = false;
        bool gpu_fails = false;
        std::optional<std::size_t> fail_at_frame;
        double duration = 0.25;
        bool take_json = true;
        std::string error;
    } cases[] = {
        {"cancel before the first frame", true, false, {}, 0.25, true, "cancelled"},
        {"GPU init", false, true, {}, 0.25, true, "GPU init failed at 1024px"},
        {"encoder mid-bounce", false, false, 3, 0.25, true, "avcodec_send_frame = Invalid argument"},
        {"take too short", false, false, {}, 0.1, true, "take too short (or empty)"},
        {"no take.json", false, false, {}, 0.25, false, std::strerror(ENOENT)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto options = short_take(c.duration);
        options.write_take_json = c.take_json;
        const fs::path take = fresh_take("tesselune_1700000003", options);
        const fs::path snapshots = take.parent_path().parent_path();
        // An earlier bounce of the same take and size.
        const fs::path earlier = snapshots / "tesselune_1700000003_1024.mp4";
        // Uses the very name the new bounce would end up with, so a writer opened directly on the
        // final path would destroy this content before the failure.
        std::ofstream(earlier) << "earlier bounce";
        Rig rig;
        rig.gpu_fails = c.gpu_fails;
        rig.cancel = c.cancel;
        rig.log->fail_at_frame = c.fail_at_frame;
        const auto result = rig.run(take, 1024);
        ASSERT_FALSE(result);
        // For the GPU case the reported text names the size tried; the words the seam returned,
        // "no adapter", are not part of it.
        EXPECT_EQ(result.error(), c.error);
        EXPECT_EQ(files_in(snapshots), std::vector<fs::path>{earlier.filename()});
        std::ifstream in(earlier);
        std::string kept((std::istreambuf_iterator<char>(in)), {});
        EXPECT_EQ(kept, "earlier bounce");
        if (c.cancel) {
            // The flag was set before the start, so not even one picture may reach the writer.
            EXPECT_TRUE(rig.log->times.empty());
        }
    }
}

TEST(BounceJob, OutcomeIsPrintedRevealedAndRecorded) {
    const fs::path take = fresh_take("tesselune_1700000004", short_take(0.25));
    Rig rig;
    BounceThreads threads;
    ::testing::internal::CaptureStdout();
    // Passes through the job's own thread, unlike run, so the test has to wait for the state to
    // leave Running before it looks at anything.
    const BounceJob job = start_bounce(threads, take, 1024, 30, false, 40.0, rig.seams());
    while (job.state().kind == BounceState::Kind::Running) std::this_thread::sleep_for(std::chrono::milliseconds(2));
    // The capture ends as soon as the state is seen to change, so the message has to be printed
    // before the state turns Done, or it would be missing here.
    const std::string out = ::testing::internal::GetCapturedStdout();
    const fs::path expected = take.parent_path().parent_path() / "tesselune_1700000004_1024.mp4";
    EXPECT_EQ(job.state().kind, BounceState::Kind::Done);
    EXPECT_EQ(job.state().path, expected);
    EXPECT_EQ(out, "BOUNCE salvato: " + expected.string() + "\n");
    // The state turns Done just before the thread's body returns: the thread
    // is reaped once it has ended, within moments on a loaded machine.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    for (threads.reap(); threads.running() > 0 && std::chrono::steady_clock::now() < deadline; threads.reap()) {
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    EXPECT_EQ(threads.running(), 0u);
    // Read after the reaping loop because the list is filled without a lock.
    EXPECT_EQ(rig.revealed, std::vector<fs::path>{expected});
}

TEST(BounceJob, EndingTheInstanceCancelsARunningBounce) {
    const fs::path take = fresh_take("tesselune_1700000005", short_take(2.0));
    Rig rig;
    rig.log->frame_delay = std::chrono::milliseconds(20);
    // Declared outside the block so that the job can still be asked for its state once the threads
    // are gone.
    std::optional<BounceJob> job;
    {
        BounceThreads threads;
        // Two seconds are 60 frames at 20 ms or more each, at least 1.2 s of work. The loop below
        // waits for the first progress, 1000 / 60 = 16, so the block closes with most of the
        // bounce still to come.
        job = start_bounce(threads, take, 1024, 30, false, 40.0, rig.seams());
        while (job->shared->progress.load() == 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    // Asked straight after the block: closing BounceThreads must have both cancelled the bounce
    // and waited for it, otherwise the state could still be Running.
    EXPECT_EQ(job->state().kind, BounceState::Kind::Cancelled);
    EXPECT_LT(rig.log->times.size(), 60u);
    EXPECT_TRUE(files_in(take.parent_path().parent_path()).empty());
    EXPECT_TRUE(rig.revealed.empty());
}

// A one-second take whose legacy timeline holds as many frames as a
// timeline may: decoding them took tens of seconds on a small machine. The
// instance closed while they decode ends the bounce without waiting for
// them. The decode is seen under way by the memory it fills past the file's
// bytes; the child reports how long the closing took.
TEST(BounceJob, ClosingDuringALegacyDecodeDoesNotWaitForIt) {
    // ThreadSanitizer's shadow of the file read alone passes the mark, and
    // its memory near the limit would make the case the machine's, not the
    // program's.
    if (bounded::UNDER_TSAN) GTEST_SKIP() << "memory marks the decode; not under ThreadSanitizer";
    const fs::path take = fresh_take("tesselune_1700000007", short_take(1.0));
    std::string timeline = R"({"field_bytes":976,"sample_rate":48000.0,"version":1})" "\n";
    lab_genesis::append_settings_record(timeline, params::VisualSettings{});
    test_support::write_bytes(take / "timeline.bin", timeline.data(), timeline.size());
    const std::uint64_t file_bytes =
        timeline.size() + std::uint64_t{lab_genesis::TIMELINE_MAX_FRAMES} *
                              (lab_genesis::FRAME_RECORD_FIXED_BYTES + cymatics::LEGACY_FIELD_UNIFORMS_BYTES);
    // Extending the file adds a hole that reads as zeros, so little disk is used while the decoder
    // meets the full number of frames. The size is exact: the header and settings, then
    // TIMELINE_MAX_FRAMES whole records.
    fs::resize_file(take / "timeline.bin", file_bytes);  // sparse
    const auto o = bounded::run(
        [&] {
            // Built inside the child, since only the text returned from this body is compared
            // afterwards; every verdict has to be put into that text.
            Rig rig;
            std::optional<BounceJob> job;
            std::chrono::steady_clock::time_point closing;
            {
                BounceThreads threads;
                // Measured before the start, so the mark below counts only growth. A file of 400
                // MiB, 409,600 kB, would put it 512,000 + 131,072 = 643,072 kB above the base,
                // more than the file's bytes alone can fill.
                const long base_kb = bounded::status_kb(::getpid(), "VmRSS");
                // The file's bytes (and their shadow under AddressSanitizer), then frames.
                const long decoding_kb = base_kb + static_cast<long>(file_bytes / 1024 * 5 / 4) + (128 << 10);
                job = start_bounce(threads, take, 64, 30, false, 40.0, rig.seams());
                // Leaves as soon as memory passes the mark, or when the bounce ends by itself; the
                // next line turns the second case into a failure, as nothing would then be left to
                // interrupt.
                while (job->state().kind == BounceState::Kind::Running &&
                       bounded::status_kb(::getpid(), "VmRSS") < decoding_kb) {
                    std::this_thread::sleep_for(std::chrono::milliseconds(5));
                }
                if (job->state().kind != BounceState::Kind::Running) return std::string("ended before the close");
                // Taken as the last step of the block, so the time measured is that of the
                // BounceThreads destructor, which has to cancel the decode and wait for its
                // thread.
                closing = std::chrono::steady_clock::now();
            }
            const auto took = std::chrono::steady_clock::now() - closing;
            if (job->state().kind != BounceState::Kind::Cancelled) return std::string("not cancelled");
            // The limit grows with TIME_SCALE. A slower close returns its duration in place of the
            // expected words, so the failed comparison shows how long it took.
            return took < std::chrono::seconds(1) * bounded::TIME_SCALE
                       ? std::string("closed promptly")
                       : "closed after " +
                             std::to_string(std::chrono::duration_cast<std::chrono::milliseconds>(took).count()) + " ms";
        },
        std::chrono::seconds(60), 3072);
    EXPECT_EQ(o.end, bounded::End::Exited) << bounded::describe(o);
    EXPECT_EQ(o.out, "closed promptly");
}

// Takes made to hurt: a named pipe or a folder in place of a file, a sound
// file linked to an endless device or far longer than its take, a declared
// duration or rate no recording has, NaN and huge samples, a legacy timeline
// too large for the memory there is. Each bounce runs in a child, so one
// that hangs is a failure and not a hung test program; it reports its
// outcome as text.
TEST(RunBounce, HostileTakesEndPromptlyWithTheirReason) {
    enum class Run : std::uint8_t {
        Direct,
        Closed,  // started as the editor does, the instance closed at its first picture
        Waited,  // started as the editor does, its outcome waited for
    };
    struct Case {
        const char* name;
        // Damages a well-formed take of one second at 8000 Hz just before the bounce, so each case
        // differs from a good take in this one respect.
        std::function<void(const fs::path&)> spoil;
        std::string outcome;
        Run run = Run::Direct;
        bool real_writer = false;  // at 64 px, through FFmpeg's encoders
        bool needs_address_limit = false;
    };
    // The inner function keeps the pointer and not the text, so the file name must outlive the
    // table of cases, as a string literal does.
    const auto replace_with_pipe = [](const char* file) {
        return [file](const fs::path& take) {
            fs::remove(take / file);
            // Nothing ever opens the other end, so an ordinary blocking open for reading would
            // wait here without end. The expected answer is a refusal because it is no regular
            // file.
            ASSERT_EQ(::mkfifo((take / file).c_str(), 0600), 0);
        };
    };
    const auto replace_with_folder = [](const char* file) {
        return [file](const fs::path& take) {
            fs::remove(take / file);
            // The inner folder makes the replacement a folder with content, not an empty one.
            fs::create_directories(take / file / "inside");
        };
    };
    const auto rate_of_1e308 = [](const fs::path& take) {
        std::ofstream(take / "take.json", std::ios::trunc) << R"({"duration": 1, "sample_rate": 1e308})";
        // 64 GiB by length but almost nothing on disk. With a rate of 1e308 the file's length
        // would be the only limit on the sound to read, so the rate has to be refused before any
        // reading.
        fs::resize_file(take / "audio.f32", std::uint64_t{64} << 30);  // sparse
    };
    const auto rate_of = [](const char* rate) {
        return [rate](const fs::path& take) {
            // Pastes the text in as it is, which allows values that are no number at all, such as
            // null or a quoted string, and keeps every digit of 768000.0000001.
            std::ofstream(take / "take.json", std::ios::trunc) << R"({"duration": 1, "sample_rate": )" << rate << "}";
        };
    };
    const auto rate_refused = [](const char* shown) {
        // The message repeats the rate as the take spells it. A value printed with fewer digits
        // could read 768000, which is within the stated range.
        return "sample rate of " + std::string(shown) + " Hz not supported (8000 to 768000 Hz)";
    };
    const auto write_samples = [](std::uint64_t at, std::size_t count, float value) {
        return [=](const fs::path& take) {
            // Opened for both reading and writing, because output alone would empty the file and
            // lose the samples around those replaced. The position counts single floats of 4
            // bytes, so 4000 is the start of stereo frame 2000.
            std::fstream audio(take / "audio.f32", std::ios::in | std::ios::out | std::ios::binary);
            audio.seekp(static_cast<std::streamoff>(at * 4));
            const std::vector<float> values(count, value);
            audio.write(reinterpret_cast<const char*>(values.data()), static_cast<std::streamsize>(count * 4));
        };
    };
    // One second at 8000 Hz, with every NaN or infinite sample replaced by a finite one before the
    // writer sees it.
    const std::string done = "done: 8000 frames of sound, 0 not finite";
    // In the far longer sound file, 256 MiB are 33,554,432 stereo frames for a take of one second.
    // Five seconds past the last picture are kept, so the writer receives (1 + 5) × 8000 = 48000.
    const std::vector<Case> cases{
        {"a named pipe as audio.f32", replace_with_pipe("audio.f32"), "not a regular file"},
        {"a named pipe as cym.f32", replace_with_pipe("cym.f32"), "not a regular file"},
        {"a named pipe as timeline.bin", replace_with_pipe("timeline.bin"), "not a regular file"},
        {"a named pipe, the instance closed", replace_with_pipe("audio.f32"), "closed", Run::Closed},
        {"a folder as timeline.bin", replace_with_folder("timeline.bin"), "Is a directory"},
        {"a folder as take.json", replace_with_folder("take.json"), "Is a directory"},
        {"audio.f32 linked to /dev/zero",
         [](const fs::path& take) {
             fs::remove(take / "audio.f32");
             fs::create_symlink("/dev/zero", take / "audio.f32");
         },
         "not a regular file"},
        {"a sound file far longer than its take",
         [](const fs::path& take) { fs::resize_file(take / "audio.f32", std::uint64_t{256} << 20); },
         "done: 48000 frames of sound, 0 not finite"},
        {"a declared rate of 1e308 over a sparse 64 GiB sound file", rate_of_1e308,
         rate_refused("1e308")},
        {"a declared rate of 1e308, the instance closed", rate_of_1e308, "closed", Run::Closed},
        // Rates no recording of this program has, each named as written.
        {"a declared rate of -48000", rate_of("-48000"), rate_refused("-48000")},
        {"a declared rate of 0", rate_of("0"), rate_refused("0")},
        {"a declared rate of 4.9e-324", rate_of("4.9e-324"), rate_refused("4.9e-324")},
        {"a declared rate of 4000", rate_of("4000"), rate_refused("4000")},
        {"a declared rate just above the highest", rate_of("768000.0000001"), rate_refused("768000.0000001")},
        {"a declared rate as a string", rate_of(R"("48000")"), rate_refused(R"("48000")")},
        {"a declared rate of null", rate_of("null"), rate_refused("null")},
        {"a declared duration of 1e308",
         [](const fs::path& take) {
             std::ofstream(take / "take.json", std::ios::trunc) << R"({"duration": 1e308, "sample_rate": 8000})";
         },
         "take too long (more than 24 h)"},
        {"NaN and infinite samples",
         [](const fs::path& take) {
             std::fstream audio(take / "audio.f32", std::ios::in | std::ios::out | std::ios::binary);
             // Four floats cover two stereo frames. They are written at the very start and again
             // at frame 4000, the middle of the sound, at 8 bytes a frame.
             const float bad[4] = {std::nanf(""), -std::numeric_limits<float>::infinity(), std::nanf(""), 0.0f};
             for (std::streamoff at : {std::streamoff{0}, std::streamoff{4000 * 8}}) {
                 audio.seekp(at);
                 audio.write(reinterpret_cast<const char*>(bad), sizeof bad);
             }
         },
         done},
        {"a single sample of 1e20, encoded", write_samples(4000, 1, 1e20f), "written", Run::Direct, true},
        {"a sound file full of 3.4e38, encoded", write_samples(0, 16000, 3.4e38f), "written", Run::Direct, true},
        {"a sparse legacy timeline larger than memory",
         [](const fs::path& take) {
             std::string timeline = R"({"field_bytes":976,"sample_rate":8000.0,"version":1})" "\n";
             lab_genesis::append_settings_record(timeline, params::VisualSettings{});
             test_support::write_bytes(take / "timeline.bin", timeline.data(), timeline.size());
             // 127,000 legacy frames: some 560 MB once decoded.
             fs::resize_file(take / "timeline.bin", std::uint64_t{128} << 20);
         },
         "failed: not enough memory to bounce the take", Run::Waited, false, true},
        {"a sparse legacy timeline of 1.5 GiB, refused by its size unread",
         [](const fs::path& take) {
             std::string timeline = R"({"field_bytes":976,"sample_rate":8000.0,"version":1})" "\n";
             lab_genesis::append_settings_record(timeline, params::VisualSettings{});
             test_support::write_bytes(take / "timeline.bin", timeline.data(), timeline.size());
             // 3 × 2^29 bytes are 1.5 GiB, over the limit of 1024 MiB, so the length alone decides
             // and no frame has to be decoded.
             fs::resize_file(take / "timeline.bin", std::uint64_t{3} << 29);
         },
         "timeline.bin is larger than 1024 MiB"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // An address limit makes the allocation fail; the sanitizers' own
        // mappings leave no such limit to set.
        if (c.needs_address_limit && (bounded::UNDER_ASAN || bounded::UNDER_TSAN)) continue;
        const fs::path take = fresh_take("tesselune_1700000006", short_take(1.0));
        c.spoil(take);
        const std::uint32_t size = 64;  // small pictures: the sound and the files are what is tested
        const auto o = bounded::run(
            [&] {
                Rig rig;
                rig.real_writer = c.real_writer;
                if (c.run != Run::Direct) {
                    std::optional<BounceJob> job;
                    {
                        BounceThreads threads;
                        job = start_bounce(threads, take, size, 30, false, 40.0, rig.seams());
                        // Takes the log's lock, since the bounce thread appends to the same list
                        // while this one counts.
                        const auto pictures = [&] {
                            std::lock_guard lock(rig.log->mutex);
                            return rig.log->times.size();
                        };
                        // Waited stays here until the bounce ends. Closed also leaves at the first
                        // picture, so the block's end then interrupts a bounce under way; a take
                        // refused earlier ends the loop through its state.
                        while (job->state().kind == BounceState::Kind::Running &&
                               (c.run == Run::Waited || pictures() == 0))
                            std::this_thread::sleep_for(std::chrono::milliseconds(2));
                    }
                    // Read after the threads are destroyed. In a Closed run any ended state counts
                    // as closed, a failure included; Running would mean that the destructor
                    // returned without waiting for the bounce.
                    const BounceState state = job->state();
                    if (c.run == Run::Waited)
                        return state.kind == BounceState::Kind::Failed ? "failed: " + state.error : "not failed";
                    return std::string(state.kind == BounceState::Kind::Running ? "running" : "closed");
                }
                const auto result = rig.run(take, size);
                if (!result) return result.error();
                // FFmpeg's writer does not fill the log, so there are no counts to report and
                // success itself is the result.
                if (c.real_writer) return std::string("written");
                return "done: " + std::to_string(rig.log->audio_frames) + " frames of sound, " +
                       std::to_string(rig.log->non_finite) + " not finite";
            },
            std::chrono::seconds(20), 512);
        // Checked apart from the text, so that a child that hung or crashed is told from one that
        // ended with the wrong answer.
        EXPECT_EQ(o.end, bounded::End::Exited) << bounded::describe(o);
        EXPECT_EQ(o.out, c.outcome);
    }
}

}  // namespace
}  // namespace bounce
