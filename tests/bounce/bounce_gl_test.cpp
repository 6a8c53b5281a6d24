// Bounces through the real renderer and the real MP4 writer, judged by the
// FFmpeg tools.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <thread>

#include "bounce/bounce_job.h"
#include "renderer/gl_required.h"
#include "renderer/gpu_renderer.h"
#include "support/take_fixture.h"
#include "support/scratch.h"

namespace bounce {
namespace {

namespace fs = std::filesystem;

// Writes small takes to a scratch folder, bounces them to MP4 and examines the files with ffprobe
// and ffmpeg. The fixture first confirms that a renderer can start, then take() prepares the input
// and bounce() runs one job to its end. The tests read the tools' standard output through run(),
// which returns an empty string when the pipe cannot be opened, so their checks must not be
// satisfied by empty text. One test covers streams, sound and picture content, the other whether
// the grain repeats.
std::string run(const std::string& command) {
    std::string out;
    FILE* pipe = ::popen(command.c_str(), "r");
    if (pipe == nullptr) return out;
    char buffer[65536];
    std::size_t n = 0;
    while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) out.append(buffer, n);
    ::pclose(pipe);
    return out;
}

// Returns plain key=value lines, because nw=1 drops the section wrappers; callers compare this
// text whole.
std::string probe(const fs::path& file, const std::string& what) {
    return run("ffprobe -v error " + what + " -of default=nw=1 '" + file.string() + "'");
}

// The decoded pictures' checksums, one line per frame, headers left out.
std::string frame_md5s(const fs::path& file) {
    const std::string all = run("ffmpeg -v error -i '" + file.string() + "' -map 0:v -f framemd5 -");
    std::string lines;
    std::size_t start = 0;
    while (start < all.size()) {
        const std::size_t end = all.find('\n', start);
        // On a last line without a line break, end is npos and substr simply runs to the end of
        // the text; the loop then stops below.
        const std::string line = all.substr(start, end - start);
        if (!line.empty() && line[0] != '#') lines += line + "\n";
        if (end == std::string::npos) break;
        start = end + 1;
    }
    return lines;
}

class BounceGl : public ::testing::Test {
protected:
    void SetUp() override {
        renderer::GpuRenderer probe_gpu;
        probe_gpu.ensure_initialized_at(64);
        if (!probe_gpu.has_state()) TSL2_NO_GL("no OpenGL 4.5 through EGL here");
    }

    // Clears the take's whole scratch root first, so files from an earlier run cannot be mistaken
    // for new output. The nesting matters: the MP4 is expected two levels above the take folder,
    // in Snapshots.
    fs::path take(const std::string& name, double duration) {
        const fs::path root = test_support::scratch_path("bounce_gl_" + name);
        fs::remove_all(root);
        const fs::path folder = root / "Snapshots" / "Takes" / (name + ".take");
        test_support::TakeOptions options;
        options.duration = duration;
        options.sample_rate = 48000.0;
        test_support::write_take(folder, options);
        return folder;
    }

    // One bounce on its own thread, waited for.
    BounceState bounce(const fs::path& folder, std::uint32_t size, bool fresh_grain) {
        BounceThreads threads;
        BounceSeams seams;
        seams.reveal = [](fs::path) {};
        const BounceJob job = start_bounce(threads, folder, size, 30, fresh_grain, 10.0, seams);
        // Polls until the job leaves Running, so threads and seams stay alive for the whole job
        // and the caller receives a final state, either Done or one to report through its error.
        while (job.state().kind == BounceState::Kind::Running)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        return job.state();
    }
};

TEST_F(BounceGl, OneSecondTakeAt1024HasEveryFrameAndItsSound) {
    const fs::path folder = take("tesselune_1765000000", 1.0);
    const BounceState done = bounce(folder, 1024, false);
    ASSERT_EQ(done.kind, BounceState::Kind::Done) << done.error;
    EXPECT_EQ(done.path, folder.parent_path().parent_path() / "tesselune_1765000000_1024.mp4");
    EXPECT_EQ(probe(done.path, "-select_streams v:0 -count_frames -show_entries stream=codec_name,width,height,"
                               "pix_fmt,nb_read_frames"),
              "codec_name=h264\nwidth=1024\nheight=1024\npix_fmt=yuv420p\nnb_read_frames=30\n");
    // ffprobe prints fields in its own order, not the requested one, so sample_rate comes before
    // channels here.
    EXPECT_EQ(probe(done.path, "-select_streams a:0 -show_entries stream=codec_name,channels,sample_rate"),
              "codec_name=aac\nsample_rate=48000\nchannels=2\n");
    // The prefix "duration=" is nine characters long. The added 0 leaves a number unchanged,
    // 01.000000 being 1, and turns a value such as N/A into 0, which fails the check below instead
    // of throwing.
    const double audio_seconds =
        std::stod("0" + probe(done.path, "-select_streams a:0 -show_entries stream=duration").substr(9));
    // AAC stores sound in blocks of 1024 samples, about 21 ms at 48 kHz, so the length need not be
    // exactly one second.
    EXPECT_NEAR(audio_seconds, 1.0, 0.05);

    // A middle frame kept as a picture, and it shows sand on a plate rather
    // than one flat colour.
    const fs::path artefacts = TSL2_ARTEFACT_DIR;
    fs::create_directories(artefacts);
    const fs::path png = artefacts / "bounce_1024_frame.png";
    // Removing an older picture makes the existence check below prove that this run wrote one.
    fs::remove(png);
    run("ffmpeg -v error -y -i '" + done.path.string() + "' -vf 'select=eq(n\\,15)' -frames:v 1 '" + png.string() +
        "'");
    ASSERT_TRUE(fs::exists(png));
    // The backslash keeps the comma inside eq() from being read as a filter separator. Raw gray
    // output is one byte per pixel, so a single frame is exactly 1024 * 1024 bytes.
    const std::string gray = run("ffmpeg -v error -i '" + done.path.string() +
                                 "' -vf 'select=eq(n\\,15)' -frames:v 1 -f rawvideo -pix_fmt gray -");
    ASSERT_EQ(gray.size(), 1024u * 1024u);
    std::size_t bright = 0;
    std::size_t dark = 0;
    for (const char c : gray) {
        // Plain char may be signed, which would make values above 127 negative and count bright
        // pixels as dark.
        const auto v = static_cast<unsigned char>(c);
        if (v > 120) ++bright;
        if (v < 40) ++dark;
    }
    // At least about two percent of the picture, more than 20971 pixels, must be bright, and as
    // many dark.
    EXPECT_GT(bright, 1024u * 1024u / 50) << "grains";
    EXPECT_GT(dark, 1024u * 1024u / 50) << "the background around the plate";
}

TEST_F(BounceGl, SameTakeGivesTheSameGrainUnlessFreshGrainIsAsked) {
    // The smallest take at a small size: the grain rule does not depend on it.
    const fs::path folder = take("tesselune_1765000001", 0.2);
    const BounceState first = bounce(folder, 256, false);
    ASSERT_EQ(first.kind, BounceState::Kind::Done) << first.error;
    // Checksums are taken before the next bounce starts, so the comparison holds even if that
    // bounce writes to the same path.
    const std::string a = frame_md5s(first.path);
    const BounceState second = bounce(folder, 256, false);
    ASSERT_EQ(second.kind, BounceState::Kind::Done) << second.error;
    const std::string b = frame_md5s(second.path);
    const BounceState fresh = bounce(folder, 256, true);
    ASSERT_EQ(fresh.kind, BounceState::Kind::Done) << fresh.error;
    const std::string c = frame_md5s(fresh.path);
    // 0.2 seconds at 30 frames per second gives 6 frames. This also stops the equality below from
    // passing on two empty strings.
    EXPECT_EQ(std::ranges::count(a, '\n'), 6);
    EXPECT_EQ(a, b);
    EXPECT_NE(a, c);
}

}  // namespace
}  // namespace bounce
