// The tables page (Tabulæ) of the built standalone program under real XTest
// input on a private Xvfb, with a fixture Scales folder: a double-click on a
// built-in table names all four oscillators (the saved preset shows it), ✕
// twice deletes a scale file and ✕ then a click elsewhere keeps it; in the
// scale composer ✎ opens a file as the draft, dragging degree 1's handle
// onto row 4 reorders it (the saved file shows the order), Escape closes the
// composer, and COMPOSE brings the same draft back; ADD RATIO's box takes a
// typed term after one click and refuses one past the limit aloud.
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <sys/stat.h>

#include <nlohmann/json.hpp>

#include "gui_theme/theme.h"
#include "scala/scale.h"
#include "support/palettes.h"
#include "support/standalone_rig.h"

namespace {

using namespace std::chrono_literals;
using test_support::Capture;
namespace fs = std::filesystem;

// Places on the tables page of the 1180 x 760 window.
constexpr int PAGE_X = 900;
constexpr int PYTHAGOREAN_Y = 313;
constexpr int INSPECTOR_Y = 213;    // LOADED PER OSC's header
constexpr int BIBLIOTHECA_Y = 267;  // its section header
constexpr int BIBLIOTHECA_OPEN_Y = 334;  // its header below LOADED PER OSC open
constexpr int YOUR_TABLES_Y = 294;  // its header with BIBLIOTHECA closed
constexpr int DELETE_X = 886, FIRST_FILE_Y = 347;
// The preset save window.
constexpr int SAVE_NAME_X = 616, SAVE_NAME_Y = 281;
constexpr int SAVE_BUTTON_X = 457, SAVE_BUTTON_Y = 451;
// ADD RATIO right of the ratio boxes at their narrowest (five digits).
constexpr int DEFAULT_ADD_RATIO_X = 565;

// The ".tsl2" files anywhere below `folder`.
std::set<fs::path> presets_in(const fs::path& folder) {
    std::set<fs::path> out;
    std::error_code ec;
    for (const auto& e : fs::recursive_directory_iterator(folder, ec)) {
        if (e.path().extension() == ".tsl2") out.insert(e.path());
    }
    return out;
}

nlohmann::json read_json(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return nlohmann::json::parse(s.str(), nullptr, false);
}

// A pixel of `fill`, give or take the blending of a pass.
bool filled_at(const test_support::Capture& c, std::uint32_t x, std::uint32_t y, gui::Color32 fill) {
    const std::uint32_t p = c.pixel(x, y);
    const int r = static_cast<int>(p >> 16) & 255;
    const int g = static_cast<int>(p >> 8) & 255;
    const int b = static_cast<int>(p) & 255;
    return std::abs(r - fill.r) <= 3 && std::abs(g - fill.g) <= 3 && std::abs(b - fill.b) <= 3;
}

// The composer window's own fill, between its Story field and DEGREES.
constexpr std::uint32_t COMPOSER_FILL_X = 700, COMPOSER_FILL_Y = 330;
bool composer_filled(const test_support::Capture& c, gui::Color32 fill) {
    return filled_at(c, COMPOSER_FILL_X, COMPOSER_FILL_Y, fill);
}
bool composer_shown(const test_support::Capture& c) { return composer_filled(c, gui_theme::AUREO.bg_widget); }

// A scale file's ✕ on the first row drawn in the armed colour: the
// palette's orange (FF7A29), which the glyph's edges blend into the dark
// row; the resting ✕ is a grey ink and the row's other marks are gold.
bool delete_armed(const Capture& c) {
    const gui::Color32 o = gui_theme::AUREO.orange;
    int n = 0;
    for (int y = FIRST_FILE_Y - 8; y < FIRST_FILE_Y + 8; ++y) {
        for (int x = DELETE_X - 8; x < DELETE_X + 8; ++x) {
            const std::uint32_t p = c.pixel(static_cast<std::uint32_t>(x), static_cast<std::uint32_t>(y));
            const int r = static_cast<int>(p >> 16 & 255), g = static_cast<int>(p >> 8 & 255), b = static_cast<int>(p & 255);
            // The same hue at any brightness: red over green and green over
            // blue in the orange's own ratios, give or take a fifth.
            const bool is_orange = r >= o.r / 2 && r * o.g * 5 >= g * o.r * 4 && r * o.g * 4 <= g * o.r * 5 &&
                                   g * o.b * 5 >= b * o.g * 4 && g * o.b * 4 <= b * o.g * 5;
            n += is_orange ? 1 : 0;
        }
    }
    return n >= 3;
}

// The width of the toast: the run of its fill (the default palette's dark
// fill) on a row through its top around the window's middle; 0 when none
// shows there.
int pen_toast_width(const Capture& c) {
    constexpr std::uint32_t CENTRE_X = 590, FILL_Y = 47;
    const gui::Color32 f = gui_theme::AUREO.bg_widget;
    const std::uint32_t fill = (std::uint32_t{f.r} << 16) | (std::uint32_t{f.g} << 8) | f.b;
    if ((c.pixel(CENTRE_X, FILL_Y) & 0xFFFFFF) != fill) return 0;
    std::uint32_t left = CENTRE_X, right = CENTRE_X;
    while (left > 0 && (c.pixel(left - 1, FILL_Y) & 0xFFFFFF) == fill) --left;
    while (right < 1179 && (c.pixel(right + 1, FILL_Y) & 0xFFFFFF) == fill) ++right;
    return static_cast<int>(right - left + 1);
}

// Two pixels of one flat fill, give or take the blending of a pass.
bool same_fill(std::uint32_t a, std::uint32_t b) {
    for (int shift : {0, 8, 16}) {
        if (std::abs(static_cast<int>(a >> shift & 255) - static_cast<int>(b >> shift & 255)) > 3) return false;
    }
    return true;
}

class ComposerStandaloneTest : public test_support::StandaloneRig {
protected:
    void SetUp() override {
        StandaloneRig::SetUp();
        if (HasFatalFailure()) return;
        ASSERT_NO_FATAL_FAILURE(write_prefs());
        const paths::ScopedTestRoots scoped(roots());
        scales_ = *paths::scales_dir();
        presets_ = *paths::product("Presets");
        fs::create_directories(scales_);
        // Five steps whose order the file shows.
        std::ofstream(scales_ / "steps.scl") << "steps\n5\n!\n100.0\n200.0\n300.0\n400.0\n2/1\n";
    }
    // Waits until a section header bar lies at `y` (in the fill of LOADED
    // PER OSC's, which never moves): the sections above it have opened or
    // closed, and the rows below are in place. The pointer leaves the
    // headers, whose fill brightens under it.
    void wait_header_at(int y, const char* what) {
        move(1100, 700);  // no header hovered
        const auto landed = [y](const Capture& c) {
            return same_fill(c.pixel(1100, INSPECTOR_Y), c.pixel(1100, static_cast<std::uint32_t>(y)));
        };
        const Capture c = shot_until(landed);
        // Two headers agree only at rest: the pointer lights one at most.
        if (landed(c)) {
            header_at_rest_ = c.pixel(1100, INSPECTOR_Y);
            return;
        }
        keep(c, "tabulae_standalone_no_header_" + std::to_string(y) + ".png");
        ADD_FAILURE() << what;
    }
    // A click on the section header at `y` once its fill has lit under
    // the pointer: a header takes no press in the pass the pointer reached
    // it from another item, which a slow pass makes the pass of the press.
    // Lit is told against a header's fill seen at rest, not against a
    // picture of this one taken now, which a slow pass may still show lit
    // under the pointer of the last click.
    void click_header(int x, int y) const {
        move(x, y);
        const auto lit = [&](const Capture& c) {
            return !same_fill(c.pixel(1100, static_cast<std::uint32_t>(y)), header_at_rest_);
        };
        if (!lit(shot_until(lit))) ADD_FAILURE() << "the header at " << y << " lights under the pointer";
        button(true);
        button(false);
    }
    // The program on its tables page.
    std::unique_ptr<support::SpawnedProgram> start_tables() {
        auto p = start({"TSL2_TAB=tab"});
        // The first passes draw with stand-in fonts, whose rows have other
        // heights: the page is in place once its headers are.
        if (p) wait_header_at(BIBLIOTHECA_Y, "the tables page");
        return p;
    }

    // The degrees of a file once it holds `want` (or when the patience ran out).
    std::vector<scala::Degree> degrees_when(const fs::path& file, const std::vector<scala::Degree>& want) {
        std::vector<scala::Degree> got;
        eventually([&] { return (got = degrees_in(file)) == want; });
        return got;
    }
    // The degrees of a file, as written.
    static std::vector<scala::Degree> degrees_in(const fs::path& file) {
        auto scale = scala::load_scl(file);
        return scale ? scale->degrees : std::vector<scala::Degree>{};
    }

    fs::path scales_;
    fs::path presets_;
    // A section header's fill with the pointer away (from `wait_header_at`).
    std::uint32_t header_at_rest_ = 0;
};

TEST_F(ComposerStandaloneTest, DoubleClickNamesAllFourAndCrossDeletesOnSecondClick) {
    // Listed before "steps": b first, then c.
    std::ofstream(scales_ / "b.scl") << "b\n1\n2/1\n";
    std::ofstream(scales_ / "c.scl") << "c\n1\n3/1\n";
    const auto p = start_tables();
    ASSERT_TRUE(p);

    // A double-click on "Pythagorean" applies it to all four oscillators:
    // the preset saved next carries the name on each.
    double_click(PAGE_X, PYTHAGOREAN_Y);
    const std::set<fs::path> before = presets_in(presets_);
    chord({XK_Control_L, XK_Shift_L}, XK_s);
    wait_shown("save_window", 432, 240, 500, 253, 40);
    click(SAVE_NAME_X, SAVE_NAME_Y);
    chord({XK_Control_L}, XK_a);
    type("tuned");
    click(SAVE_BUTTON_X, SAVE_BUTTON_Y);
    std::optional<fs::path> saved;
    const bool written = eventually([&] {
        for (const fs::path& f : presets_in(presets_)) {
            if (!before.contains(f)) saved = f;
        }
        return saved.has_value();
    });
    if (!written) keep(shot(), "tabulae_standalone_no_save.png");
    ASSERT_TRUE(written) << "the preset was saved";
    // The window closes after the file is written; until then a click
    // lands on its veil.
    const auto closed = [](const Capture& c) {
        return test_support::ink(c, SAVE_BUTTON_X - 20, SAVE_BUTTON_Y - 6, SAVE_BUTTON_X + 20, SAVE_BUTTON_Y + 6) < 40;
    };
    EXPECT_TRUE(closed(shot_until(closed))) << "the SAVE window closes";
    EXPECT_EQ(saved->filename(), "tuned.tsl2");
    const nlohmann::json engine = read_json(*saved)["engine"];
    ASSERT_TRUE(engine.is_object() && engine.contains("tuning_label")) << saved->string();
    for (std::size_t i = 0; i < 4; ++i) EXPECT_EQ(engine["tuning_label"][i], "Pythagorean 12") << "OSC " << i + 1;
    // LOADED PER OSC open pushes BIBLIOTHECA's header down past its four
    // rows; the ink of those rows is no sign, the shut page has more there
    // (the headers' names).
    const std::uint32_t header_fill = shot().pixel(1100, BIBLIOTHECA_Y);
    click_header(PAGE_X, INSPECTOR_Y);
    move(1100, 700);
    const auto inspector_open = [&](const Capture& c) { return same_fill(c.pixel(1100, BIBLIOTHECA_OPEN_Y), header_fill); };
    const Capture applied = shot_until(inspector_open);
    keep(applied, "tabulae_standalone_applied.png");
    EXPECT_TRUE(inspector_open(applied)) << "LOADED PER OSC opens";
    click_header(PAGE_X, INSPECTOR_Y);
    wait_header_at(BIBLIOTHECA_Y, "LOADED PER OSC closes");

    // ✕ arms (its mark turns orange), a click elsewhere disarms, and the
    // next ✕ only arms again: the file stays.
    click_header(PAGE_X, BIBLIOTHECA_Y);  // closed, so YOUR TABLES shows
    wait_header_at(YOUR_TABLES_Y, "YOUR TABLES comes up");
    click(DELETE_X, FIRST_FILE_Y);
    move(1100, 700);
    const Capture first = shot_until(delete_armed);
    keep(first, "tabulae_standalone_armed.png");
    ASSERT_TRUE(delete_armed(first)) << "the first ✕ arms";
    click(PAGE_X, 60);
    move(1100, 700);
    ASSERT_FALSE(delete_armed(shot_until([](const Capture& c) { return !delete_armed(c); }))) << "a click elsewhere disarms";
    click(DELETE_X, FIRST_FILE_Y);
    move(1100, 700);
    ASSERT_TRUE(delete_armed(shot_until(delete_armed))) << "the ✕ after the click elsewhere arms again";
    EXPECT_TRUE(fs::exists(scales_ / "b.scl")) << "and deletes nothing";
    // ✕ twice deletes that file alone.
    click(DELETE_X, FIRST_FILE_Y);
    EXPECT_TRUE(eventually([&] { return !fs::exists(scales_ / "b.scl"); })) << "the second ✕ deletes";
    EXPECT_TRUE(fs::exists(scales_ / "c.scl"));
    EXPECT_TRUE(fs::exists(scales_ / "steps.scl"));
}

TEST_F(ComposerStandaloneTest, DragReordersEscapeClosesComposeReopens) {
    const auto p = start_tables();
    ASSERT_TRUE(p);
    click_header(1000, BIBLIOTHECA_Y);  // closes BIBLIOTHECA TABVLARVM: YOUR TABLES comes up
    wait_header_at(YOUR_TABLES_Y, "YOUR TABLES comes up");
    click(906, FIRST_FILE_Y);  // ✎ on "steps"
    move(1100, 700);
    const Capture open = shot_until(composer_shown);
    if (!composer_shown(open)) keep(open, "composer_standalone_not_open.png");
    ASSERT_TRUE(composer_shown(open)) << "✎ opens the composer";

    // Degree 1's handle onto row 4: it lands in front of that row.
    move(431, 382);
    button(true);
    for (int i = 1; i <= 6; ++i) move(431 + 20 * i, 382 + 12 * i);
    move(600, 452);
    button(false);
    click(464, 586);  // OVERWRITE .SCL
    const fs::path file = scales_ / "steps.scl";
    using scala::Cents;
    using scala::Ratio;
    const std::vector<scala::Degree> moved{Cents{200}, Cents{300}, Cents{100}, Cents{400}, Ratio{2, 1}};
    EXPECT_EQ(degrees_when(file, moved), moved) << "the saved file shows the new order";

    // Escape closes the composer: the page shows through again.
    tap(XK_Escape);
    move(1100, 700);
    EXPECT_FALSE(composer_shown(shot_until([](const Capture& c) { return !composer_shown(c); })))
        << "the composer's window is gone";

    // COMPOSE brings the same draft back: its SAVE writes the moved order anew.
    fs::remove(file);
    click(950, 442);
    move(1100, 700);
    const Capture again = shot_until(composer_shown);
    keep(again, "composer_standalone_reopened.png");
    EXPECT_TRUE(composer_shown(again)) << "the composer is back";
    click(464, 586);  // SAVE .SCL
    EXPECT_EQ(degrees_when(file, moved), moved);
}

// ✎ on a .scl that is no regular file (a named pipe, listed first): the
// composer stays shut and a toast in the window says why.
TEST_F(ComposerStandaloneTest, ThePenOnAFileThatDoesNotOpenSaysWhy) {
    ASSERT_EQ(::mkfifo((scales_ / "a pipe.scl").c_str(), 0600), 0);
    const auto p = start_tables();
    ASSERT_TRUE(p);
    click_header(1000, BIBLIOTHECA_Y);  // closes BIBLIOTHECA TABVLARVM: YOUR TABLES comes up
    wait_header_at(YOUR_TABLES_Y, "YOUR TABLES comes up");
    EXPECT_EQ(pen_toast_width(shot()), 0);
    click(906, FIRST_FILE_Y);  // ✎ on "a pipe"
    move(1100, 700);
    const Capture told = shot_until([](const Capture& c) { return pen_toast_width(c) > 150; });
    keep(told, "composer_standalone_pen_refused.png");
    EXPECT_GT(pen_toast_width(told), 150) << "a toast says why";
    EXPECT_FALSE(composer_shown(told)) << "the composer stays shut";
}

// ADD RATIO's numerator takes typing after one click, as SAVE PRESET's
// fields do. Terms past 2^53 are refused aloud at any pace; 2^40 typed fast
// is kept whole (it was 4294967295, 37200.0 ¢); 2^53 + 1 typed next is
// refused with a toast and the box keeps 2^40, so ADD RATIO adds 2^40 / 2.
// The saved file shows what was added.
TEST_F(ComposerStandaloneTest, AddRatioTakesATypedTermWholeOrRefusesItAloud) {
    // The empty composer's Name field, ADD RATIO's numerator and button,
    // and SAVE .SCL below them once there is one degree.
    constexpr int NAME_X = 600, NAME_Y = 341;
    constexpr int NUM_X = 448, RATIO_Y = 494, ADD_RATIO_X = 613;  // the box widened for 2^40
    constexpr int SAVE_X = 452, SAVE_Y = 540;
    const auto p = start_tables();
    ASSERT_TRUE(p);
    click_header(1000, BIBLIOTHECA_Y);  // closes BIBLIOTHECA TABVLARVM: COMPOSE comes up
    wait_header_at(YOUR_TABLES_Y, "YOUR TABLES comes up");
    click(950, 442);  // COMPOSE, on an empty draft
    move(1100, 700);
    const Capture open = shot_until(composer_shown);
    keep(open, "add_ratio_composer.png");
    ASSERT_TRUE(composer_shown(open)) << "COMPOSE opens the composer";

    click(NAME_X, NAME_Y);
    type("big");
    const auto type_numerator = [&](const char* digits, Pace pace) {
        click(NUM_X, RATIO_Y);  // one click, no more
        type(digits, pace);
        tap(XK_Return);
    };
    // Terms past 2^53 at a person's pace and at a fast typist's: each is
    // refused with a toast and the box keeps 3. A fast typist's doubled
    // digits were lost (a release and the next press of one key within a
    // millisecond were taken for a repeat), and the shorter term was taken
    // without a word.
    struct Typed {
        const char* name;
        const char* term;
        Pace pace;
    };
    for (const Typed& t : {Typed{"twenty nines", "99999999999999999999", PERSON},
                           Typed{"twenty nines, fast", "99999999999999999999", FAST_TYPIST},
                           Typed{"2^53 + 1, fast", "9007199254740993", FAST_TYPIST}}) {
        SCOPED_TRACE(t.name);
        type_numerator(t.term, t.pace);
        move(1100, 700);
        const Capture told = shot_until([](const Capture& c) { return pen_toast_width(c) > 150; });
        if (pen_toast_width(told) <= 150) keep(told, std::string("add_ratio_not_refused_") + t.name + ".png");
        EXPECT_GT(pen_toast_width(told), 150) << "a toast says the term was refused";
        (void)shot_until([](const Capture& c) { return pen_toast_width(c) == 0; });  // gone before the next
    }
    type_numerator("1099511627776", FAST_TYPIST);
    move(1100, 700);
    const Capture typed = shot();
    keep(typed, "add_ratio_typed.png");
    EXPECT_EQ(pen_toast_width(typed), 0) << "nothing refused";

    type_numerator("9007199254740993", PERSON);
    move(1100, 700);
    const Capture told = shot_until([](const Capture& c) { return pen_toast_width(c) > 150; });
    keep(told, "add_ratio_refused.png");
    EXPECT_GT(pen_toast_width(told), 150) << "a toast says the term was refused";

    // SAVE .SCL comes with the first degree, in a pass after the click (the
    // window grows); a click before it lands on the empty draft's hint.
    const Capture no_degree = shot();
    click(ADD_RATIO_X, RATIO_Y);
    move(1100, 700);
    const auto save_shown = [&](const Capture& c) {
        return test_support::changed(no_degree, c, SAVE_X - 24, SAVE_Y - 5, SAVE_X + 26, SAVE_Y + 6) > 40;
    };
    EXPECT_TRUE(save_shown(shot_until(save_shown))) << "SAVE .SCL shows with the first degree";
    click(SAVE_X, SAVE_Y);
    const std::vector<scala::Degree> added{scala::Ratio{1099511627776u, 2}};
    const fs::path file = scales_ / "big.scl";
    const std::vector<scala::Degree> saved = degrees_when(file, added);
    move(1100, 700);
    keep(shot(), saved == added ? "add_ratio_saved.png" : "add_ratio_not_saved.png");
    EXPECT_EQ(saved, added) << "ADD RATIO added the typed 2^40 over 2";
}

// A draft named "." (a file of that name would be "..scl", hidden, beside
// no other): SAVE .SCL writes "Untitled.scl" with the draft's degree.
TEST_F(ComposerStandaloneTest, ADraftNamedADotIsSavedAsAVisibleFile) {
    constexpr int NAME_X = 600, NAME_Y = 341;
    constexpr int RATIO_Y = 494, ADD_RATIO_X = DEFAULT_ADD_RATIO_X;
    constexpr int SAVE_X = 452, SAVE_Y = 540;
    const auto p = start_tables();
    ASSERT_TRUE(p);
    click_header(1000, BIBLIOTHECA_Y);
    wait_header_at(YOUR_TABLES_Y, "YOUR TABLES comes up");
    click(950, 442);  // COMPOSE, on an empty draft
    move(1100, 700);
    ASSERT_TRUE(composer_shown(shot_until(composer_shown))) << "COMPOSE opens the composer";
    click(NAME_X, NAME_Y);
    type(".");
    const Capture no_degree = shot();
    click(ADD_RATIO_X, RATIO_Y);  // 3/2, the fields' defaults
    move(1100, 700);
    const auto save_shown = [&](const Capture& c) {
        return test_support::changed(no_degree, c, SAVE_X - 24, SAVE_Y - 5, SAVE_X + 26, SAVE_Y + 6) > 40;
    };
    const Capture with_degree = shot_until(save_shown);
    keep(with_degree, "composer_dot_name.png");
    ASSERT_TRUE(save_shown(with_degree)) << "SAVE .SCL shows with the first degree";
    click(SAVE_X, SAVE_Y);
    const std::vector<scala::Degree> added{scala::Ratio{3, 2}};
    EXPECT_EQ(degrees_when(scales_ / "Untitled.scl", added), added);
    EXPECT_FALSE(fs::exists(scales_ / "..scl")) << "a hidden file named after the dot";
    stop(*p);
}

// Pixels of the box brighter than the page's fills: the small dim texts of
// the living tuning's buttons.
int lit(const Capture& c, int x0, int y0, int x1, int y1) {
    return test_support::pixels_where(c, x0, y0, x1, y1, [](int r, int g, int b) { return r + g + b > 200; });
}

// The TABVLA VIVA header, BIBLIOTHECA's header below it once it is open, its
// group's SAVE, and a place of the bare fill of SAVE's popup (clamped to the
// window's right edge below SAVE).
constexpr int VIVA_Y = 241, VIVA_OPEN_BIBLIOTHECA_Y = 325, VIVA_SAVE_X = 979, VIVA_SAVE_Y = 297;
constexpr std::uint32_t VIVA_POPUP_FILL_X = 1100, VIVA_POPUP_FILL_Y = 400;
bool viva_save_shown(const Capture& c) {
    return lit(c, VIVA_SAVE_X - 15, VIVA_SAVE_Y - 5, VIVA_SAVE_X + 15, VIVA_SAVE_Y + 5) > 3;
}

// The composer's window and the living tuning's SAVE popup take the
// palette's widget fill, as the Options window does: the navy palette's
// blue as well as the default's brown.
TEST_F(ComposerStandaloneTest, TheComposerAndTheLivingTuningsPopupFollowThePalette) {
    for (const test_support::PaletteCase& c : test_support::palette_cases()) {
        SCOPED_TRACE(c.name);
        ASSERT_NO_FATAL_FAILURE(write_prefs([&](prefs::Prefs& p) { p.theme_navy = c.navy; }));
        {
            const auto p = start_tables();
            ASSERT_TRUE(p);
            click_header(1000, BIBLIOTHECA_Y);
            wait_header_at(YOUR_TABLES_Y, "YOUR TABLES comes up");
            click(906, FIRST_FILE_Y);  // ✎ on "steps"
            move(1100, 700);
            const auto composer = [&](const Capture& s) { return composer_filled(s, c.fill); };
            const Capture shown = shot_until(composer);
            keep(shown, std::string("composer_palette_") + c.name + ".png");
            EXPECT_TRUE(composer(shown)) << "the composer's fill";
            stop(*p);
        }
        const auto p = start_tables();
        ASSERT_TRUE(p);
        click_header(1000, VIVA_Y);
        move(1100, 700);
        wait_header_at(VIVA_OPEN_BIBLIOTHECA_Y, "TABVLA VIVA opens above BIBLIOTHECA");
        ASSERT_TRUE(viva_save_shown(shot_until(viva_save_shown))) << "TABVLA VIVA opens";
        click(VIVA_SAVE_X, VIVA_SAVE_Y);
        move(1100, 700);
        // The popup is in place once its TO LIBRARY shows.
        const auto popup_shown = [](const Capture& s) { return lit(s, 940, 420, 980, 430) > 3; };
        const auto popup = [&](const Capture& s) {
            return popup_shown(s) && filled_at(s, VIVA_POPUP_FILL_X, VIVA_POPUP_FILL_Y, c.fill);
        };
        const Capture shown = shot_until(popup);
        keep(shown, std::string("viva_popup_palette_") + c.name + ".png");
        ASSERT_TRUE(popup_shown(shown)) << "the SAVE popup";
        EXPECT_TRUE(popup(shown)) << "the SAVE popup's fill";
        stop(*p);
    }
}

// The living tuning's SAVE, then TO LIBRARY over a .tun of other bytes: the
// question names it alone. A .scl of other bytes appears; REPLACE writes
// nothing and the popup stays, asking again for both, so the next REPLACE,
// at the same place, writes both files.
TEST_F(ComposerStandaloneTest, TheLivingTuningsReplaceAsksAgainForAFileItDidNotName) {
    // In the popup clamped to the window's right edge below SAVE, TO
    // LIBRARY and then REPLACE.
    constexpr int SAVE_X = VIVA_SAVE_X, SAVE_Y = VIVA_SAVE_Y;
    constexpr int POPUP_X = 960, TO_LIBRARY_Y = 425, REPLACE_Y = 441, QUESTION_Y = 420;
    const fs::path tun = scales_ / "12-TET viva.tun", scl = scales_ / "12-TET viva.scl";
    const auto held = [](const fs::path& f) {
        std::ifstream in(f, std::ios::binary);
        std::ostringstream s;
        s << in.rdbuf();
        return s.str();
    };
    const auto p = start_tables();
    ASSERT_TRUE(p);
    click_header(1000, VIVA_Y);
    move(1100, 700);
    wait_header_at(VIVA_OPEN_BIBLIOTHECA_Y, "TABVLA VIVA opens above BIBLIOTHECA");
    const auto save_shown = viva_save_shown;
    const Capture opened = shot_until(save_shown);
    if (!save_shown(opened)) keep(opened, "tabulae_standalone_viva_not_open.png");
    ASSERT_TRUE(save_shown(opened)) << "TABVLA VIVA opens";
    click(SAVE_X, SAVE_Y);
    const auto popup_shown = [](const Capture& c) { return lit(c, POPUP_X - 20, TO_LIBRARY_Y - 5, POPUP_X + 20, TO_LIBRARY_Y + 5) > 3; };
    ASSERT_TRUE(popup_shown(shot_until(popup_shown))) << "the SAVE popup";
    std::ofstream(tun) << "my tun\n";
    click(POPUP_X, TO_LIBRARY_Y);
    // The question's red line above REPLACE and CANCEL, where TO LIBRARY
    // was (the popup's lit border sits by REPLACE before the question shows).
    const auto question_line = [](const Capture& c) {
        return test_support::pixels_where(c, POPUP_X - 30, QUESTION_Y - 4, POPUP_X + 151, QUESTION_Y + 5,
                                          [](int r, int g, int) { return r > 90 && r > g + 40; });
    };
    const auto asked = [&](const Capture& c) { return question_line(c) > 40; };
    const Capture question = shot_until(asked);
    keep(question, "tabulae_standalone_viva_question.png");
    ASSERT_TRUE(asked(question)) << "the question and its REPLACE";
    std::ofstream(scl) << "my scl\n";
    click(POPUP_X, REPLACE_Y);
    move(1100, 700);
    // Asked again: the red line now names both files.
    const auto asked_again = [&](const Capture& c) {
        if (!asked(c)) return false;
        int differ = 0;
        for (int y = QUESTION_Y - 4; y <= QUESTION_Y + 4; ++y) {
            for (int x = POPUP_X - 30; x <= POPUP_X + 150; ++x) {
                differ += c.pixel(static_cast<std::uint32_t>(x), static_cast<std::uint32_t>(y)) !=
                                  question.pixel(static_cast<std::uint32_t>(x), static_cast<std::uint32_t>(y))
                              ? 1
                              : 0;
            }
        }
        return differ > 40;
    };
    const Capture again = shot_until(asked_again);
    keep(again, "tabulae_standalone_viva_asked_again.png");
    ASSERT_TRUE(asked_again(again)) << "the popup stayed and asks again";
    EXPECT_EQ(held(tun), "my tun\n") << "REPLACE named the .tun alone";
    EXPECT_EQ(held(scl), "my scl\n");
    click(POPUP_X, REPLACE_Y);
    EXPECT_TRUE(eventually([&] { return held(tun) != "my tun\n" && held(scl) != "my scl\n"; }))
        << "the popup stayed and its second REPLACE writes both";
}

}  // namespace
