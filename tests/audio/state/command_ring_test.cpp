// The editor-to-engine command ring on one thread: capacity, dropping, order,
// index wrap, payload ownership and the promise that push and pop never allocate.
#include "audio/state/command_ring.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <deque>
#include <limits>
#include <memory>
#include <numeric>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "support/alloc_counter.h"

namespace {

using audio::state::FixedRing;
using audio::state::MetaTuningMessage;
using audio::state::MetaTuningQueue;
using audio::state::OscParam;
using audio::state::TesseluneState;
using Msg = MetaTuningMessage;

// Also what number_of returns for a mismatch, so real sequence numbers must stay below this value.
// The largest run here numbers under 40000 messages.
constexpr std::uint32_t NOT_NUMBERED = std::numeric_limits<std::uint32_t>::max();
constexpr std::size_t MOST_WAITING = 2047;  // one slot of the 2048 always stays free

// A message that carries a sequence number in every field it has, so that a
// mixed-up or half-copied message does not pass for the right one.
Msg numbered(std::uint32_t n) {
    // A double holds every 32-bit integer exactly, so hz alone can give n back, while osc and key
    // are remainders of the same n. For n = 300 the key is 300 % 128 = 44 and hz is 300.0.
    return Msg::SetTuningEntry{n % audio::state::OSC_COUNT, static_cast<std::uint8_t>(n % 128), static_cast<double>(n)};
}

// Inverse of numbered(): recovers n from hz, then recomputes the other two fields from it. A
// message of another kind, or one whose fields come from two different messages, gives
// NOT_NUMBERED instead of a plausible number.
std::uint32_t number_of(const Msg& m) {
    const auto* e = std::get_if<Msg::SetTuningEntry>(&m.payload);
    if (e == nullptr) return NOT_NUMBERED;
    const auto n = static_cast<std::uint32_t>(e->hz);
    // Converting back catches a fraction lost in the cast: 261.5 becomes 261 and no longer
    // matches. With hz 300.0, any key other than 44 is refused.
    if (static_cast<double>(n) != e->hz || e->osc != n % audio::state::OSC_COUNT || e->key != n % 128) {
        return NOT_NUMBERED;
    }
    return n;
}

// The expected result of a drain: sequence(1, 2047) is 1 to 2047 inclusive, so count is a length
// and not the last number.
std::vector<std::uint32_t> sequence(std::uint32_t first, std::uint32_t count) {
    std::vector<std::uint32_t> v(count);
    std::iota(v.begin(), v.end(), first);
    return v;
}

// Heap blocks a payload still holds once built: what dropping it must free.
struct Counted {
    Msg message;
    std::size_t live_blocks;
};

// Runs the builder between two readings of the allocation counter and keeps the difference.
// Temporary blocks cancel out: five allocations and two frees during the build leave three live
// blocks. The second reading comes before the message is moved into the result, so the move has no
// part in the count.
template <class Build>
Counted build_counted(Build build) {
    const auto before = test_support::thread_alloc_count();
    Msg m = build();
    const auto after = test_support::thread_alloc_count();
    return {std::move(m), (after.allocations - before.allocations) - (after.frees - before.frees)};
}

// Fills the state with nested heap data, so that freeing the box without its contents would show
// up in the counts. The name is long because a short string could sit inside the string object and
// add no block.
Msg whole_state() {
    auto s = std::make_unique<TesseluneState>();
    s->custom_keys[60] = audio::state::default_osc_set();
    s->custom_wavetables[1] = audio::state::SampleBuffer(256, 0.25f);
    s->custom_wavetable_names[1] = std::string("a name too long for the small-string buffer");
    return Msg::ReloadFullState{std::move(s)};
}

std::unique_ptr<audio::state::WtFrameSet> frame_set(std::size_t frames) {
    auto f = std::make_unique<audio::state::WtFrameSet>();
    for (std::size_t i = 0; i < frames; ++i) {
        // Growing the vector may allocate and free along the way; build_counted subtracts those
        // blocks, so no reserve is needed for exact counts.
        f->frames.emplace_back(audio::state::WT_LEVELS * audio::state::WT_SAMPLES, 0.5f);
    }
    // One profile of five values per frame, so frames and profiles have equal lengths.
    f->profiles.assign(frames, {1.0f, 0.5f, 0.25f, 0.0f, 0.0f});
    return f;
}

Msg osc_wavetable() { return Msg::SetOscWavetable{5, frame_set(3)}; }
Msg lfo_wavetable() { return Msg::SetLfoWavetable{1, frame_set(1)}; }

struct BoxedCase {
    const char* name;
    // A builder and not a finished message, because each test gives the message away to a ring and
    // needs a fresh one, and because build_counted has to see the allocations happen.
    Msg (*build)();
};

const BoxedCase BOXED_CASES[] = {
    {"ReloadFullState", whole_state},
    {"SetOscWavetable", osc_wavetable},
    {"SetLfoWavetable", lfo_wavetable},
};

// One message of every kind that owns no heap data, picked by i.
Msg plain_message(std::size_t i) {
    const auto key = static_cast<std::uint8_t>(i % 128);
    const std::size_t osc = i % audio::state::OSC_COUNT;
    // Ten consecutive values of i give all ten kinds, while key and osc go on changing from one
    // group of ten to the next. For i = 123 the result is a SetQuickAll, and i = 124 gives a
    // SetKeyAll for key 124.
    switch (i % 10) {
        case 0: return Msg::SetQuick{osc, OscParam::Gain{0.25f}};
        case 1: return Msg::SetKey{key, osc, OscParam::FrequencyOverride{440.0}};
        case 2: return Msg::ClearKey{key};
        case 3: return Msg::SetQuickAll{audio::state::default_osc_set()};
        case 4: return Msg::SetKeyAll{key, audio::state::default_osc_set()};
        case 5: return Msg::SetTuningEntry{osc, key, 261.5};
        case 6: {
            Msg::SetTuningTable t{osc, {}};
            t.hz.fill(100.0);
            return t;
        }
        case 7: return Msg::PreviewNote{key, true, 0.75f};
        case 8: return Msg::SetModMatrix{modulation::ModMatrix{}};
        // The mode still varies although i always ends in 9 here: 9, 19 and 29 give 0, 1 and 2.
        default: return Msg::SetLfoMode{static_cast<std::uint8_t>(i % 3), 4};
    }
}

class CommandRingTest : public ::testing::Test {
protected:
    // The ring is large (2048 full-size messages), so it lives on the heap as
    // it does in the engine.
    std::unique_ptr<MetaTuningQueue> queue = std::make_unique<MetaTuningQueue>();

    // Pushes first up to first + count - 1 and does not report drops. Tests that overfill the ring
    // on purpose see the loss in what drain() returns.
    void push_numbered(std::uint32_t first, std::uint32_t count) {
        for (std::uint32_t n = first; n < first + count; ++n) queue->push(numbered(n));
    }

    // Pops until the ring is empty; a message that is not a numbered one shows
    // up as NOT_NUMBERED. Stops after more than the ring can hold, so a ring
    // that never runs empty fails instead of hanging.
    std::vector<std::uint32_t> drain() {
        std::vector<std::uint32_t> got;
        while (got.size() <= MetaTuningQueue::SLOTS) {
            auto m = queue->pop();
            if (!m) break;
            got.push_back(number_of(*m));
        }
        return got;
    }
};

TEST_F(CommandRingTest, HoldsAtMost2047WaitingAndDropsTheNext) {
    push_numbered(0, MOST_WAITING);
    // Deliberately not a numbered message: if it were accepted, or overwrote a waiting one,
    // drain() would show NOT_NUMBERED in that place.
    queue->push(Msg::PreviewNote{60, true, 1.0f});  // the 2048th: no room

    EXPECT_EQ(drain(), sequence(0, MOST_WAITING));
    EXPECT_FALSE(queue->pop().has_value());
}

TEST_F(CommandRingTest, OnePopMakesRoomForExactlyOneMorePush) {
    push_numbered(0, MOST_WAITING);
    const auto first = queue->pop();
    ASSERT_TRUE(first.has_value());
    EXPECT_EQ(number_of(*first), 0u);

    // These are numbers 2047 and 2048. Message 0 has left, so 2047 is accepted and 2048 refused,
    // which leaves exactly 1 to 2047 waiting.
    push_numbered(MOST_WAITING, 2);  // the first fits in the freed slot, the second is dropped

    EXPECT_EQ(drain(), sequence(1, MOST_WAITING));
}

TEST_F(CommandRingTest, PopOfAnEmptyRingGivesNothing) {
    EXPECT_FALSE(queue->pop().has_value()) << "new ring";
    push_numbered(0, 3);
    EXPECT_EQ(drain(), sequence(0, 3));
    EXPECT_FALSE(queue->pop().has_value()) << "drained ring";
    // A pop that moved the read index on an empty ring would make the ring look filled to the next
    // call, so one empty pop is not enough to check.
    EXPECT_FALSE(queue->pop().has_value()) << "second pop of a drained ring";
}

TEST_F(CommandRingTest, DroppedBoxedMessageFreesItsPayloadAtOnce) {
    for (const auto& c : BOXED_CASES) {
        queue = std::make_unique<MetaTuningQueue>();
        push_numbered(0, MOST_WAITING);
        Counted boxed = build_counted(c.build);
        // Guards the test itself: with a single block, freeing only the box could not be told from
        // freeing the box and everything in it.
        ASSERT_GT(boxed.live_blocks, 1u) << c.name;

        // The readings enclose the push alone. The payload has been moved out of boxed.message, so
        // its blocks must be freed by the time the push statement ends and not later, when the
        // ring or the local variable goes away.
        const auto before = test_support::thread_alloc_count();
        queue->push(std::move(boxed.message));
        const auto after = test_support::thread_alloc_count();

        EXPECT_EQ(after.frees - before.frees, boxed.live_blocks) << c.name;
        EXPECT_EQ(drain(), sequence(0, MOST_WAITING)) << c.name << ": the waiting messages stay, in order";
    }
}

TEST_F(CommandRingTest, PushAndPopNeverAllocateOrFree) {
    // Every kind passes through, boxed ones included (their payloads are built
    // first, as the editor does), and the ring fills and drops plain messages.
    constexpr std::size_t ROUNDS = 5000;
    // Everything the counted stretch needs is built and sized beforehand, so that any allocation
    // or free seen there comes from moving messages through the ring.
    std::vector<Msg> in;
    in.reserve(ROUNDS);
    std::vector<std::uint8_t> kinds_in(ROUNDS);
    std::vector<const void*> boxes_in(ROUNDS, nullptr);
    for (std::size_t i = 0; i < ROUNDS; ++i) {
        // Each boxed kind comes up ten times in 5000 rounds. The plain kinds that plain_message
        // would give for 7, 8 and 9 still appear through other values of i, such as 17, 18 and 19.
        switch (i % 500) {
            case 7: in.push_back(whole_state()); break;
            case 8: in.push_back(osc_wavetable()); break;
            case 9: in.push_back(lfo_wavetable()); break;
            default: in.push_back(plain_message(i)); break;
        }
        kinds_in[i] = in[i].kind();
        // The box addresses have to be noted now, because pushing moves the payload out of in[i].
        // Plain messages keep the null entry.
        if (const auto* r = std::get_if<Msg::ReloadFullState>(&in[i].payload)) boxes_in[i] = r->state.get();
        if (const auto* w = std::get_if<Msg::SetOscWavetable>(&in[i].payload)) boxes_in[i] = w->frames.get();
        if (const auto* l = std::get_if<Msg::SetLfoWavetable>(&in[i].payload)) boxes_in[i] = l->frames.get();
    }
    std::vector<Msg> filler;
    filler.reserve(MOST_WAITING + 10);
    for (std::size_t i = 0; i < MOST_WAITING + 10; ++i) filler.push_back(plain_message(i));
    // Default messages own no heap data, so moving a popped message over one frees nothing.
    std::vector<Msg> out(ROUNDS);
    // Results are stored and checked after the counted stretch, which keeps the assertions out of
    // the counts.
    std::vector<bool> popped(ROUNDS, false);

    const auto before = test_support::thread_alloc_count();
    // With one message in and one out each time, 5000 rounds go through the 2048 slots more than
    // twice, so pushes land in slots that earlier held boxed payloads. A payload left behind there
    // would be freed by the overwrite and counted.
    for (std::size_t i = 0; i < ROUNDS; ++i) {
        queue->push(std::move(in[i]));
        auto m = queue->pop();
        popped[i] = m.has_value();
        if (m) out[i] = std::move(*m);
    }
    // 2057 messages go into an empty ring, so the last ten are dropped. They own no heap data, so
    // even a drop must not free anything.
    for (auto& m : filler) queue->push(std::move(m));
    std::size_t filler_back = 0;
    while (filler_back <= MetaTuningQueue::SLOTS && queue->pop()) ++filler_back;
    const auto after = test_support::thread_alloc_count();

    EXPECT_EQ(after.allocations, before.allocations);
    EXPECT_EQ(after.frees, before.frees) << "pop hands payloads over and a reused slot owns nothing";
    EXPECT_EQ(filler_back, MOST_WAITING);
    for (std::size_t i = 0; i < ROUNDS; ++i) {
        ASSERT_TRUE(popped[i]) << "round " << i;
        ASSERT_EQ(out[i].kind(), kinds_in[i]) << "round " << i;
        // Stays null for plain messages, which matches their entry in boxes_in.
        const void* box = nullptr;
        if (const auto* r = std::get_if<Msg::ReloadFullState>(&out[i].payload)) box = r->state.get();
        if (const auto* w = std::get_if<Msg::SetOscWavetable>(&out[i].payload)) box = w->frames.get();
        if (const auto* l = std::get_if<Msg::SetLfoWavetable>(&out[i].payload)) box = l->frames.get();
        EXPECT_EQ(box, boxes_in[i]) << "round " << i << ": a payload travels as its box, never copied";
    }
}

TEST_F(CommandRingTest, DrainAlsoHandlesMessagesPushedWhileItRuns) {
    push_numbered(0, 5);

    std::vector<std::uint32_t> handled;
    // The limit of 100 ends the loop if the ring keeps returning messages; seven are expected.
    while (handled.size() < 100) {
        auto m = queue->pop();
        if (!m) break;
        handled.push_back(number_of(*m));
        // Numbers 5 and 6 arrive while 2, 3 and 4 still wait, so they must come out after them and
        // within the same loop.
        if (handled.size() == 2) push_numbered(5, 2);
    }

    EXPECT_EQ(handled, sequence(0, 7));
}

TEST_F(CommandRingTest, IndicesWrapWithoutLossOrRepetition) {
    // Bursts of pushes and pops of varied sizes, checked against a plain model
    // of the ring: a first-in first-out list that refuses the 2048th waiting message.
    struct Step {
        std::uint32_t pushes;
        std::uint32_t pops;
    };
    // The steps cover refusal, exact fill and popping when empty. The first leaves 1047 waiting;
    // the second has room for 1000 of its 1500 and then empties the ring. A round accepts 7842
    // messages and ends empty. As 7842 is not a multiple of 2048, the next round starts at a
    // different slot.
    constexpr Step STEPS[] = {{2047, 1000}, {1500, 2047}, {3000, 1}, {1, 2046}, {700, 700}, {1, 1}, {2500, 2500}};

    std::deque<std::uint32_t> model;
    std::uint32_t next = 0;
    std::size_t accepted = 0;
    for (int round = 0; round < 4; ++round) {
        for (const Step& s : STEPS) {
            // Refused messages use up a number too, so the accepted sequence has gaps. In the
            // first round 3047 to 3546 are refused and the next accepted number is 3547, which
            // shows exactly which messages were lost.
            for (std::uint32_t i = 0; i < s.pushes; ++i, ++next) {
                queue->push(numbered(next));
                if (model.size() < MOST_WAITING) {
                    model.push_back(next);
                    ++accepted;
                }
            }
            for (std::uint32_t i = 0; i < s.pops; ++i) {
                auto m = queue->pop();
                // Popping more than is waiting is part of the test: the last step of a round pops
                // 2500 from 2047, and the remaining 453 pops must give nothing.
                if (model.empty()) {
                    ASSERT_FALSE(m.has_value()) << "round " << round << ", message " << next;
                    continue;
                }
                ASSERT_TRUE(m.has_value()) << "round " << round << ", expected " << model.front();
                ASSERT_EQ(number_of(*m), model.front()) << "round " << round;
                model.pop_front();
            }
        }
    }
    // Four rounds accept 31368 messages, well over the 16384 required. Changing STEPS must keep
    // the total above that, or the test stops exercising the wrap.
    EXPECT_GT(accepted, 8 * MetaTuningQueue::SLOTS) << "the write index must wrap several times";
    EXPECT_EQ(drain(), std::vector<std::uint32_t>(model.begin(), model.end()));
}

TEST_F(CommandRingTest, ReleasingTheRingFreesPayloadsStillWaiting) {
    // Leaves queue null, so a new ring must be made before the next push.
    const auto frees_on_release = [this] {
        const auto before = test_support::thread_alloc_count();
        queue.reset();
        return test_support::thread_alloc_count().frees - before.frees;
    };
    push_numbered(0, 3);
    // The baseline covers the ring's own memory with three plain messages waiting. Subtracting it
    // from the second release leaves just the payload blocks, whatever the ring itself allocates.
    const std::size_t frees_without_payloads = frees_on_release();

    queue = std::make_unique<MetaTuningQueue>();
    push_numbered(0, 3);
    std::size_t payload_blocks = 0;
    const auto before_pushes = test_support::thread_alloc_count();
    for (const auto& c : BOXED_CASES) {
        Counted boxed = build_counted(c.build);
        payload_blocks += boxed.live_blocks;
        queue->push(std::move(boxed.message));
    }
    const auto after_pushes = test_support::thread_alloc_count();
    // Compares live blocks and not raw allocations, since building payloads also frees
    // temporaries. It shows that nothing was released early, which would make the final count
    // meaningless.
    ASSERT_EQ(after_pushes.allocations - after_pushes.frees, before_pushes.allocations - before_pushes.frees + payload_blocks)
        << "every payload is still held by the ring";

    EXPECT_EQ(frees_on_release(), frees_without_payloads + payload_blocks);
}

TEST(CommandMessage, KindsAreNumberedInMessageOrder) {
    struct Case {
        const char* name;
        Msg (*make)();
        std::uint8_t kind;
    };
    const Case cases[] = {
        {"SetQuick", [] { return Msg{Msg::SetQuick{1, OscParam::Pan{0.5f}}}; }, 0},
        {"SetKey", [] { return Msg{Msg::SetKey{60, 2, OscParam::Octave{1}}}; }, 1},
        {"ClearKey", [] { return Msg{Msg::ClearKey{60}}; }, 2},
        {"ReloadFullState", [] { return Msg{Msg::ReloadFullState{std::make_unique<TesseluneState>()}}; }, 3},
        {"SetQuickAll", [] { return Msg{Msg::SetQuickAll{audio::state::default_osc_set()}}; }, 4},
        {"SetKeyAll", [] { return Msg{Msg::SetKeyAll{60, audio::state::default_osc_set()}}; }, 5},
        {"SetTuningEntry", [] { return Msg{Msg::SetTuningEntry{0, 69, 440.0}}; }, 6},
        {"SetTuningTable", [] { return Msg{Msg::SetTuningTable{3, {}}}; }, 7},
        {"PreviewNote", [] { return Msg{Msg::PreviewNote{60, false, 0.0f}}; }, 8},
        {"SetOscWavetable", [] { return Msg{Msg::SetOscWavetable{4, frame_set(1)}}; }, 9},
        {"SetModMatrix", [] { return Msg{Msg::SetModMatrix{modulation::ModMatrix{}}}; }, 10},
        {"SetLfoMode", [] { return Msg{Msg::SetLfoMode{2, 4}}; }, 11},
        {"SetLfoWavetable", [] { return Msg{Msg::SetLfoWavetable{0, frame_set(1)}}; }, 12},
    };
    // Adding or removing a kind stops compilation here, as a reminder to update the table above;
    // the loop alone would not notice a kind without a row.
    static_assert(std::variant_size_v<Msg::Payload> == 13);
    for (const auto& c : cases) EXPECT_EQ(c.make().kind(), c.kind) << c.name;
}

TEST(CommandMessage, DebugLogNamesFourKindsAndCallsTheRestOther) {
    struct Case {
        std::uint8_t kind;
        const char* name;
    };
    // 12 is the last real kind. 13 and 255 check that a number outside the message list also gets
    // a name.
    const Case cases[] = {
        {0, "SetQuick"}, {1, "SetKey"},  {2, "other"},  {3, "ReloadFullState"}, {4, "other"},
        {5, "other"},    {6, "other"},   {7, "other"},  {8, "PreviewNote"},     {9, "other"},
        {10, "other"},   {11, "other"},  {12, "other"}, {13, "other"},          {255, "other"},
    };
    // The braces turn the 8-bit kind into an int, so a failure prints a number and not a
    // character.
    for (const auto& c : cases) EXPECT_EQ(audio::state::debug_name(c.kind), c.name) << "kind " << int{c.kind};
}

TEST(CommandMessage, DefaultMessageEnablesTheFirstOscillatorsQuickSetting) {
    const Msg m;
    EXPECT_EQ(m.kind(), 0);
    const auto* q = std::get_if<Msg::SetQuick>(&m.payload);
    ASSERT_NE(q, nullptr);
    EXPECT_EQ(q->osc, 0u);
    const auto* enabled = std::get_if<OscParam::Enabled>(&q->change.change);
    ASSERT_NE(enabled, nullptr);
    EXPECT_TRUE(enabled->value);
}

// A value that records what each destroyed copy held, to see what a ring's
// slots hold when it goes away.
struct Probe {
    static constexpr int DEFAULT = 0;
    static constexpr int MOVED_FROM = -1;
    // Null means no recording, so temporaries and popped values can be destroyed without leaving
    // entries. The list belongs to the test, which must clear this pointer before the list goes
    // away.
    static inline std::vector<int>* destroyed = nullptr;

    int id = DEFAULT;

    Probe() = default;
    explicit Probe(int i) : id(i) {}
    // Marks the source with a value different from DEFAULT, so a slot that was only moved from can
    // be told from one that was reset. Declaring the moves also removes copying, so the ring has
    // to work with a move-only type.
    Probe(Probe&& o) noexcept : id(o.id) { o.id = MOVED_FROM; }
    Probe& operator=(Probe&& o) noexcept {
        id = o.id;
        o.id = MOVED_FROM;
        return *this;
    }
    ~Probe() {
        if (destroyed != nullptr) destroyed->push_back(id);
    }
};

TEST(FixedRingSlots, EmptiedSlotsGetADefaultValueBack) {
    auto ring = std::make_unique<FixedRing<Probe, 4>>();
    ASSERT_TRUE(ring->push(Probe{7}));
    ASSERT_TRUE(ring->push(Probe{8}));
    ASSERT_TRUE(ring->push(Probe{9}));
    EXPECT_FALSE(ring->push(Probe{10})) << "three of four slots may wait";
    for (int expected : {7, 8, 9}) {
        const auto p = ring->pop();
        ASSERT_TRUE(p.has_value());
        EXPECT_EQ(p->id, expected);
    }

    std::vector<int> destroyed;
    // Recording starts only after the pops, so the list receives just what the ring's own slots
    // hold at release.
    Probe::destroyed = &destroyed;
    ring.reset();
    Probe::destroyed = nullptr;
    // Four zeros: the three emptied slots were given a default value again, and the fourth was
    // never filled because Probe{10} was refused. A slot left in its moved-from state would appear
    // as -1, and one still holding its old value as 7, 8 or 9.
    EXPECT_EQ(destroyed, std::vector<int>(4, Probe::DEFAULT));
}

}  // namespace
