// RECORD and SNAPSHOT of the editor behind the view panel's capture seam,
// with the capture queues fed by the test: what a take folder receives, that
// stop returns at once while a worker finishes, the outcome a later frame
// reports (one line, one reveal through a logging xdg-open on PATH), and the
// photos' sizes and names.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <png.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <future>
#include <thread>

#include "gui/state/gui_state.h"
#include "gui/view/captures.h"
#include "gui/view/photos.h"
#include "gui/view/recording.h"
#include "lab_genesis/take_format.h"
#include "paths/paths.h"
#include "video/recorder.h"
#include "support/env_guard.h"
#include "support/scratch.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Binary mode keeps the byte count exact, which the audio comparison needs. A file that cannot be
// opened gives an empty string, so a missing file shows up as a failed comparison, not as an error
// here.
std::string read_all(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// A missing file gives no lines. The wait for the reveal log depends on that, because the log does
// not exist until the opener has run.
std::vector<std::string> lines_of(const fs::path& p) {
    std::vector<std::string> out;
    std::ifstream in(p);
    for (std::string line; std::getline(in, line);) out.push_back(line);
    return out;
}

// Looks at the folder itself, not at its subfolders. With the error code a folder that cannot be
// opened gives an empty list instead of an exception.
std::vector<fs::path> files_with(const fs::path& dir, const std::string& extension) {
    std::vector<fs::path> out;
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(dir, ec)) {
        if (e.path().extension() == extension) out.push_back(e.path());
    }
    // Directory order is unspecified. The photo test pairs the i-th file with its i-th case, so
    // the list needs a fixed order.
    std::sort(out.begin(), out.end());
    return out;
}

// A width and height of 0 with no pixels stand for a file that could not be read.
struct Png {
    std::uint32_t width = 0, height = 0;
    std::vector<std::uint8_t> rgba;
};

// Uses libpng's simplified API in two steps: the first reads the header, the second decodes into a
// buffer of the caller. Failure in either step gives an empty Png, so half-decoded pixels never
// reach a check.
Png read_png(const fs::path& path) {
    Png out;
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_file(&image, path.c_str())) return out;
    // Has to come before PNG_IMAGE_SIZE, which computes the buffer from this format: 4 bytes a
    // pixel, so 8 x 8 gives 256 bytes.
    image.format = PNG_FORMAT_RGBA;
    out.rgba.resize(PNG_IMAGE_SIZE(image));
    if (!png_image_finish_read(&image, nullptr, out.rgba.data(), 0, nullptr)) return {};
    out.width = image.width;
    out.height = image.height;
    return out;
}

// Builds a frame whose pixel bytes, alpha included, all hold `grey`, with inputs that a test can
// recognise later: the count 777 and the exposure are read back from the take's timeline.
renderer::LiveFrame live_frame(std::uint8_t grey, float exposure = 0.73f) {
    auto post = std::make_shared<renderer::LivePost>();
    post->world = 0;
    post->count = 777;
    post->view_projection[0] = 2.0f;
    post->settings.exposure = exposure;
    post->uniforms.excitation = 0.25f;
    renderer::LiveFrame f;
    f.pixels = std::make_shared<const std::vector<std::uint8_t>>(renderer::LIVE_FRAME_BYTES, grey);
    f.inputs = post;
    return f;
}

// Puts the test in the engine's place: it shares gpu_ with the captures, pushes audio into the
// queues and reads the capture flags, while the preferences go in through state_ and the outcomes
// come back through its mailboxes.
class CapturesTest : public ::testing::Test {
protected:
    void SetUp() override {
        root_ = test_support::scratch_path("tsl2_captures");
        // An aborted run may have left files here, and the tests count files and compare the whole
        // reveal log.
        fs::remove_all(root_);
        fs::create_directories(root_ / "bin");
        // The roots are redirected before the state and the captures exist, so what they look up
        // lands in the scratch folder.
        roots_.emplace(paths::TestRoots{root_ / "user", root_ / "machine"});
        // xdg-open only logs what it was asked to open.
        const fs::path opener = root_ / "bin" / "xdg-open";
        std::ofstream(opener) << "#!/bin/sh\necho \"$1\" >> '" << (root_ / "reveal.log").string() << "'\n";
        fs::permissions(opener, fs::perms::owner_all);
        const char* path = std::getenv("PATH");
        // The logging script's folder goes first, so it is found before a real xdg-open. The rest
        // of PATH stays for other programs, with a plain default when the variable is unset.
        env_.set("PATH", (root_ / "bin").string() + ":" + (path ? path : "/usr/bin:/bin"));
        state_ = std::make_unique<gui::GuiState>();
        gpu_->sample_rate.store(48000.0f);
        captures_ = std::make_unique<gui::EditorCaptures>(gpu_, state_->mailboxes);
    }
    // The recording workers end with the editor state; the openers of the
    // finished videos (each appends to the log in the folder) are waited for
    // before the folder goes.
    void TearDown() override {
        captures_.reset();
        state_.reset();
        // An EXPECT, not an ASSERT: after a timeout the cleanup below must still run.
        EXPECT_TRUE(paths::wait_for_reveals(60s)) << "an opener still runs";
        roots_.reset();
        fs::remove_all(root_);
    }

    // Dereferences the result unchecked, so it needs a user root. The test that takes the user
    // root away does not call it.
    fs::path snapshots() const { return *paths::product("Snapshots"); }
    fs::path reveal_log() const { return root_ / "reveal.log"; }

    // One chunk of the audio thread, values counting on from `next`.
    std::vector<float> feed_audio(float& next) {
        // A chunk travels in a circle: taken from the free queue, filled, then moved into the full
        // queue, where the recording picks it up.
        auto chunk = gpu_->audio_capture_free.pop();
        EXPECT_TRUE(chunk.has_value());
        std::vector<float> fed;
        // Two floats a frame. Since the values keep counting across chunks, a lost, repeated or
        // swapped sample changes the recorded bytes.
        for (std::size_t i = 0; i < audio::dsp::AUDIO_CHUNK_FRAMES * 2; ++i) {
            (**chunk)[i] = next;
            fed.push_back(next);
            next += 1.0f;
        }
        // The length goes along in frames, not in floats: half the number of values written above.
        EXPECT_TRUE(gpu_->audio_capture_full.push({std::move(*chunk), audio::dsp::AUDIO_CHUNK_FRAMES}));
        return fed;
    }

    // Runs frames (as the editor would) until the finishing worker has
    // reported, then the frame that takes the outcome; its standard output.
    std::string outcome_frame(std::chrono::seconds limit = 60s) {
        // Polls the mailbox without emptying it, so the outcome is still there for
        // take_recording_outcomes below.
        const auto end = std::chrono::steady_clock::now() + limit;
        for (;;) {
            {
                // The lock ends with this block, before the sleep, so that the worker can deliver
                // its outcome between two looks.
                std::lock_guard lock(state_->mailboxes->recordings_mutex);
                if (!state_->mailboxes->recordings.empty()) break;
            }
            // This text equals no expected line, so a worker that never reports fails the caller's
            // comparison instead of hanging the test.
            if (std::chrono::steady_clock::now() > end) return "(no outcome)";
            std::this_thread::sleep_for(5ms);
        }
        // Capturing begins after the wait, so the returned text holds what is printed from here on
        // and not what came out while the worker was finishing.
        testing::internal::CaptureStdout();
        gui::take_recording_outcomes(*state_);
        return testing::internal::GetCapturedStdout();
    }

    fs::path root_;
    // Optional, so that a test can swap the roots halfway through.
    std::optional<paths::ScopedTestRoots> roots_;
    test_support::EnvGuard env_;
    std::unique_ptr<gui::GuiState> state_;
    // The test keeps its own share, so the flags can still be read after a recording has stopped.
    std::shared_ptr<audio::dsp::GpuData> gpu_ = std::make_shared<audio::dsp::GpuData>();
    std::unique_ptr<gui::EditorCaptures> captures_;
};

TEST_F(CapturesTest, StopReturnsAtOnceAndALaterFrameReportsTheTakeOnceAndOpensTheVideoOnce) {
    state_->prefs.keep_bounce_data = true;
    // With bounce data kept, this size gives both a take and a note in last_take; the preference
    // test shows that 512 gives no note.
    state_->prefs.video_size = 1024;
    captures_->start_recording(*state_, 10.0);
    ASSERT_EQ(captures_->recording_since(*state_), std::optional<double>(10.0));
    EXPECT_TRUE(gpu_->capture_audio.load());
    EXPECT_TRUE(gpu_->capture_visual.load());
    const fs::path mp4 = state_->recorder->path();
    ASSERT_TRUE(state_->take_folder.has_value());
    const fs::path take = *state_->take_folder;
    EXPECT_EQ(mp4.stem(), take.stem()) << "the MP4 and the take share their stem";

    // A start while recording changes nothing.
    const auto* recorder = state_->recorder.get();
    captures_->start_recording(*state_, 11.0);
    EXPECT_EQ(state_->recorder.get(), recorder);
    EXPECT_EQ(captures_->recording_since(*state_), std::optional<double>(10.0));

    float next = 0.0f;
    std::vector<float> fed;
    // Three frames with two looks: the first two share one settings record and the third opens a
    // second one with 0.9. Hence 3 frames but 2 settings in the timeline below.
    const float exposures[] = {0.73f, 0.73f, 0.9f};
    for (int i = 0; i < 3; ++i) {
        const std::vector<float> chunk = feed_audio(next);
        fed.insert(fed.end(), chunk.begin(), chunk.end());
        const renderer::LiveFrame frame = live_frame(static_cast<std::uint8_t>(40 * i), exposures[i]);
        // The timeline and the video are fed separately with the same time: 0.1, 0.2, 0.3. The
        // second comes back as frames[1].t and the last as the take's duration.
        captures_->record_post(*state_, *frame.inputs, 0.1 * (i + 1));
        captures_->push_frame(*state_, frame, 0.1 * (i + 1));
        std::this_thread::sleep_for(60ms);
    }

    // The encoder's end is held back until the test lets it go (a minute
    // at most); stop does not wait for it.
    std::promise<void> finish_may_go;
    // Has to be set before stop_recording, which starts the finishing. share() makes the future
    // copyable, and with it the lambda that holds it.
    captures_->before_finish = [may_go = finish_may_go.get_future().share()] { (void)may_go.wait_for(60s); };
    const auto before = std::chrono::steady_clock::now();
    captures_->stop_recording(*state_);
    const auto stop_took = std::chrono::steady_clock::now() - before;
    // The worker is held for up to 60 s and released further down, so a stop that waited for it
    // would take the full minute and miss this limit.
    EXPECT_LT(stop_took, 30s) << "stop returns without waiting for the encoder's end";
    EXPECT_FALSE(gpu_->capture_audio.load());
    EXPECT_FALSE(gpu_->capture_visual.load());
    EXPECT_FALSE(captures_->recording_since(*state_));
    testing::internal::CaptureStdout();
    gui::take_recording_outcomes(*state_);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "") << "nothing to report while the worker finishes";
    // Released after the silent check above; earlier, the worker could have reported already and
    // the check would depend on timing.
    finish_may_go.set_value();

    EXPECT_EQ(outcome_frame(), "RECORD salvato: " + mp4.string() + "\n");
    ASSERT_TRUE(state_->last_take.has_value());
    EXPECT_EQ(state_->last_take->first, take);
    EXPECT_NEAR(state_->last_take->second, 0.3, 1e-9) << "the duration the take's description holds";
    testing::internal::CaptureStdout();
    gui::take_recording_outcomes(*state_);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "") << "reported once";

    // The take: sample file equal to what was fed, one settings record per
    // look, every frame record.
    const std::string audio = read_all(take / lab_genesis::AUDIO_FILE);
    // The file is bare samples of 4 bytes with no header. Stopping here on a wrong size also keeps
    // the memcmp below inside both buffers.
    ASSERT_EQ(audio.size(), fed.size() * 4);
    EXPECT_EQ(std::memcmp(audio.data(), fed.data(), audio.size()), 0);
    const auto timeline_bytes = lab_genesis::read_file_text(take / lab_genesis::TIMELINE_FILE);
    ASSERT_TRUE(timeline_bytes.has_value()) << timeline_bytes.error();
    const auto timeline =
        lab_genesis::read_timeline(std::as_bytes(std::span(timeline_bytes->data(), timeline_bytes->size())));
    ASSERT_TRUE(timeline.has_value()) << timeline.error();
    ASSERT_EQ(timeline->frames.size(), 3u);
    ASSERT_EQ(timeline->settings.size(), 2u) << "a settings record only where the look changed";
    EXPECT_FLOAT_EQ(timeline->settings[1].exposure, 0.9f);
    // The count that live_frame put into the inputs, so the record comes from the frame that was
    // passed in.
    EXPECT_EQ(timeline->frames[2].scope_count, 777u);
    EXPECT_DOUBLE_EQ(timeline->frames[1].t, 0.2);
    EXPECT_GT(fs::file_size(mp4), 0u);

    // One reveal of the MP4 (the opener runs on a thread of its own).
    const auto give_up = std::chrono::steady_clock::now() + 30s;
    while (lines_of(reveal_log()).empty() && std::chrono::steady_clock::now() < give_up) std::this_thread::sleep_for(20ms);
    std::this_thread::sleep_for(200ms);  // room for a second reveal, were there one
    // Comparing the whole list checks the number of openings and the path together.
    EXPECT_EQ(lines_of(reveal_log()), std::vector<std::string>{mp4.string()});
}

TEST_F(CapturesTest, TakeFolderAndBounceNoteFollowThePreferences) {
    // One row for each mix of preferences and engine rate. take_written and note_set are separate
    // because a 512 video leaves a take but no note.
    struct Case {
        const char* name;
        bool keep;
        std::uint32_t video_size;
        float engine_rate;
        bool take_written;
        bool note_set;
        // Null where no take is written; it is read only under take_written.
        const char* header_rate;
    };
    const Case cases[] = {
        {"no bounce data: only the MP4", false, 1024, 48000.0f, false, false, nullptr},
        {"video size 512: a take but no note", true, 512, 48000.0f, true, false, "48000.0"},
        {"a rate below 8000 Hz is kept as 8000", true, 2048, 4000.0f, true, true, "8000.0"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The note outlives a recording, so it is cleared to judge each case by its own result.
        state_->last_take.reset();
        state_->prefs.keep_bounce_data = c.keep;
        state_->prefs.video_size = c.video_size;
        gpu_->sample_rate.store(c.engine_rate);
        captures_->start_recording(*state_, 1.0);
        ASSERT_TRUE(state_->recorder);
        const fs::path mp4 = state_->recorder->path();
        // The flag follows the take, not the MP4: without bounce data it stays down although a
        // recording runs.
        EXPECT_EQ(gpu_->capture_visual.load(), c.take_written);
        // One frame and no audio are enough for a recording that ends with a saved MP4.
        captures_->push_frame(*state_, live_frame(90), 0.5);
        captures_->stop_recording(*state_);
        EXPECT_EQ(outcome_frame(), "RECORD salvato: " + mp4.string() + "\n");
        // Built from the MP4's stem, because state_ need not hold a take folder; in the first case
        // this path must not exist.
        const fs::path take = snapshots() / "Takes" / (mp4.stem().string() + ".take");
        EXPECT_EQ(fs::exists(take), c.take_written);
        EXPECT_EQ(state_->last_take.has_value(), c.note_set);
        if (c.take_written) {
            // The header is the timeline's first line. The engine rate of 4000 must appear as
            // 8000.0 both here and in the take's description, so the two files agree.
            const std::string timeline = read_all(take / lab_genesis::TIMELINE_FILE);
            EXPECT_EQ(timeline.substr(0, timeline.find('\n')),
                      std::string("{\"field_bytes\":4304,\"sample_rate\":") + c.header_rate + ",\"version\":1}");
            EXPECT_NE(read_all(take / lab_genesis::TAKE_FILE).find(std::string("\"sample_rate\": ") + c.header_rate),
                      std::string::npos);
        }
    }
}

TEST_F(CapturesTest, TwoRecordingsInOneSecondKeepTwoStems) {
    state_->prefs.keep_bounce_data = true;
    std::vector<fs::path> mp4s;
    // stop_recording does not wait for the encoder, so the second recording may start while the
    // first is still being finished. Sharing a stem would put both into the same files.
    for (int i = 0; i < 2; ++i) {
        captures_->start_recording(*state_, 0.0);
        ASSERT_TRUE(state_->recorder);
        mp4s.push_back(state_->recorder->path());
        captures_->push_frame(*state_, live_frame(200), 0.25);
        captures_->stop_recording(*state_);
    }
    // Both workers must be done first, so that the single call below finds both outcomes.
    state_->workers.join_all();
    testing::internal::CaptureStdout();
    gui::take_recording_outcomes(*state_, false);
    // The two workers finish side by side: either may report first.
    const std::string out = testing::internal::GetCapturedStdout();
    const std::string first = "RECORD salvato: " + mp4s[0].string() + "\n";
    const std::string second = "RECORD salvato: " + mp4s[1].string() + "\n";
    EXPECT_TRUE(out == first + second || out == second + first) << out;
    EXPECT_NE(mp4s[0].stem(), mp4s[1].stem());
    EXPECT_EQ(files_with(snapshots(), ".mp4").size(), 2u);
    for (const fs::path& mp4 : mp4s) {
        EXPECT_TRUE(fs::exists(snapshots() / "Takes" / (mp4.stem().string() + ".take" ) / lab_genesis::TAKE_FILE))
            << mp4;
    }
}

TEST_F(CapturesTest, WithoutAUserFolderRecordAndSnapshotSayWhyAndWriteNothing) {
    roots_.reset();
    // Only the user root goes; the machine root stays as it was.
    roots_.emplace(paths::TestRoots{std::nullopt, root_ / "machine"});
    testing::internal::CaptureStderr();
    captures_->start_recording(*state_, 0.0);
    // A 4 x 4 image of 4 bytes a pixel, large enough for its stated size, so the missing folder is
    // the reason for the failure.
    captures_->save_snapshot_png(std::vector<std::uint8_t>(4 * 4 * 4, 7), 4, 4);
    // The photo is handled by a queue, so the capture of stderr must stay open until that is done.
    captures_->wait_for_photos();
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("RECORD: nessuna cartella Snapshots\n"), std::string::npos) << err;
    EXPECT_NE(err.find("Snapshot failed: no user folder available\n"), std::string::npos) << err;
    EXPECT_EQ(state_->mailboxes->failure.take(), "Snapshot failed: no user folder available") << "and in the window";
    // The refused start leaves nothing half begun: no recorder and no raised capture flag.
    EXPECT_FALSE(state_->recorder);
    EXPECT_FALSE(gpu_->capture_audio.load());
}

// A Snapshots folder that cannot be written, for root as for a user: a link
// into sysfs, where nobody creates files. The photo's failure and its reason
// reach the window's toast, not only the console.
TEST_F(CapturesTest, APhotoIntoAFolderThatCannotBeWrittenSaysWhyInTheWindow) {
    const fs::path closed = "/sys/kernel";
    const fs::path probe = closed / "tsl2_probe.png";
    // O_EXCL makes the probe create a new file or fail, so an existing file is never opened and
    // then removed.
    const int fd = ::open(probe.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    // Saved at once, because later calls may overwrite errno. It becomes the expected reason
    // below, so the test holds whichever error the kernel gives.
    const int why = errno;
    if (fd >= 0) {
        ::close(fd);
        fs::remove(probe);
    }
    ASSERT_LT(fd, 0) << closed << " takes new files here: the case needs a folder nobody may write";
    const fs::path folder = snapshots();
    // The folder has to go first, since a link cannot be made where something already exists.
    fs::remove_all(folder);
    fs::create_directory_symlink(closed, folder);
    testing::internal::CaptureStderr();
    captures_->save_snapshot_png(std::vector<std::uint8_t>(4 * 4 * 4, 7), 4, 4);
    captures_->wait_for_photos();
    const std::string line = "Snapshot failed: " + std::string(std::strerror(why));
    EXPECT_EQ(testing::internal::GetCapturedStderr(), line + "\n");
    EXPECT_EQ(state_->mailboxes->failure.take(), line);
}

TEST_F(CapturesTest, PhotosAreNeverShrunkAndTwoInOneSecondGiveTwoFiles) {
    struct Case {
        const char* name;
        std::uint32_t src, dst, side;
    };
    // The side is the larger of source and wanted size: 8 to 4 stays 8, 8 to 16 becomes 16.
    const Case cases[] = {{"same size", 8, 8, 8}, {"smaller wanted: kept", 8, 4, 8}, {"larger wanted: scaled", 8, 16, 16}};
    testing::internal::CaptureStdout();
    for (const Case& c : cases) {
        std::vector<std::uint8_t> image(std::size_t{c.src} * c.src * 4);
        // Four different channel values, so that a swap of red with another channel would show in
        // the check below.
        for (std::size_t i = 0; i < image.size(); i += 4) {
            image[i] = 200;
            image[i + 1] = 10;
            image[i + 2] = 90;
            image[i + 3] = 255;
        }
        captures_->save_snapshot_png(std::move(image), c.src, c.dst);
    }
    captures_->wait_for_photos();
    const std::string out = testing::internal::GetCapturedStdout();
    const std::vector<fs::path> pngs = files_with(snapshots(), ".png");
    ASSERT_EQ(pngs.size(), 3u) << "no photo replaces another";
    std::string expected;
    for (std::size_t i = 0; i < pngs.size(); ++i) {
        // Pairing by index works because the sorted names follow the order in which the photos
        // were requested.
        SCOPED_TRACE(cases[i].name);
        expected += "Snapshot salvato: " + pngs[i].string() + "\n";
        const Png png = read_png(pngs[i]);
        EXPECT_EQ(png.width, cases[i].side);
        EXPECT_EQ(png.height, cases[i].side);
        ASSERT_FALSE(png.rgba.empty());
        // Half the buffer is the start of a pixel, so this is its red byte: at 8 x 8, byte 128 of
        // 256 is the first pixel of row 4.
        EXPECT_EQ(png.rgba[png.rgba.size() / 2], 200) << "one colour stays that colour";
    }
    EXPECT_EQ(out, expected) << "written in click order";
}

TEST_F(CapturesTest, APhotoWhoseRendererFailsIsTheLiveFrameScaledUp) {
    gui::PhotoRequest request;
    request.live = std::make_shared<const std::vector<std::uint8_t>>(renderer::LIVE_FRAME_BYTES, 66);
    request.photo_size = 1024;
    request.inputs = live_frame(66).inputs;
    // The factory for the GPU state fails, so no rendering can happen and the live pixels are the
    // one source left for the photo.
    renderer::GpuRenderer broken([](std::uint32_t) -> std::expected<std::unique_ptr<renderer::GpuState>, std::string> {
        return std::unexpected(std::string("no device"));
    }, [] { return std::chrono::steady_clock::now(); });
    testing::internal::CaptureStderr();
    // Called directly, without the queue, so the file is complete on return and no wait is needed.
    gui::render_photo(broken, request, *state_->mailboxes);
    EXPECT_NE(testing::internal::GetCapturedStderr().find("no device"), std::string::npos);
    EXPECT_FALSE(state_->mailboxes->failure.has_value()) << "the photo was written after all";
    const std::vector<fs::path> pngs = files_with(snapshots(), ".png");
    ASSERT_EQ(pngs.size(), 1u);
    const Png png = read_png(pngs[0]);
    EXPECT_EQ(png.width, 1024u);
    ASSERT_EQ(png.rgba.size(), 1024u * 1024u * 4u);
    // The red byte of the pixel in row 700, column 300. The live frame has one value throughout,
    // so scaling must leave it at 66.
    EXPECT_EQ(png.rgba[4 * (1024 * 700 + 300)], 66);
}

// Closing an editor never waits for the photos behind the running one: they
// are dropped with a line each, the running one is told to stop, and no
// more than MAX_WAITING ever wait (each may hold a 16 MB simulation).
TEST(PhotoQueue, IsBoundedAndClosingDropsWhatWaitsAndStopsWhatRuns) {
    // Declared outside the block, because the queued photos hold references to these and the queue
    // ends inside it.
    std::atomic<int> ran{0};
    std::atomic<bool> started{false};
    std::string err;
    std::chrono::steady_clock::duration close_took{};
    {
        testing::internal::CaptureStderr();
        auto queue = std::make_unique<gui::PhotoQueue>(std::make_shared<gui::Mailboxes>());
        // A reference into the queue itself: the running photo watches it while the queue is being
        // destroyed.
        const std::atomic<bool>& closing = queue->closing();
        // The running photo: long unless told to stop.
        ASSERT_TRUE(queue->push([&] {
            started = true;
            const auto end = std::chrono::steady_clock::now() + 20s;
            while (!closing.load() && std::chrono::steady_clock::now() < end) std::this_thread::sleep_for(5ms);
            ++ran;
        }));
        // Until the first photo has left the waiting line it would take up one of the places, and
        // the loop below would be refused one too early.
        for (const auto give_up = std::chrono::steady_clock::now() + 60s;
             !started && std::chrono::steady_clock::now() < give_up;) {
            std::this_thread::sleep_for(10ms);
        }
        ASSERT_TRUE(started.load());
        for (std::size_t i = 0; i < gui::PhotoQueue::MAX_WAITING; ++i) {
            EXPECT_TRUE(queue->push([&] {
                // Long enough to give itself away: a waiting photo that ran during closing would
                // break the 15 s limit and raise `ran`.
                std::this_thread::sleep_for(20s);
                ++ran;
            })) << "waiting photo " << i;
        }
        const auto refused = queue->push([&] { ++ran; });
        ASSERT_FALSE(refused) << "one more than the bound";
        EXPECT_EQ(refused.error(), gui::PHOTO_QUEUE_FULL);
        const auto before = std::chrono::steady_clock::now();
        queue.reset();
        close_took = std::chrono::steady_clock::now() - before;
        // Read after the queue is gone, since the lines for the dropped photos are written while
        // it closes.
        err = testing::internal::GetCapturedStderr();
    }
    // Waiting for a photo behind the running one, or for the running one
    // to run out its time, takes 20 s.
    EXPECT_LT(close_took, 15s) << "closing waits for no photo behind the running one";
    EXPECT_EQ(ran.load(), 1) << "only the running photo ran, and it stopped when told";
    std::size_t lines = 0;
    // Counts the occurrences of the full line; stepping one past each match keeps the search from
    // finding it again.
    for (std::size_t at = 0; (at = err.find("Snapshot failed: " + std::string(gui::PHOTO_DROPPED_AT_CLOSE) + "\n", at)) !=
                             std::string::npos;
         ++at) {
        ++lines;
    }
    EXPECT_EQ(lines, gui::PhotoQueue::MAX_WAITING) << "a line for every dropped photo: " << err;
}

// A photo the machine cannot hold (a size no memory has) is reported, and
// the process and the queue go on with the next photo.
TEST(PhotoQueue, APhotoThatRunsOutOfMemoryIsReportedAndTheNextOneRuns) {
    std::atomic<bool> next_ran{false};
    // Shared with the queue but held here too, so the message can be read after the queue has
    // ended.
    const auto boxes = std::make_shared<gui::Mailboxes>();
    testing::internal::CaptureStderr();
    {
        gui::PhotoQueue queue(boxes);
        // Thrown by hand, without a real allocation. It must be caught on the queue's side,
        // because an exception that leaves a thread ends the whole process.
        ASSERT_TRUE(queue.push([] { throw std::bad_alloc(); }));
        ASSERT_TRUE(queue.push([&] { next_ran = true; }));
        queue.wait_idle();
    }
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_TRUE(next_ran.load());
    const std::string line = "Snapshot failed: " + std::string(gui::PHOTO_OUT_OF_MEMORY);
    // Exact equality: the failed photo gives one line and the one after it adds nothing.
    EXPECT_EQ(err, line + "\n");
    EXPECT_EQ(boxes->failure.take(), line) << "the window is told too";
}

}  // namespace
