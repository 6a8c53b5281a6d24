// The forge's invariants over many seeded runs of each kind, its names, and
// what installing a forged preset changes in the editor.
#include "gui/top_bar/forge.h"

#include <gtest/gtest.h>

#include <map>
#include <regex>
#include <set>

#include "../state/editor_home.h"
#include "preset/lore.h"

namespace {

using audio::state::CymaticsSource;
using follow_engine::FollowMode;

// The first argument picks the word and wraps round, so 6 gives the same name as 0. The beat is
// printed with two decimals, 40.0f as 40.00, and the carrier with none, 194.18 as 194.
TEST(Lore, CureNamesAndBandGlyphs) {
    EXPECT_EQ(lore::cure_name(0, "theta", 7.83f, 216.0), "Tide \u03B8 7.83 \u00B7 216");
    EXPECT_EQ(lore::cure_name(6, "theta", 7.83f, 216.0), lore::cure_name(0, "theta", 7.83f, 216.0));
    EXPECT_EQ(lore::cure_name(5, "gamma", 40.0f, 194.18), "Stillness \u03B3 40.00 \u00B7 194");
    // A band that matches no known spelling falls back to the middle dot, as the capital T does
    // here.
    EXPECT_EQ(lore::band_glyph("Theta"), "\u00B7") << "exact comparison";
    EXPECT_EQ(lore::band_glyph("beta"), "\u03B2");
}

struct Counts {
    std::map<int, int> enabled;
    std::set<double> roots;
};

// Counts over every slot of quick, so a stray enabled oscillator in a later slot shows up too.
int enabled_count(const audio::state::TesseluneState& s) {
    int n = 0;
    for (const auto& o : s.quick) n += o.enabled ? 1 : 0;
    return n;
}

TEST(Forge, WeaveInvariantsOverSeededRuns) {
    params::TesseluneParams params;
    const std::regex name(R"((Weave|Knot|Orbit|Braid|Ribbon|Thread) \d:\d · \d+)");
    std::set<double> roots;
    std::map<int, int> oscillators;
    for (std::uint64_t seed = 0; seed < 400; ++seed) {
        // A fresh generator per seed keeps the runs independent: a failure at seed 37 can be
        // replayed with that seed alone.
        std::mt19937_64 rng(seed);
        const gui::ForgedPreset f = gui::forge(params, 0, rng);
        const auto& q = f.engine.quick;
        // An ASSERT, because the next line dereferences the optional and an empty one has to end
        // the test here.
        ASSERT_TRUE(q[0].frequency_override);
        const double root = *q[0].frequency_override;
        roots.insert(root);
        EXPECT_LE(root, 432.0);
        EXPECT_EQ(q[0].cymatics_source, CymaticsSource::Left);
        EXPECT_EQ(q[1].cymatics_source, CymaticsSource::Right);
        EXPECT_EQ(q[1].follow.mode, FollowMode::Ratio);
        EXPECT_EQ(q[1].follow.target, 0);
        EXPECT_GE(q[1].fine_tuning, 1.5f);
        EXPECT_LT(q[1].fine_tuning, 6.0f);
        const int n = enabled_count(f.engine);
        oscillators[n]++;
        if (n == 3) {
            EXPECT_EQ(q[2].cymatics_source, CymaticsSource::Z);
            EXPECT_EQ(q[2].follow.ratio_den, q[1].follow.ratio_den) << "c follows the first in c:a";
            EXPECT_TRUE(f.description.find(", Z = ") != std::string::npos);
        }
        EXPECT_TRUE(std::regex_match(f.name, name)) << f.name;
        EXPECT_TRUE(f.description.starts_with("Forged weave \u2014 ")) << f.description;
        ASSERT_TRUE(f.host.view);
        EXPECT_TRUE(f.host.view->lissajous_mode);
        EXPECT_TRUE(f.host.fixed_mode);
        ASSERT_TRUE(f.host.reverb);
        EXPECT_TRUE(f.host.reverb->on);
        EXPECT_GE(f.host.reverb->size, 0.4f);
        EXPECT_LT(f.host.reverb->size, 0.75f);
        EXPECT_GE(f.host.reverb->mix, 0.15f);
        EXPECT_LT(f.host.reverb->mix, 0.3f);
        const auto& env = f.host.motus->env[0];
        EXPECT_GE(env.attack_ms, 600.0f);
        EXPECT_LT(env.attack_ms, 1800.0f);
        EXPECT_EQ(env.sustain, 0.9f);
        // An empty optional never equals one that holds 0, so this checks both that a tab is
        // requested and which one.
        EXPECT_EQ(f.right_tab, std::optional<std::uint8_t>(0));
    }
    // Set equality works both ways: no root lies outside these seven, and each of the seven is
    // drawn at least once in 400 runs.
    EXPECT_EQ(roots, (std::set<double>{108, 144, 162, 216, 288, 324, 432}));
    // The size has to be checked before the two lines below, because operator[] adds a zero entry
    // for a missing key and would raise it. Size 2 with both counts above zero leaves only 2 and
    // 3.
    EXPECT_EQ(oscillators.size(), 2u) << "two oscillators, or three for the figures with depth";
    EXPECT_GT(oscillators[2], 0);
    EXPECT_GT(oscillators[3], 0);
}

TEST(Forge, FigureInvariantsOverSeededRuns) {
    params::TesseluneParams params;
    // The two digits are joined by a bullet, while a middle dot stands before the frequency; they
    // look alike but are different characters.
    const std::regex name(R"((Mandala|Rose|Star|Corolla|Rosette|Bloom) \d•\d · \d+ Hz)");
    int polar = 0;
    for (std::uint64_t seed = 0; seed < 400; ++seed) {
        std::mt19937_64 rng(seed);
        const gui::ForgedPreset f = gui::forge(params, 1, rng);
        const auto& q = f.engine.quick;
        ASSERT_TRUE(q[0].frequency_override);
        EXPECT_GE(*q[0].frequency_override, 60.0);
        EXPECT_LE(*q[0].frequency_override, 2400.0);
        const int n = enabled_count(f.engine);
        EXPECT_TRUE(n == 1 || n == 2);
        if (n == 2) {
            EXPECT_EQ(q[1].gain, 0.35f);
            EXPECT_GE(*q[1].frequency_override, 60.0);
            EXPECT_LE(*q[1].frequency_override, 2400.0);
        }
        EXPECT_GE(f.host.sand_size, 24.0f);
        EXPECT_LT(f.host.sand_size, 38.0f);
        EXPECT_GE(f.host.membrane_tension, 1200.0f);
        EXPECT_LT(f.host.membrane_tension, 6500.0f);
        EXPECT_GE(f.host.membrane_thickness, 0.8f);
        EXPECT_LT(f.host.membrane_thickness, 2.2f);
        EXPECT_EQ(f.host.substance, 0u);
        polar += f.host.plate_shape == 0 ? 1 : 0;
        EXPECT_TRUE(std::regex_match(f.name, name)) << f.name;
        EXPECT_TRUE(f.description.find(" Hz derived from its physics") != std::string::npos);
        EXPECT_FALSE(f.right_tab) << "a figure keeps the page";
        EXPECT_FALSE(f.host.view->lissajous_mode);
    }
    // Of the 400 runs, 181 to 299 must have plate_shape 0, roughly 45 to 75 percent. With fixed
    // seeds the count moves only when the forge's draws do.
    EXPECT_GT(polar, 180);
    EXPECT_LT(polar, 300);
}

TEST(Forge, EntrainInvariantsOverSeededRuns) {
    params::TesseluneParams params;
    std::set<std::string> bands;
    int isochronic = 0;
    for (std::uint64_t seed = 0; seed < 400; ++seed) {
        std::mt19937_64 rng(seed);
        // The seeds cycle through kinds 2, 3 and 4: seed 7 gives 7 % 3 = 1 and so kind 3.
        const gui::ForgedPreset f = gui::forge(params, 2 + seed % 3, rng);
        const auto& q = f.engine.quick;
        const double carrier = *q[0].frequency_override;
        EXPECT_GE(carrier, 108.0);
        EXPECT_LE(carrier, 396.0);
        EXPECT_EQ(enabled_count(f.engine), 2);
        EXPECT_EQ(q[1].follow.mode, FollowMode::Ratio);
        EXPECT_TRUE(q[1].wavetable_idx == 0 || q[1].wavetable_idx == 3);
        EXPECT_TRUE(q[1].follow.ratio_num == 1 || q[1].follow.ratio_num == 2);
        EXPECT_TRUE(q[1].follow.ratio_den == 2 || q[1].follow.ratio_den == 3);
        // Source 1 in the first modulation slot marks the isochronic form; without it the first
        // oscillator follows in Bwe mode. The requested tab and the last sentence of the
        // description have to agree with the same choice.
        const bool iso = f.engine.mod_matrix[0].source == 1;
        isochronic += iso ? 1 : 0;
        if (iso) {
            EXPECT_EQ(f.engine.mod_matrix[0].dest, 0);
            EXPECT_EQ(f.engine.mod_matrix[0].depth, 0.85f);
            EXPECT_TRUE(f.host.motus->lfo[0].on);
            EXPECT_EQ(f.right_tab, std::optional<std::uint8_t>(2));
            EXPECT_TRUE(f.description.ends_with(" Works on speakers too."));
        } else {
            EXPECT_EQ(q[0].follow.mode, FollowMode::Bwe);
            EXPECT_EQ(q[0].follow.target, -1);
            EXPECT_EQ(f.right_tab, std::optional<std::uint8_t>(0));
            EXPECT_TRUE(f.description.ends_with(" Best with headphones."));
        }
        EXPECT_EQ(f.host.substance, 1u);
        EXPECT_GE(f.host.liquid_size, 16.0f);
        EXPECT_LT(f.host.liquid_size, 26.0f);
        // Takes the two bytes after the first space, which hold one Greek letter in UTF-8: in
        // "Tide θ 7.83 · 216" the space is at 4 and the letter at 5 and 6.
        const std::string glyph = f.name.substr(f.name.find(' ') + 1, 2);
        bands.insert(glyph);
        EXPECT_TRUE(f.name.find(" \u00B7 ") != std::string::npos) << f.name;
    }
    EXPECT_EQ(bands, (std::set<std::string>{"\u03B4", "\u03B8", "\u03B1"})) << "never beta or gamma";
    EXPECT_GT(isochronic, 100);
    EXPECT_LT(isochronic, 220);
}

TEST(Forge, InstallingReplacesTheStateAndFillsTheSaveForm) {
    gui_test::EditorHome home;
    params::TesseluneParams params;
    gui::GuiState state;
    state.loaded_preset = std::pair{std::filesystem::path("/x/a.tsl2"), std::string("a")};
    state.right_tab = 1;
    // Read before the install, so that the check below can demand exactly one step.
    const std::uint64_t revision = params.state_revision.load();
    gui::forge_preset(params, state, 3.5, 0);
    EXPECT_EQ(params.state_revision.load(), revision + 1);
    EXPECT_FALSE(state.loaded_preset);
    EXPECT_TRUE(state.preset_modified);
    EXPECT_FALSE(state.save_name.empty());
    EXPECT_TRUE(state.save_description.starts_with("Forged weave"));
    EXPECT_EQ(state.right_tab, 1) << "the library page stays";
    EXPECT_EQ(state.preset_flash, std::optional<double>(3.5));
    // The host settings wait in a mailbox and are collected here, while the oscillator state is
    // already in params.state.
    const auto host = state.mailboxes->preset_host_pending.take();
    ASSERT_TRUE(host);
    EXPECT_TRUE(host->fixed_mode);
    EXPECT_EQ(params.state.read().quick[0].cymatics_source, CymaticsSource::Left);

    // From tab 3 the weave's own request for tab 0 is followed; only tab 1 held out against it
    // above.
    state.right_tab = 3;
    gui::forge_preset(params, state, 4.0, 0);
    EXPECT_EQ(state.right_tab, 0);
}

}  // namespace
