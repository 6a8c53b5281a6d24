// One oscillator field change, carried by value through the command ring and
// applied with that field's clamping by both the editor and the engine.
#pragma once

#include <cstdint>
#include <optional>
#include <type_traits>
#include <variant>

#include "audio/state/osc_config.h"
#include "follow_engine/follow_config.h"

namespace audio::state {

// A group of oscillator fields that a key can revert to the quick set's values.
enum class OscField : std::uint8_t {
    Enabled,
    Gain,
    Pan,
    Phase,
    PhaseTarget,
    Delay,  // delay, delay_r and delay_linked
    Octave,
    FineTuning,
    PitchOffset,
    FrequencyOverride,
    FollowTarget,
    FollowMode,
    FollowRatio,
    FollowMath,
    FollowBweDelta,
    WavetableIdx,
    CymaticsSource,
};

// Any byte outside 1..16 selects the `enabled` group.
OscField osc_field_from_byte(std::uint8_t b);

// Copies the fields of `group` from `from` into `into`.
void copy_field_group(OscField group, const OscConfig& from, OscConfig& into);

struct OscParam {
    struct Enabled { bool value; };
    struct Gain { float value; };
    struct Pan { float value; };
    struct Phase { float value; };
    struct PhaseTarget { ChannelTarget value; };
    struct Delay { float value; };
    struct DelayR { float value; };
    struct DelayLinked { bool value; };
    struct Octave { std::int32_t value; };
    struct FineTuning { float value; };
    struct PitchOffset { float value; };
    struct FrequencyOverride { std::optional<double> value; };
    struct Fixed { bool value; };
    struct FollowTarget { std::int32_t value; };
    struct FollowMode { follow_engine::FollowMode value; };
    struct FollowRatio { std::uint32_t num; std::uint32_t den; };
    struct FollowMath { follow_engine::MathOp op; double constant; };
    struct FollowBweDelta { float value; };
    struct WavetableIdx { std::uint32_t value; };
    struct CymaticsSource { audio::state::CymaticsSource value; };
    struct UnisonVoices { std::uint32_t value; };
    struct UnisonDetune { float value; };
    struct UnisonSpread { float value; };
    struct WtPos { float value; };
    struct OscModMode { std::uint64_t index; std::uint8_t value; };
    struct OscModAmount { std::uint64_t index; float value; };
    struct OscModBypass { bool value; };
    struct EnvSrc { std::uint8_t value; };
    struct RevertToQuick { OscField field; };

    // The variant index is the change's tag, 0..28 in this order.
    using Change = std::variant<Enabled, Gain, Pan, Phase, PhaseTarget, Delay, DelayR, DelayLinked, Octave,
                                FineTuning, PitchOffset, FrequencyOverride, Fixed, FollowTarget, FollowMode,
                                FollowRatio, FollowMath, FollowBweDelta, WavetableIdx, CymaticsSource,
                                UnisonVoices, UnisonDetune, UnisonSpread, WtPos, OscModMode, OscModAmount,
                                OscModBypass, EnvSrc, RevertToQuick>;

    Change change = Enabled{true};

    OscParam() = default;
    template <class C>
        requires std::is_constructible_v<Change, C>
    OscParam(C c) : change(c) {}  // NOLINT: implicit, a change reads as its variant

    std::uint8_t tag() const { return static_cast<std::uint8_t>(change.index()); }

    // Writes the change into `config` (audio thread safe: no allocation, no lock).
    // A non-finite number is not stored: the field keeps its value.
    // RevertToQuick writes nothing here; the owner of both sets copies the group.
    void apply(OscConfig& config) const;
};

}  // namespace audio::state
