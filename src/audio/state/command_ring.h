// The one path from the editor (and the plug-in's initialisation) to the
// audio thread: 2048 slots, at most 2047 waiting, a full ring drops.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string_view>
#include <variant>

#include "audio/state/fixed_ring.h"
#include "audio/state/osc_config.h"
#include "audio/state/osc_param.h"
#include "audio/state/tesselune_state.h"
#include "audio/state/wt_frame_set.h"
#include "lib/modulation/mod_routing.h"

namespace audio::state {

struct MetaTuningMessage {
    struct SetQuick { std::size_t osc; OscParam change; };
    struct SetKey { std::uint8_t key; std::size_t osc; OscParam change; };
    struct ClearKey { std::uint8_t key; };
    struct ReloadFullState { std::unique_ptr<TesseluneState> state; };
    struct SetQuickAll { OscSet configs; };
    struct SetKeyAll { std::uint8_t key; OscSet configs; };
    struct SetTuningEntry { std::size_t osc; std::uint8_t key; double hz; };
    struct SetTuningTable { std::size_t osc; std::array<double, KEY_COUNT> hz; };
    struct PreviewNote { std::uint8_t key; bool on; float velocity; };
    struct SetOscWavetable { std::size_t slot; std::unique_ptr<WtFrameSet> frames; };  // slot 4..7
    struct SetModMatrix { modulation::ModMatrix routes; };
    struct SetLfoMode { std::uint8_t lfo; std::uint8_t mode; };
    struct SetLfoWavetable { std::size_t lfo; std::unique_ptr<WtFrameSet> frames; };

    // The variant index is the message's kind, 0..12 in this order. Only the
    // boxed kinds (3, 9, 12) own heap data; dropping them frees it.
    using Payload = std::variant<SetQuick, SetKey, ClearKey, ReloadFullState, SetQuickAll, SetKeyAll,
                                 SetTuningEntry, SetTuningTable, PreviewNote, SetOscWavetable, SetModMatrix,
                                 SetLfoMode, SetLfoWavetable>;

    // The default message fills empty slots and owns nothing.
    Payload payload = SetQuick{0, OscParam::Enabled{true}};

    MetaTuningMessage() = default;
    template <class P>
        requires std::is_constructible_v<Payload, P&&>
    MetaTuningMessage(P&& p) : payload(std::forward<P>(p)) {}  // NOLINT: a payload reads as its message

    std::uint8_t kind() const { return static_cast<std::uint8_t>(payload.index()); }
};

// The kind's name in the debug key log ("other" for the kinds it does not name).
std::string_view debug_name(std::uint8_t kind);

class MetaTuningQueue {
public:
    static constexpr std::size_t SLOTS = 2048;

    // Producers (main, editor and worker threads). A message that finds the
    // ring full is dropped, and its payload freed, at once; the result says
    // whether it was taken, for the few senders that must try again. The
    // ring itself has one producer end; the lock makes the producers take
    // turns there. The audio thread only pops and never sees the lock.
    bool push(MetaTuningMessage message) {
        std::lock_guard lock(producer_);
        return ring_.push(std::move(message));
    }

    // Consumer (audio thread): the oldest waiting message, or nothing.
    // Frees nothing itself; the slot gets the default message back.
    std::optional<MetaTuningMessage> pop() { return ring_.pop(); }

private:
    std::mutex producer_;
    FixedRing<MetaTuningMessage, SLOTS> ring_;
};

}  // namespace audio::state
