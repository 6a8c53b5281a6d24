// Fonts registered once per context, the look's spacing and rounding, stock
// colours kept premultiplied, and a style rebuild that allocates nothing.
#include <algorithm>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <imgui.h>

#include "draw_probe.h"
#include "gui/context.h"
#include "gui/fonts.h"
#include "gui_theme/theme.h"
#include "support/alloc_counter.h"

namespace {

using Keys = std::vector<std::string>;

// Each pass is a whole context.run with apply_style called inside it. The clock starts at 0 in
// every call, so a second call on the same context repeats times instead of carrying on from the
// last pass.
void apply_passes(gui::Context& context, int passes) {
    for (int i = 0; i < passes; ++i) {
        context.run(theme_test::input_at(i / 60.0), [](gui::Context& c) { gui_theme::apply_style(c); });
    }
}

struct FamilyCase {
    const char* family;
    Keys keys;
};

// Whole vectors are compared, so a wrong order, a missing key or a doubled one fails. The checks
// are EXPECTs, so one run reports every family that is off, with the moment named by `when`.
void expect_families(gui::Context& context, const char* when) {
    const FamilyCase cases[] = {
        {"proportional", {"plex", std::string(gui::BUILTIN_FONT_KEY), "fallback"}},
        {"monospace", {std::string(gui::BUILTIN_FONT_KEY), "fallback"}},
        {"lapidary", {"cinzel", "plex", "fallback"}},
    };
    for (const FamilyCase& c : cases) {
        EXPECT_EQ(context.fonts().family(c.family), c.keys) << c.family << " " << when;
    }
    // A family list could name a key whose font was not added, so the data behind the keys is
    // looked up as well.
    for (const char* key : {"plex", "cinzel", "fallback"}) {
        EXPECT_TRUE(context.fonts().has_font_data(key)) << key << " " << when;
    }
}

// A second registration would grow the lists (plex, plex, builtin, ...).
TEST(ThemeFonts, ManyStylePassesRegisterTheFontsOnce) {
    gui::Context context;
    apply_passes(context, 1);
    expect_families(context, "after one pass");
    apply_passes(context, 5);
    expect_families(context, "after six passes");
}

// The window's build callback installs them outside any pass; the passes
// that follow must not add them again.
TEST(ThemeFonts, InstallBeforeTheFirstPassCountsAsInstalled) {
    gui::Context context;
    gui_theme::install_fonts(context);
    // The second call checks that install_fonts can itself be repeated, apart from what the passes
    // do.
    gui_theme::install_fonts(context);
    apply_passes(context, 3);
    expect_families(context, "after install and three passes");
}

TEST(ThemeFonts, SecondContextInstallsItsOwnFonts) {
    gui::Context first;
    apply_passes(first, 2);
    // Created after the first context has its fonts: a single installed flag for the whole process
    // would leave this one's lists empty.
    gui::Context second;
    EXPECT_TRUE(second.fonts().family(gui_theme::LAPIDARY).empty()) << "before its first pass";
    apply_passes(second, 1);
    expect_families(second, "second context");
    expect_families(first, "first context after the second installed");
}

TEST(ThemeStyle, SpacingAndRoundingFollowTheLook) {
    gui::Context context;
    apply_passes(context, 1);
    // ImGui::GetStyle reads whichever ImGui context is current, so this comes first.
    context.make_current();
    const ImGuiStyle& style = ImGui::GetStyle();
    const struct {
        const char* name;
        float actual;
        float expected;
    } cases[] = {
        {"item spacing x", style.ItemSpacing.x, 6.0f},
        {"item spacing y", style.ItemSpacing.y, 5.0f},
        {"button padding x", style.FramePadding.x, 8.0f},
        {"button padding y", style.FramePadding.y, 3.0f},
        {"widget rounding", style.FrameRounding, 5.0f},
        {"grab rounding", style.GrabRounding, 5.0f},
        {"window rounding", style.WindowRounding, 6.0f},
        {"window outline", style.WindowBorderSize, 1.0f},
        {"resting widget border", style.FrameBorderSize, 1.0f},
        // ImGui's own defaults stay.
        {"window padding x", style.WindowPadding.x, 8.0f},
        {"window padding y", style.WindowPadding.y, 8.0f},
        {"indent", style.IndentSpacing, 21.0f},
    };
    for (const auto& c : cases) EXPECT_EQ(c.actual, c.expected) << c.name;
}

// Blending is (ONE, ONE_MINUS_SRC_ALPHA): a kept stock colour left straight
// (ImGui's modal dimming is 0.8 grey at alpha 0.35) would add light.
TEST(ThemeStyle, EveryStyleColourIsPremultiplied) {
    const theme_test::ThemeGuard guard;
    for (std::uint8_t theme : {std::uint8_t{0}, std::uint8_t{1}}) {
        gui_theme::THEME_ACTIVE = theme;
        // A fresh context per theme, so no colour set under theme 0 can still be there for theme
        // 1.
        gui::Context context;
        apply_passes(context, 2);
        context.make_current();
        const ImGuiStyle& style = ImGui::GetStyle();
        for (int i = 0; i < ImGuiCol_COUNT; ++i) {
            const ImVec4& c = style.Colors[i];
            // Premultiplied, no channel can exceed alpha: 0.8 grey at 0.35 becomes 0.28 and
            // passes, while left straight 0.8 > 0.35 fails. The 1e-6 absorbs rounding. A dark
            // straight colour, such as 0.2 at 0.35, would pass too.
            const float most = std::max({c.x, c.y, c.z});
            EXPECT_LE(most, c.w + 1e-6f) << ImGui::GetStyleColorName(i) << " theme " << int{theme};
        }
    }
}

TEST(ThemeStyle, RebuildingTheStyleEveryPassAllocatesNothing) {
    gui::Context context;
    // Warm-up: whatever is set up once must be in place before the counting begins.
    apply_passes(context, 3);
    std::size_t allocations = 0;
    context.run(theme_test::input_at(1.0), [&](gui::Context& c) {
        // Counted inside the callback, so what context.run allocates around it stays out of the
        // figure.
        const auto before = test_support::thread_alloc_count().allocations;
        for (int i = 0; i < 10; ++i) gui_theme::apply_style(c);
        allocations = test_support::thread_alloc_count().allocations - before;
    });
    EXPECT_EQ(allocations, 0u);
}

}  // namespace
