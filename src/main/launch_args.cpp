// The standalone program's argument assembly.
#include "main/launch_args.h"

#include "midi_live/standalone_midi.h"

namespace tesselune_v2_standalone {
namespace {

std::vector<std::string> with_preferences(const std::string& program, const prefs::Prefs& p) {
    std::vector<std::string> args{program};
    if (p.audio_sample_rate != 0) args.insert(args.end(), {"--sample-rate", std::to_string(p.audio_sample_rate)});
    if (p.audio_period != 0) args.insert(args.end(), {"--period-size", std::to_string(p.audio_period)});
    if (!p.audio_output.empty()) args.insert(args.end(), {"--output-device", p.audio_output});
    if (!p.audio_input.empty()) args.insert(args.end(), {"--input-device", p.audio_input});
    return args;
}

}  // namespace

std::expected<Launch, std::string> plan_launch(std::vector<std::string> args,
                                               const std::function<prefs::Prefs()>& load_prefs) {
    const std::size_t given = args.size();
    if (args.empty()) args.emplace_back("tesselune_v2_standalone");

    const bool jack_midi = midi_live::requests_native_jack_midi(args);
    auto sanitized = midi_live::sanitize_standalone_args(std::move(args));
    if (!sanitized) return std::unexpected(sanitized.error());

    Launch launch;
    // With the runner's JACK MIDI and no own input named, the own input stays
    // off and JACK feeds the engine.
    launch.live_input = sanitized->input;
    if (jack_midi && !launch.live_input) launch.live_input = std::string();
    // Any argument at all, even only the own input, leaves the preferences out.
    launch.runner_args =
        given <= 1 ? with_preferences(sanitized->args.front(), load_prefs()) : std::move(sanitized->args);
    return launch;
}

}  // namespace tesselune_v2_standalone
