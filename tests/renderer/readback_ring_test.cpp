// The readback ring, the watchdog and the back-off of the renderer, driven
// through a GPU state whose maps finish when the test says so and a clock the
// test moves.
#include <gtest/gtest.h>

#include <chrono>
#include <stdexcept>

#include "renderer/gpu_renderer.h"

namespace renderer {
namespace {

using namespace std::chrono_literals;
using TimePoint = std::chrono::steady_clock::time_point;

// What the fake GPU did; shared with the test after the renderer owns the state.
struct FakeGpu {
    int frames_begun = 0;
    std::vector<int> copies;  // staging slot per submitted copy
    // A slot's entry is non-null while its map is unanswered; finish clears it.
    std::array<std::shared_ptr<MapChannel>, 3> maps;
    std::array<std::uint8_t, 3> content{};  // the frame number each staging buffer holds
    std::uint8_t next_frame = 0;
    bool finish_on_wait = true;  // a waiting poll completes every map
    bool answers = true;         // false: the device silently stops answering
    bool throw_on_encode = false;
    std::vector<int> fail_maps;  // slots whose next map fails

    // Answers a map as the device would: the outcome goes into the channel shared with the
    // renderer, then the fake drops its own reference. The slot must have a map in flight;
    // otherwise the assertion records a failure and leaves this function only, not the calling
    // test.
    void finish(int slot, MapChannel::Outcome outcome = MapChannel::Outcome::success) {
        auto& map = maps[static_cast<std::size_t>(slot)];
        ASSERT_TRUE(map) << "slot " << slot << " has no map in flight";
        map->outcome = outcome;
        map.reset();
    }
};

// The state the renderer owns. What a test needs to see or steer lives in the shared FakeGpu,
// which outlasts this object and carries over to the state built by a recovery.
class FakeState final : public GpuState {
public:
    FakeState(std::shared_ptr<FakeGpu> gpu, std::uint32_t size) : gpu_(std::move(gpu)), size_(size) {}
    std::uint32_t size() const override { return size_; }
    const AdapterSummary& adapter() const override { return summary_; }
    void begin_frame() override { ++gpu_->frames_begun; }
    void encode_plate_liquid(const PlateLiquidPlan&) override { maybe_throw(); }
    void encode_scope(const ScopePlan&) override { maybe_throw(); }
    // Without a slot no copy is made, so neither the log nor the frame number moves. Otherwise the
    // slot is stamped with the next number, counted from 0, which read_staging later returns as
    // the first byte.
    void submit(std::optional<int> slot) override {
        if (!slot) return;
        gpu_->copies.push_back(*slot);
        gpu_->content[static_cast<std::size_t>(*slot)] = gpu_->next_frame++;
    }
    void map_staging(int slot, std::shared_ptr<MapChannel> channel) override {
        gpu_->maps[static_cast<std::size_t>(slot)] = std::move(channel);
    }
    // A poll that does not wait completes nothing, so after the first frame a map finishes only
    // when a test calls finish or sets wait_for_readback. Idle slots are skipped because finish
    // would record a test failure on them.
    void poll(bool wait) override {
        if (!wait || !gpu_->finish_on_wait || !gpu_->answers) return;
        for (int i = 0; i < 3; ++i)
            if (gpu_->maps[static_cast<std::size_t>(i)]) gpu_->finish(i);
    }
    std::vector<std::uint8_t> read_staging(int slot) override {
        std::vector<std::uint8_t> bytes(std::size_t{padded_bytes_per_row(size_)} * size_, 0);
        bytes[0] = gpu_->content[static_cast<std::size_t>(slot)];
        return bytes;
    }
    std::optional<SimBuffers> capture_simulation() override { return SimBuffers{}; }
    void restore_simulation(const SimBuffers&) override {}

private:
    void maybe_throw() {
        if (gpu_->throw_on_encode) throw std::runtime_error("device lost while encoding");
    }
    std::shared_ptr<FakeGpu> gpu_;
    std::uint32_t size_;
    AdapterSummary summary_{"fake", 16384, true};
};

struct ReadbackRing : ::testing::Test {
    // Time stands still unless a test adds to it, so back-off and stall limits can be hit to the
    // millisecond without sleeping.
    TimePoint now = TimePoint{} + 1000s;
    std::shared_ptr<FakeGpu> gpu = std::make_shared<FakeGpu>();
    int init_calls = 0;
    bool init_fails = false;
    // Declared last because its two callbacks use the members above through this: it is built
    // after them and destroyed before them. The factory counts an attempt before it can fail.
    GpuRenderer renderer{[this](std::uint32_t size) -> std::expected<std::unique_ptr<GpuState>, std::string> {
                             ++init_calls;
                             if (init_fails) return std::unexpected(std::string("no suitable GPU adapter found"));
                             return std::make_unique<FakeState>(gpu, size);
                         },
                         [this] { return now; }};

    // One scope frame: the plate branch would seed 400,000 grains.
    std::optional<ReadbackFrame> frame() {
        FrameInputs inputs;
        inputs.world = 1;
        return renderer.render_frame(inputs);
    }
    // Gives -1 for a missing frame, which keeps it apart from frame 0.
    static int frame_number(const std::optional<ReadbackFrame>& f) { return f ? f->bytes.at(0) : -1; }
};

TEST(PaddedRows, RoundUpToTheCopyAlignment) {
    // Four bytes a pixel, rounded up to a multiple of 256: 500 pixels are 2000 bytes and pad to
    // 2048, 65 are 260 and pad to 512, while 64 fill exactly 256.
    const struct { std::uint32_t size, padded; } cases[] = {{512, 2048}, {500, 2048}, {100, 512}, {4096, 16384}, {64, 256}, {65, 512}};
    for (const auto& c : cases) EXPECT_EQ(padded_bytes_per_row(c.size), c.padded) << c.size;
}

TEST_F(ReadbackRing, FirstCallWaitsOnceThenFramesTrailWithoutWaiting) {
    renderer.ensure_initialized_at(512);
    ASSERT_TRUE(renderer.has_state());
    const auto first = frame();
    ASSERT_TRUE(first);
    EXPECT_EQ(frame_number(first), 0);
    EXPECT_EQ(first->padded_bytes_per_row, 2048u);
    EXPECT_EQ(first->bytes.size(), 2048u * 512u);

    // Later calls do not wait: the picture is the newest finished one.
    EXPECT_EQ(frame_number(frame()), 0);
    // After this call slots 1 and 2 hold frames 1 and 2, both unanswered, so frame 0 is still the
    // newest finished one.
    EXPECT_EQ(frame_number(frame()), 0);
    EXPECT_EQ(gpu->copies, (std::vector<int>{0, 1, 2}));
    gpu->finish(2);
    EXPECT_EQ(frame_number(frame()), 2) << "frame 2 finished; slot 2 is free again";
    // Frame 1 finishes after the newer frame 2: it is dropped, the picture never goes back.
    gpu->finish(1);
    EXPECT_EQ(frame_number(frame()), 2);
}

TEST_F(ReadbackRing, AllSlotsBusyReturnsThePreviousFrameAndEncodesNothing) {
    renderer.ensure_initialized_at(512);
    ASSERT_TRUE(frame());  // frame 0, collected by the first wait
    frame();
    frame();
    frame();  // slots 1, 2, 0 in flight
    const int begun = gpu->frames_begun;
    const std::size_t copies = gpu->copies.size();
    const auto again = frame();
    EXPECT_EQ(frame_number(again), 0);
    EXPECT_EQ(gpu->frames_begun, begun) << "nothing is encoded while all three staging buffers are busy";
    EXPECT_EQ(gpu->copies.size(), copies);
}

TEST_F(ReadbackRing, WaitForReadbackReturnsTheFrameJustRendered) {
    renderer.ensure_initialized_at(512);
    renderer.wait_for_readback = true;
    // Each call now waits for its own map, so the picture is the one just copied. Five frames over
    // three slots also make the ring reuse slots.
    for (int expected = 0; expected < 5; ++expected) EXPECT_EQ(frame_number(frame()), expected);
}

TEST_F(ReadbackRing, MapFailureFreesTheSlotAndLosesOnlyThatFrame) {
    renderer.ensure_initialized_at(512);
    ASSERT_TRUE(frame());
    frame();  // frame 1 in slot 1
    ::testing::internal::CaptureStderr();
    gpu->finish(1, MapChannel::Outcome::failed);
    frame();  // collects the failure; frame 2 in slot 1 again (cursor at 2 first)
    const std::string err = ::testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("GPU readback map failed for staging slot 1"), std::string::npos) << err;
    // Slots are taken in turn: frame 2 goes to slot 2 although slot 1 has just been freed, frame 3
    // to slot 0, and slot 1 comes round with the fifth copy.
    EXPECT_EQ(gpu->copies, (std::vector<int>{0, 1, 2}));
    frame();
    EXPECT_EQ(gpu->copies.back(), 0);
    EXPECT_EQ(gpu->copies.size(), 4u);
    frame();
    EXPECT_EQ(gpu->copies.back(), 1) << "the failed slot is free for reuse";

    // A map the layer dropped without an answer counts as failed too.
    gpu->finish(2, MapChannel::Outcome::closed);
    ::testing::internal::CaptureStderr();
    frame();
    EXPECT_NE(::testing::internal::GetCapturedStderr().find("staging slot 2"), std::string::npos);
}

TEST_F(ReadbackRing, SilentDeviceTripsTheWatchdogAfterFiveSecondsOnce) {
    renderer.ensure_initialized_at(512);
    ASSERT_TRUE(frame());
    // From here even a waiting poll finishes nothing. Three more copies fill the ring, and the
    // calls keep returning frame 0 until the watchdog trips.
    gpu->answers = false;
    ::testing::internal::CaptureStderr();
    int stale = 0;
    std::optional<ReadbackFrame> last;
    for (int i = 0; i < 60; ++i) {
        now += 100ms;
        last = frame();
        if (!last) break;
        ++stale;
    }
    const std::string err = ::testing::internal::GetCapturedStderr();
    EXPECT_FALSE(last);
    // Steps of 100 ms reach five seconds at the 50th call; the bounds allow one call either way.
    EXPECT_GE(stale, 49) << "the stale frame is returned for five seconds of calls";
    EXPECT_LE(stale, 51);
    EXPECT_TRUE(renderer.gpu_disabled());
    EXPECT_FALSE(renderer.has_state());
    const std::string line = "GpuRenderer: nessun readback da >5 s — device morto senza panic, passo al recupero";
    // Equal first and last positions mean at most one occurrence. They are also equal when the
    // line is absent, which the next check rules out.
    EXPECT_EQ(err.find(line), err.rfind(line)) << "printed once";
    EXPECT_NE(err.find(line), std::string::npos);
    now += 100ms;
    EXPECT_FALSE(frame()) << "silent until re-initialised";
}

TEST_F(ReadbackRing, PausedCallsDoNotTripTheWatchdog) {
    renderer.ensure_initialized_at(512);
    ASSERT_TRUE(frame());
    // Nothing new arrives, yet each resume restarts the stall clock.
    for (int pause = 0; pause < 4; ++pause) {
        // Four rounds of 3.9 s make 15.6 s without a new picture, well past the five-second limit,
        // so the test passes only if the long gaps restart the clock.
        now += 3s;  // a hidden editor: more than a second between calls
        EXPECT_TRUE(frame());
        now += 900ms;
        EXPECT_TRUE(frame());
    }
    EXPECT_FALSE(renderer.gpu_disabled());
}

TEST_F(ReadbackRing, PanicInAFrameRecoversWithBackoff) {
    renderer.ensure_initialized_at(512);
    ASSERT_TRUE(frame());
    gpu->throw_on_encode = true;
    ::testing::internal::CaptureStderr();
    EXPECT_FALSE(frame());
    EXPECT_NE(::testing::internal::GetCapturedStderr().find(
                  "GpuRenderer: render_frame panicked — GPU giù, recupero con backoff"),
              std::string::npos);
    EXPECT_TRUE(renderer.gpu_disabled());
    // The rebuilt state shares this FakeGpu, so the flag must be cleared before the recovery or
    // the next frame would throw again.
    gpu->throw_on_encode = false;
    now += 1900ms;
    renderer.ensure_initialized_at(512);
    EXPECT_FALSE(renderer.has_state()) << "2 s back-off from the failure";
    // 1900 ms and 100 ms make exactly 2 s since the failure, so the retry must come at the limit
    // itself, not after it.
    now += 100ms;
    ::testing::internal::CaptureStderr();
    renderer.ensure_initialized_at(512);
    EXPECT_NE(::testing::internal::GetCapturedStderr().find(
                  "GpuRenderer: recupero #1 — re-init dopo device perso/init fallito"),
              std::string::npos);
    ASSERT_TRUE(renderer.has_state());
    // The count is still 1 right after the re-init; it has to be back at 0 once two frames have
    // been drawn.
    EXPECT_EQ(renderer.recovery_count(), 1u);
    ASSERT_TRUE(frame());
    now += 10ms;
    frame();
    EXPECT_EQ(renderer.recovery_count(), 0u) << "frames flow again";
}

TEST_F(ReadbackRing, FailedInitRetriesAfterTwoFourEightThenFifteenSeconds) {
    init_fails = true;
    ::testing::internal::CaptureStderr();
    renderer.ensure_initialized_at(512);
    EXPECT_EQ(init_calls, 1);
    EXPECT_FALSE(renderer.has_state());
    // Seconds after the previous failure at which the next attempt comes.
    for (const int delay_ms : {2000, 4000, 8000, 15000, 15000}) {
        const int before = init_calls;
        const float delay = static_cast<float>(delay_ms) / 1000.0f;
        // In the 4 s round this asks at 3.95 s and then at 4 s. Each failed attempt starts the
        // wait anew, so the delays do not add up from the first failure.
        now += std::chrono::milliseconds(delay_ms - 50);
        renderer.ensure_initialized_at(512);
        EXPECT_EQ(init_calls, before) << "too early for the " << delay << " s back-off";
        now += 50ms;
        renderer.ensure_initialized_at(512);
        EXPECT_EQ(init_calls, before + 1) << "the " << delay << " s back-off has run out";
    }
    const std::string err = ::testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("GpuRenderer init failed: no suitable GPU adapter found"), std::string::npos);
    EXPECT_NE(err.find("GpuRenderer: recupero #5 — re-init dopo device perso/init fallito"), std::string::npos);

    init_fails = false;
    // Five retries have failed above, so this is the sixth; the delay stays at its 15 s cap.
    now += 15s;
    ::testing::internal::CaptureStderr();
    renderer.ensure_initialized_at(512);
    EXPECT_NE(::testing::internal::GetCapturedStderr().find("GpuRenderer: recupero #6"), std::string::npos);
    EXPECT_TRUE(renderer.has_state());
}

TEST_F(ReadbackRing, InitPanicDisablesAndALiveStateKeepsItsSize) {
    // This factory throws instead of returning an error, and the renderer has to catch it. It is
    // separate from the fixture's factory, so init_calls stays at 0 here.
    GpuRenderer panicking{[](std::uint32_t) -> std::expected<std::unique_ptr<GpuState>, std::string> {
                              throw std::runtime_error("driver crashed");
                          },
                          [this] { return now; }};
    ::testing::internal::CaptureStderr();
    panicking.ensure_initialized_at(512);
    EXPECT_NE(::testing::internal::GetCapturedStderr().find(
                  "GpuRenderer init panicked, disabling GPU (retry con backoff)"),
              std::string::npos);
    EXPECT_TRUE(panicking.gpu_disabled());

    renderer.ensure_initialized_at(512);
    // With a state alive, asking for 1024 neither rebuilds nor resizes it: the size stays 512 and
    // the factory has run once.
    renderer.ensure_initialized_at(1024);
    ASSERT_TRUE(renderer.has_state());
    EXPECT_EQ(renderer.state()->size(), 512u);
    EXPECT_EQ(init_calls, 1);
}

}  // namespace
}  // namespace renderer
