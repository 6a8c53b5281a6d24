// The built plug-in in the test host with its editor open on a private Xvfb,
// "TSL2_RECORD" = 2 and a key held: the take's audio.f32 is one gapless,
// bit-identical run of what the plug-in put out, and the live MP4's decoded
// sound has the note's pitch and level; at 48 and at 192 kHz (where the MP4's
// track is resampled to 48 kHz and the take keeps the engine's rate). A take
// spoilt after its recording fails the prompt's BOUNCE, clicked with real
// input, with its reason, and the host plays on.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>

#include "cymatics/field_uniforms.h"
#include "lib/editor_host_fixture.h"
#include "lib/plugin_host_fixture.h"
#include "paths/paths.h"
#include "support/bounded_child.h"
#include "support/clap_host.h"
#include "support/env_guard.h"
#include "support/signal_probe.h"
#include "support/x11_capture.h"
#include "support/x11_fixture.h"
#include "support/scratch.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

std::vector<float> read_floats(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    const std::string bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    std::vector<float> out(bytes.size() / 4);
    std::memcpy(out.data(), bytes.data(), out.size() * 4);
    return out;
}

// The times of a timeline's frame records: after the header line, frame
// records (tag 0: the f64 time, then 64 + 1 + 4 + 4304 bytes) and settings
// records (tag 1: a u32 length and that much JSON).
std::vector<double> record_times(const fs::path& timeline) {
    std::ifstream in(timeline, std::ios::binary);
    const std::string bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    std::vector<double> out;
    std::size_t at = bytes.find('\n');
    if (at == std::string::npos) return out;
    ++at;
    constexpr std::size_t FRAME_BYTES = 1 + 8 + 64 + 1 + 4 + 4304;
    while (at < bytes.size()) {
        if (bytes[at] == 0 && at + FRAME_BYTES <= bytes.size()) {
            double t = 0.0;
            std::memcpy(&t, bytes.data() + at + 1, 8);
            out.push_back(t);
            at += FRAME_BYTES;
        } else if (bytes[at] == 1 && at + 5 <= bytes.size()) {
            std::uint32_t n = 0;
            std::memcpy(&n, bytes.data() + at + 1, 4);
            at += 5 + n;
        } else {
            break;
        }
    }
    return out;
}

std::vector<float> channel(const std::vector<float>& interleaved, std::size_t c) {
    std::vector<float> out;
    for (std::size_t i = c; i < interleaved.size(); i += 2) out.push_back(interleaved[i]);
    return out;
}

// The loudest frequency of the first power-of-two span of `x`, its peak
// bin placed between its neighbours.
double peak_hz(const std::vector<float>& x, double rate) {
    std::size_t n = 1;
    while (n * 2 <= x.size()) n *= 2;
    const std::vector<double> mag = test_support::windowed_spectrum(std::span<const float>(x.data(), n));
    std::size_t k = 2;
    for (std::size_t i = 2; i + 1 < mag.size(); ++i) {
        if (mag[i] > mag[k]) k = i;
    }
    const double a = std::log(mag[k - 1] + 1e-12);
    const double b = std::log(mag[k] + 1e-12);
    const double c = std::log(mag[k + 1] + 1e-12);
    return (static_cast<double>(k) + 0.5 * (a - c) / (a - 2.0 * b + c)) * rate / static_cast<double>(n);
}

double rms_db(std::span<const float> x) {
    double sum = 0.0;
    for (const float v : x) sum += double(v) * v;
    return 10.0 * std::log10(sum / static_cast<double>(x.size()) + 1e-30);
}

// The MP4's sound track decoded as interleaved stereo floats at its own rate.
std::vector<float> decode_audio(const fs::path& mp4, const fs::path& scratch) {
    const fs::path raw = scratch / "decoded.f32";
    const std::string cmd = "ffmpeg -v error -y -i '" + mp4.string() + "' -vn -f f32le -acodec pcm_f32le '" +
                            raw.string() + "'";
    if (std::system(cmd.c_str()) != 0) return {};
    return read_floats(raw);
}

// The last picture of an MP4's video kept as a PNG; whether it was written.
// Every frame is decoded, each written over the last: on a slow machine the
// picture ends well before the sound and its last frame can last longer than
// any seek back from an end, where ffmpeg writes nothing and still exits 0.
bool keep_last_frame(const fs::path& mp4, const fs::path& png) {
    std::error_code ec;
    fs::remove(png, ec);
    const std::string cmd =
        "ffmpeg -v error -y -i '" + mp4.string() + "' -map 0:v:0 -update 1 '" + png.string() + "'";
    return std::system(cmd.c_str()) == 0 && fs::file_size(png, ec) > 0 && !ec;
}

// Positions in the 1180 x 760 editor; the faces of the toast differ in
// width.
constexpr int TOAST_CENTRE_X = 590;
constexpr int TOAST_FILL_Y = 47;  // between the toast's top edge and its text
constexpr int TOAST_ROW_Y = 59;
constexpr int PROMPT_BOUNCE_X = 684;
// The toast's fill: the default palette's widget fill.
constexpr std::uint32_t TOAST_FILL = 0x19140C;

// The width of the toast: the run of its fill on a row through its top,
// around the editor's middle; 0 when no toast shows there.
int toast_width(const test_support::Capture& c) {
    if ((c.pixel(TOAST_CENTRE_X, TOAST_FILL_Y) & 0xFFFFFF) != TOAST_FILL) return 0;
    const auto fill = [&](int x) {
        return (c.pixel(static_cast<std::uint32_t>(x), TOAST_FILL_Y) & 0xFFFFFF) == TOAST_FILL;
    };
    int left = TOAST_CENTRE_X;
    int right = TOAST_CENTRE_X;
    while (left > 0 && fill(left - 1)) --left;
    while (right + 1 < static_cast<int>(c.width) && fill(right + 1)) ++right;
    return right - left + 1;
}

// The process's standard error, where the plug-in reports, sent to a file
// while this lives.
class StderrToFile {
public:
    explicit StderrToFile(fs::path file) : file_(std::move(file)) {
        std::fflush(stderr);
        saved_ = ::dup(STDERR_FILENO);
        const int fd = ::open(file_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        ::dup2(fd, STDERR_FILENO);
        ::close(fd);
    }
    StderrToFile(const StderrToFile&) = delete;
    StderrToFile& operator=(const StderrToFile&) = delete;
    ~StderrToFile() {
        std::fflush(stderr);
        ::dup2(saved_, STDERR_FILENO);
        ::close(saved_);
    }
    std::string text() const {
        std::ifstream in(file_);
        return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    }

private:
    fs::path file_;
    int saved_ = -1;
};

class RecordHost : public test_support::XTestEditorFixture {
protected:
    void SetUp() override {
        XTestEditorFixture::SetUp();
        if (HasFatalFailure()) return;
        (void)test_support::factory();  // the shared isolation first, put back after this test
        home_ = test_support::scratch_path("tsl2_record_host");
        fs::remove_all(home_);
        fs::create_directories(home_ / "bin");
        const fs::path product = home_ / paths::COMPANY_FOLDER / paths::PRODUCT_FOLDER;
        fs::create_directories(product);
        std::ofstream(product / "preferences.json") << R"({"update_check":false,"bend_range":2})";
        const fs::path opener = home_ / "bin" / "xdg-open";
        std::ofstream(opener) << "#!/bin/sh\necho \"$1\" >> '" << (home_ / "reveal.log").string() << "'\n";
        fs::permissions(opener, fs::perms::owner_all);
        const char* path = std::getenv("PATH");
        env_.set("PATH", (home_ / "bin").string() + ":" + (path ? path : "/usr/bin:/bin"));
        env_.set("XDG_DATA_HOME", home_.string());
        env_.set("TSL2_RECORD", "2");
    }
    void TearDown() override {
        XTestEditorFixture::TearDown();
        if (!home_.empty()) fs::remove_all(home_);
    }

    fs::path snapshots() const { return home_ / "Orvenmark" / "Tesselune V2" / "Snapshots"; }

    // Editor passes, each with a block, at about the pace of the sound,
    // until `done` holds or a minute (scaled for the sanitizers) has passed.
    bool passes_until(const std::function<bool()>& done) {
        const auto end = std::chrono::steady_clock::now() + 60s * bounded::TIME_SCALE;
        while (!done()) {
            if (std::chrono::steady_clock::now() > end) return false;
            run(1);
            std::this_thread::sleep_for(10ms);
        }
        return true;
    }
    // Passes until the toast's width satisfies `ok`; the last width seen.
    int wait_toast(const std::function<bool(int)>& ok) {
        int width = 0;
        (void)passes_until([&] {
            auto c = test_support::capture_window(display_, parent_);
            width = c ? toast_width(*c) : -1;
            return c && ok(width);
        });
        return width;
    }

    fs::path home_;
    test_support::EnvGuard env_;
};

TEST_F(RecordHost, ATakeHoldsThePluginsOutputAndItsVideoSoundsTheNote) {
    for (const double rate : {48000.0, 192000.0}) {
        SCOPED_TRACE(rate);
        fs::remove_all(snapshots());
        fs::remove(home_ / "reveal.log");
        auto instance = make();
        ASSERT_TRUE(instance->activate(rate, 1, 4096));
        ASSERT_TRUE(instance->start_processing());
        const clap_plugin_gui_t* gui = nullptr;
        Window parent = 0;
        ASSERT_NO_FATAL_FAILURE(show_editor(*instance, gui, parent));

        // A held note on an audio thread that keeps the wall clock's pace, as
        // a real host's does, every block kept; the editor ticks meanwhile.
        std::vector<float> out;
        std::atomic<bool> stop{false};
        std::thread audio([&] {
            const test_support::AudioThreadScope scope;
            const std::uint32_t block = 512;
            test_support::EventList first;
            first.note_on(0, 57, 0.8);
            const test_support::EventList none;
            const auto period = std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                std::chrono::duration<double>(static_cast<double>(block) / rate));
            auto due = std::chrono::steady_clock::now();
            for (std::size_t processed = 0; !stop.load(); processed += block) {
                std::this_thread::sleep_until(due);
                instance->process(block, processed == 0 ? first : none);
                for (std::uint32_t i = 0; i < block; ++i) {
                    out.push_back(instance->output(0)[i]);
                    out.push_back(instance->output(1)[i]);
                }
                // After a late block a device asks for the next one a period
                // later; it never asks for the missed ones in a burst.
                const auto now = std::chrono::steady_clock::now();
                due = due + period < now ? now + period : due + period;
            }
        });
        const fs::path takes = snapshots() / "Takes";
        std::optional<fs::path> take;
        const auto end = std::chrono::steady_clock::now() + 60s;
        // The longest wall time from one editor pass to the next once the
        // take began: a loaded machine stretches single passes far beyond
        // the usual pace.
        double longest_pass_s = 0.0;
        std::optional<std::chrono::steady_clock::time_point> last_pass;
        while (std::chrono::steady_clock::now() < end) {
            const auto pass_at = std::chrono::steady_clock::now();
            if (last_pass && take) {
                longest_pass_s = std::max(longest_pass_s, std::chrono::duration<double>(pass_at - *last_pass).count());
            }
            last_pass = pass_at;
            instance->fire_timers(host_);
            std::this_thread::sleep_for(16ms);
            std::error_code ec;
            if (!take) {
                for (const auto& e : fs::directory_iterator(takes, ec)) take = e.path();
            }
            if (take && fs::exists(*take / "take.json") && fs::exists(home_ / "reveal.log")) break;
        }
        stop.store(true);
        audio.join();
        gui->destroy(instance->clap());
        ASSERT_TRUE(take.has_value()) << "a take folder";
        ASSERT_TRUE(fs::exists(*take / "take.json")) << "the recording ended by itself";
        const fs::path mp4 = snapshots() / (take->stem().string() + ".mp4");
        ASSERT_TRUE(fs::exists(mp4));

        // audio.f32: one run of the output, from some frame on, without a gap.
        const std::vector<float> taken = read_floats(*take / "audio.f32");
        ASSERT_GE(taken.size(), static_cast<std::size_t>(2.0 * rate)) << "a second of stereo at least";
        std::optional<std::size_t> at;
        for (std::size_t i = 0; i + taken.size() <= out.size() && !at; i += 2) {
            if (std::memcmp(&out[i], taken.data(), 8) == 0 &&
                std::memcmp(&out[i], taken.data(), taken.size() * 4) == 0) {
                at = i;
            }
        }
        if (!at) {
            // Where the run breaks, for the message.
            std::size_t longest = 0;
            for (std::size_t i = 0; i + 2 <= out.size(); i += 2) {
                std::size_t n = 0;
                while (i + n < out.size() && n < taken.size() && out[i + n] == taken[n]) ++n;
                longest = std::max(longest, n);
            }
            ADD_FAILURE() << "audio.f32 is a bit-identical, gapless run of the plug-in's output: only its first "
                          << longest / 2 << " of " << taken.size() / 2 << " frames follow each other there";
        }

        // The take's pictures keep to its sound, however far the audio
        // thread falls behind the wall clock: its last timeline record lies
        // within the sound, and the sound ends within a pass or two after it
        // (the passes that post no record: the one that stops RECORD). A
        // pass is measured, not guessed from the records' spacing: under
        // load the pass that stops RECORD can be three times the last one.
        const std::vector<double> times = record_times(*take / "timeline.bin");
        ASSERT_GE(times.size(), 2u) << "frame records in the timeline";
        const double sound_s = static_cast<double>(taken.size() / 2) / rate;
        const double last_t = times.back();
        const double last_step = last_t - times[times.size() - 2];
        const double pass_s = std::max(longest_pass_s, last_step);
        EXPECT_LE(last_t, sound_s + 1e-9) << "no record lies beyond the sound";
        // The slack: a block, and a chunk of the sound on its way to the writer.
        EXPECT_GE(last_t, sound_s - 2.0 * pass_s - 0.1)
            << "the records reach the sound's end (" << times.size() << " records, " << sound_s
            << " s of sound, longest pass " << longest_pass_s << " s)";

        // The MP4's sound: the note's pitch and level.
        const std::vector<float> decoded = decode_audio(mp4, home_);
        ASSERT_GT(decoded.size(), 48000u) << "the MP4 holds sound";
        const std::vector<float> left_taken = channel(taken, 0);
        const std::vector<float> left_decoded = channel(decoded, 0);
        const double note_hz = peak_hz(left_taken, rate);
        EXPECT_GT(note_hz, 50.0);
        EXPECT_NEAR(peak_hz(left_decoded, 48000.0) / note_hz, 1.0, 0.005) << "the video sounds the note's pitch";
        // The level away from the ends (the encoder's priming and the last frame).
        const auto middle = [](const std::vector<float>& x) {
            return std::span<const float>(x.data() + x.size() / 5, x.size() * 3 / 5);
        };
        EXPECT_NEAR(rms_db(middle(left_decoded)), rms_db(middle(left_taken)), 1.0) << "and its level within 1 dB";

        // One line for the reveal, of this MP4.
        std::this_thread::sleep_for(200ms);
        std::ifstream log(home_ / "reveal.log");
        std::string line;
        ASSERT_TRUE(std::getline(log, line));
        EXPECT_EQ(line, mp4.string());
        EXPECT_FALSE(std::getline(log, line)) << "opened once";

        if (rate == 48000.0) {
            const fs::path artefacts = TSL2_ARTEFACT_DIR;
            fs::create_directories(artefacts);
            EXPECT_TRUE(keep_last_frame(mp4, artefacts / "record_live_frame.png"))
                << "the live MP4's last frame, decoded";
        }
        instance->stop_processing();
        instance->deactivate();
        instance.reset();
    }
    XSync(display_, False);
    EXPECT_EQ(test_support::X_ERRORS.load(), 0);
}

// A take spoilt after its recording, as a user's disk or a hand-edited file
// can leave it: the prompt's BOUNCE, clicked, fails on the bounce's thread
// with the reason in the toast and on standard error, and the host process
// goes on playing with its editor. Each used to read or decode gigabytes.
TEST_F(RecordHost, AHostileTakeFailsItsBounceWithTheReasonAndTheHostPlaysOn) {
    env_.set("TSL2_RECORD", "1");
    // A bounce larger than the live video, so the take is offered; no tour.
    std::ofstream(home_ / paths::COMPANY_FOLDER / paths::PRODUCT_FOLDER / "preferences.json", std::ios::trunc)
        << R"({"update_check":false,"bend_range":2,"video_size":2048,"first_run_done":true})";
    // The take format's header clashes with Xlib's macros: its figures here.
    // A timeline is read up to 2 GiB and decoded up to as many frames as
    // that holds in today's layout; a frame record is 78 bytes and a field.
    constexpr std::uint64_t RECORD_FIXED = 78;
    constexpr std::uint64_t MAX_FRAMES = (std::uint64_t{2} << 30) / (RECORD_FIXED + cymatics::FIELD_UNIFORMS_BYTES);
    // Past the frame cap with the fewest bytes: legacy records, a quarter
    // of today's size, zeros (frame records) after one settings record.
    constexpr std::uint64_t LEGACY_RECORD = RECORD_FIXED + cymatics::LEGACY_FIELD_UNIFORMS_BYTES;
    const struct {
        const char* name;
        std::function<void(const fs::path&)> spoil;
        std::string reason;
        // The failure's toast: wider than the progress face of a bounce
        // that fails before its first picture ("BOUNCE 2048² · 0% ·
        // measuring…", 181 points), narrower than the prompt (358).
        int min_width, max_width;
    } cases[] = {
        {"a declared rate of 1e308 over a sparse 64 GiB sound file",
         [](const fs::path& folder) {
             std::ofstream(folder / "take.json", std::ios::trunc) << R"({"duration": 1, "sample_rate": 1e308})";
             fs::resize_file(folder / "audio.f32", std::uint64_t{64} << 30);
         },
         "sample rate of 1e308 Hz not supported (8000 to 768000 Hz)", 250, 330},
        // Once read as 8000 Hz and bounced with sound at that rate.
        {"a declared rate of -48000",
         [](const fs::path& folder) {
             std::ofstream(folder / "take.json", std::ios::trunc) << R"({"duration": 1, "sample_rate": -48000})";
         },
         "sample rate of -48000 Hz not supported (8000 to 768000 Hz)", 250, 330},
        {"a sparse legacy timeline of one frame more than the cap",
         [](const fs::path& folder) {
             const fs::path file = folder / "timeline.bin";
             std::ofstream(file, std::ios::binary | std::ios::trunc)
                 << R"({"field_bytes":976,"sample_rate":48000.0,"version":1})" "\n"
                 << std::string("\x01\x02\x00\x00\x00{}", 7);
             fs::resize_file(file, fs::file_size(file) + (MAX_FRAMES + 1) * LEGACY_RECORD);
         },
         "timeline: more than " + std::to_string(MAX_FRAMES) + " frames", 195, 240},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(snapshots());
        ASSERT_NO_FATAL_FAILURE(open());
        // The recording ends by itself and leaves the prompt.
        const fs::path takes = snapshots() / "Takes";
        std::optional<fs::path> folder;
        ASSERT_TRUE(passes_until([&] {
            std::error_code ec;
            for (const auto& e : fs::directory_iterator(takes, ec)) folder = e.path();
            return folder && fs::exists(*folder / "take.json");
        })) << "a take";
        EXPECT_GT(wait_toast([](int w) { return w > 330; }), 330) << "the prompt";
        c.spoil(*folder);

        const StderrToFile err(home_ / "stderr.txt");
        click(PROMPT_BOUNCE_X, TOAST_ROW_Y);
        move(1100, 700);
        const std::string line = "BOUNCE fallito: " + c.reason + "\n";
        EXPECT_TRUE(passes_until([&] { return err.text().find(line) != std::string::npos; })) << err.text();
        const int width = wait_toast([&](int w) { return w > c.min_width && w < c.max_width; });
        keep(("record_host_hostile_take_" + std::to_string(&c - cases) + ".png").c_str());
        EXPECT_GT(width, c.min_width) << "BOUNCE failed — " << c.reason;
        EXPECT_LT(width, c.max_width);

        // The host plays on: a note struck now sounds, its editor ticking.
        heard_.clear();
        test_support::EventList note;
        note.note_on(0, 57, 0.8);
        run(40, &note);
        float peak = 0.0f;
        for (const float v : heard_) peak = std::max(peak, std::abs(v));
        EXPECT_GT(peak, 0.01f) << "the note after the failed bounce";
        std::size_t videos = 0, parts = 0;
        for (const auto& e : fs::directory_iterator(snapshots())) {
            videos += e.path().extension() == ".mp4" ? 1 : 0;
            parts += e.path().extension() == ".part" ? 1 : 0;
        }
        EXPECT_TRUE(videos == 1 && parts == 0) << "only the live video";

        gui_->destroy(instance_->clap());
        gui_ = nullptr;
        instance_.reset();
    }
    XSync(display_, False);
    EXPECT_EQ(test_support::X_ERRORS.load(), 0);
}

}  // namespace
