#include "gui/tuning/composer.h"

#include <cmath>
#include <fstream>
#include <iterator>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <imgui_internal.h>

#include "../state/editor_home.h"
#include "../window_rig.h"
#include "gui/tuning/scriptorium.h"
#include "gui/state/gui_state.h"
#include "paths/paths.h"

namespace {

namespace fs = std::filesystem;
using scala::Cents;
using scala::Degree;
using scala::Ratio;

std::string read_file(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Five distinct degrees named by their cents, so an order reads as numbers.
std::vector<Degree> five() { return {Cents{100}, Cents{200}, Cents{300}, Cents{400}, Cents{500}}; }
std::vector<int> order(const gui::ComposerDraft& d) {
    std::vector<int> out;
    for (const Degree& g : d.degrees) out.push_back(static_cast<int>(gui::degree_cents(g)) / 100 - 1);
    return out;
}

TEST(ComposerList, MovesLandInFrontOfTheRowDroppedOnAndSelectTheDegree) {
    struct Case {
        std::size_t from, to;
        std::vector<int> order;
        std::optional<std::size_t> selected;
    };
    const std::vector<Case> cases{
        {0, 3, {1, 2, 0, 3, 4}, 2},  // onto row 3
        {0, 5, {1, 2, 3, 4, 0}, 4},  // the end zone
        {4, 0, {4, 0, 1, 2, 3}, 0},  // the last becomes the first
        {2, 2, {0, 1, 2, 3, 4}, 2},  // its own row: the order stays, it is selected
        {1, 2, {0, 1, 2, 3, 4}, 1},  // the row just below: still in front of it
        {3, 1, {0, 3, 1, 2, 4}, 1},
        {5, 0, {0, 1, 2, 3, 4}, std::nullopt},  // no such degree
    };
    for (const Case& c : cases) {
        gui::ComposerDraft d;
        d.degrees = five();
        gui::move_degree(d, c.from, c.to);
        EXPECT_EQ(order(d), c.order) << c.from << " -> " << c.to;
        EXPECT_EQ(d.selected, c.selected) << c.from << " -> " << c.to;
    }
}

TEST(ComposerList, RemovalsKeepTheHighlightOnItsDegree) {
    struct Case {
        std::optional<std::size_t> selected;
        std::size_t removed;
        std::optional<std::size_t> after;
        std::size_t left;
    };
    const std::vector<Case> cases{
        {2, 2, std::nullopt, 4},          // the selected one goes
        {3, 1, 2, 4},                     // one before it: the index follows its degree
        {1, 3, 1, 4},                     // one after it
        {std::nullopt, 0, std::nullopt, 4},
        {7, 0, 6, 4},                     // a selection past the end just moves down
        {2, 9, 2, 5},                     // no such degree: nothing changes
    };
    for (const Case& c : cases) {
        gui::ComposerDraft d;
        d.degrees = five();
        d.selected = c.selected;
        gui::remove_degree(d, c.removed);
        EXPECT_EQ(d.selected, c.after) << c.removed;
        EXPECT_EQ(d.degrees.size(), c.left) << c.removed;
    }
}

TEST(ComposerList, SortByPitchIsStableAndKeepsTheSelectedIndex) {
    gui::ComposerDraft d;
    d.degrees = {Ratio{2, 1}, Cents{100}, Ratio{3, 2}, Cents{1200}, Ratio{6, 4}, Ratio{5, 0}};
    d.selected = 0;
    gui::sort_by_pitch(d);
    // 5/0 counts as 5/1; 2/1 and 1200 ¢, 3/2 and 6/4 are equal and keep their order.
    const std::vector<Degree> sorted{Cents{100}, Ratio{3, 2}, Ratio{6, 4}, Ratio{2, 1}, Cents{1200}, Ratio{5, 0}};
    EXPECT_EQ(d.degrees, sorted);
    EXPECT_EQ(d.selected, 0u);
}

TEST(PitchStrip, TicksSitByPitchWithinThePeriodAndClicksPickTheNearest) {
    const float left = 10.0f;
    const float len = 300.0f;
    // A single 3/2 is its own period: the right end.
    EXPECT_FLOAT_EQ(gui::strip_x({Ratio{3, 2}}, 0, left, len), left + len);
    // A last degree at or below 1 cent: the octave is the period.
    const std::vector<Degree> low_last{Cents{600}, Ratio{1, 1}};
    EXPECT_FLOAT_EQ(gui::strip_x(low_last, 0, left, len), left + len / 2);
    EXPECT_FLOAT_EQ(gui::strip_x(low_last, 1, left, len), left);
    // Beyond the period: the right end.
    EXPECT_FLOAT_EQ(gui::strip_x({Cents{2400}, Cents{1200}}, 0, left, len), left + len);

    const std::vector<Degree> ticks{Cents{600}, Cents{600}, Cents{1200}};  // two ticks at the middle
    struct Case {
        float x;
        std::optional<std::size_t> picked;
    };
    for (const Case& c : std::vector<Case>{{160.0f, 0}, {168.9f, 0}, {169.0f, std::nullopt}, {305.0f, 2},
                                          {10.0f, std::nullopt}}) {
        EXPECT_EQ(gui::strip_pick(ticks, left, len, c.x), c.picked) << c.x;
    }
    EXPECT_EQ(gui::strip_pick({}, left, len, 10.0f), std::nullopt);
}

// One ratio degree's value editor in a frame.
struct RatioRow : gui_test::WindowRig {
    Degree degree;
    std::vector<std::string> refusals;
    explicit RatioRow(Ratio r) : WindowRig({320.0f, 24.0f}), degree(r) {}
    void draw(gui::Context& c) override {
        if (auto refused = gui::degree_value_editor(c, degree)) refusals.push_back(*refused);
    }
    void type(const std::string& text) {
        gui::InputEvent e;
        e.type = gui::InputEvent::Type::Text;
        e.text = text;
        frame({e});
    }
    // The numerator's and denominator's boxes, [first, last] x under the
    // pointer, found by pointing along the row.
    std::vector<std::pair<float, float>> field_spans() {
        std::vector<std::pair<float, float>> spans;
        ImGuiID before = 0;
        for (float x = 1.0f; x < 200.0f; x += 1.0f) {
            move({x, 7.0f});
            const ImGuiID id = hovered_id();
            if (id != 0 && id != before) spans.emplace_back(x, x);
            if (id != 0 && !spans.empty()) spans.back().second = x;
            before = id;
        }
        return spans;
    }
};

// A typed Pythagorean 19683/16384: each box shows its five digits whole,
// and a drag on one term moves it from the typed value, by whole steps that
// fit its size, leaving the other term as it was.
TEST(ComposerValueEditor, ADragMovesATypedTermFromItsValueInStepsThatFitIt) {
    struct Case {
        const char* name;
        std::size_t field;  // 0 numerator, 1 denominator
        float by;
    };
    const Case cases[] = {{"denominator dragged 8 px left", 1, -8.0f},
                          {"numerator dragged 20 px right", 0, 20.0f},
                          {"numerator dragged 20 px left", 0, -20.0f},
                          {"denominator dragged 40 px right", 1, 40.0f}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        RatioRow rig(Ratio{19683, 16384});
        rig.frame();
        const auto spans = rig.field_spans();
        ASSERT_EQ(spans.size(), 2u);
        const float digits = rig.context.fonts().text_size({8.5f, gui::PROPORTIONAL}, "19683").x;
        for (const auto& [first, last] : spans) {
            EXPECT_GE(last - first + 1.0f, digits + 2.0f * 3.0f) << "the box holds five digits and its padding";
        }
        rig.drag_by({spans[c.field].first + 6.0f, 7.0f}, {c.by, 0.0f}, 8);
        const Ratio& r = std::get<Ratio>(rig.degree);
        const std::uint64_t typed = c.field == 0 ? 19683u : 16384u;
        const std::uint64_t dragged = c.field == 0 ? r.numerator : r.denominator;
        const std::uint64_t other = c.field == 0 ? r.denominator : r.numerator;
        EXPECT_EQ(other, c.field == 0 ? 16384u : 19683u) << "the untouched term keeps its value";
        const double moved = static_cast<double>(dragged) - static_cast<double>(typed);
        EXPECT_EQ(moved > 0.0, c.by > 0.0f) << "from " << typed << " to " << dragged;
        EXPECT_GE(std::fabs(moved), std::fabs(c.by) / 2.0) << "a point moves a five-digit term by whole numbers";
        EXPECT_LE(std::fabs(moved), static_cast<double>(typed) / 100.0) << "from " << typed << " to " << dragged;
    }
}

// One limit for every ratio box: 2^53, the last whole number a double's
// cents still hold exactly. A term past it, or no whole number at all, is
// refused with its message, never clamped to a number nobody typed.
TEST(RatioTerm, TypedTermsUpToTwoToTheFiftyThirdAreTakenOthersRefused) {
    const std::string why = ": a ratio term is a whole number from 1 to 9007199254740992";
    struct Case {
        const char* typed;
        std::optional<std::uint64_t> taken;
        const char* shown;  // in the refusal
    };
    const Case cases[] = {
        {"1", 1, ""},
        {"19683", 19683, ""},
        {"4294967295", 4294967295u, ""},
        {"4294967296", 4294967296u, ""},
        {"1099511627776", 1099511627776u, ""},  // 2^40
        {" 9007199254740992\t", 9007199254740992u, ""},
        {"9007199254740993", std::nullopt, "9007199254740993"},  // 2^53 + 1
        {"18446744073709551616", std::nullopt, "18446744073709551616"},  // 2^64 would wrap
        {"99999999999999999999999", std::nullopt, "99999999999999999999999"},
        {"0", std::nullopt, "0"},
        {"-3", std::nullopt, "-3"},
        {"+3", std::nullopt, "+3"},
        {"1.5", std::nullopt, "1.5"},
        {"3/2", std::nullopt, "3/2"},
        {"1e3", std::nullopt, "1e3"},
        {"  ", std::nullopt, ""},
    };
    for (const Case& c : cases) {
        const auto got = gui::parse_ratio_term(c.typed);
        if (c.taken) {
            ASSERT_TRUE(got) << c.typed << ": " << got.error();
            EXPECT_EQ(*got, *c.taken) << c.typed;
        } else {
            ASSERT_FALSE(got) << c.typed << " gave " << *got;
            EXPECT_EQ(got.error(), "Not taken  \u00B7  " + std::string(c.shown) + why) << c.typed;
        }
    }
    EXPECT_EQ(gui::MAX_RATIO_TERM, std::uint64_t{1} << 53);
}

// A degree row's term box takes typing after one click, as a text field
// does: 2^40 typed is kept whole, and 2^53 + 1 is refused with its message
// while the term stays 2^40. A drag is no click: it opens no entry.
TEST(ComposerValueEditor, OneClickTypesATermAndATermPastTheLimitIsRefused) {
    RatioRow rig(Ratio{3, 2});
    rig.frame();
    const auto spans = rig.field_spans();
    ASSERT_EQ(spans.size(), 2u);
    const ImVec2 numerator{spans[0].first + 6.0f, 7.0f};
    const auto type_into_numerator = [&](const std::string& text) {
        rig.click(numerator);
        rig.frame();
        rig.frame();
        rig.type(text);
        rig.key(gui::Key::Enter);
        rig.frame();
    };
    type_into_numerator("1099511627776");
    EXPECT_EQ(std::get<Ratio>(rig.degree), (Ratio{1099511627776u, 2})) << "one click, then the typed term";
    EXPECT_TRUE(rig.refusals.empty());

    type_into_numerator("9007199254740993");
    EXPECT_EQ(std::get<Ratio>(rig.degree), (Ratio{1099511627776u, 2})) << "the term stays as it was";
    ASSERT_EQ(rig.refusals.size(), 1u);
    EXPECT_EQ(rig.refusals[0],
              "Not taken  \u00B7  9007199254740993: a ratio term is a whole number from 1 to 9007199254740992");

    // Escape drops what was typed.
    rig.click(numerator);
    rig.frame();
    rig.frame();
    rig.type("7");
    rig.key(gui::Key::Escape);
    rig.frame();
    EXPECT_EQ(std::get<Ratio>(rig.degree), (Ratio{1099511627776u, 2}));

    // A drag moves the term and leaves no entry open behind it: the next
    // typed digits go nowhere.
    RatioRow dragged(Ratio{3, 2});
    dragged.frame();
    dragged.drag_by({spans[0].first + 6.0f, 7.0f}, {40.0f, 0.0f}, 8);
    const std::uint64_t moved = std::get<Ratio>(dragged.degree).numerator;
    EXPECT_GT(moved, 3u);
    dragged.type("5");
    dragged.key(gui::Key::Enter);
    EXPECT_EQ(std::get<Ratio>(dragged.degree).numerator, moved);
}

struct Composer : ::testing::Test {
    gui_test::EditorHome home;
    std::unique_ptr<gui::GuiState> state = std::make_unique<gui::GuiState>();
    gui::ComposerDraft& draft() { return gui::composer_draft(*state); }
    fs::path scales() const { return *paths::scales_dir(); }
};

TEST_F(Composer, OpenersFillTheDraftAsEachPromises) {
    // COMPOSE on an empty unnamed draft forgets a leftover source.
    draft().source = "old";
    draft().name = "  ";
    gui::open_composer(*state);
    EXPECT_TRUE(draft().open);
    EXPECT_EQ(draft().source, std::nullopt);
    EXPECT_EQ(gui::composer_subtitle(draft()), "A new scale, built from scratch.");
    // ... but keeps the source of a draft with degrees.
    draft().source = "old";
    draft().degrees = {Cents{100}};
    draft().selected = 0;
    gui::open_composer(*state);
    EXPECT_EQ(draft().source, "old");

    scala::Scale x{"X", "the story of X", {Ratio{9, 8}, Ratio{2, 1}}};
    gui::open_composer_copy(*state, x);
    EXPECT_EQ(draft().name, "X copy");
    EXPECT_EQ(draft().story, "the story of X");
    EXPECT_EQ(draft().degrees, x.degrees);
    EXPECT_EQ(draft().selected, 0u) << "openers leave the selection alone";
    EXPECT_EQ(gui::composer_subtitle(draft()),
              "Editing a COPY of \"X\" \u2014 the original file is untouched.");
    draft().name = " X ";
    EXPECT_EQ(gui::composer_subtitle(draft()),
              "Editing \"X\" \u2014 SAVE will overwrite its file (change the Name to keep both).");

    gui::open_composer_draft(*state, "Living viva", "a story", {Cents{700}});
    EXPECT_EQ(draft().source, std::nullopt);
    EXPECT_EQ(draft().name, "Living viva");

    // A file that does not load changes nothing.
    draft().open = false;
    fs::create_directories(scales());
    std::ofstream(scales() / "broken.scl") << "broken\n3\n1/1\n";
    EXPECT_FALSE(gui::open_composer_file(*state, scales() / "broken.scl"));
    EXPECT_FALSE(gui::open_composer_file(*state, scales() / "missing.scl"));
    EXPECT_FALSE(draft().open);
    EXPECT_EQ(draft().name, "Living viva");
}

// The pen on a file that does not open: nothing changes, and the window
// says which file and why.
TEST_F(Composer, AFileThatDoesNotOpenSaysWhyInTheWindow) {
    fs::create_directories(scales());
    fs::create_directories(scales() / "folder.scl");
    ASSERT_EQ(::mkfifo((scales() / "pipe.scl").c_str(), 0600), 0);
    std::ofstream(scales() / "short.scl") << "Short\n2\n3/2\n";
    std::ofstream(scales() / "many.scl") << "Many\n16000000\n1\n";
    const struct {
        const char* file;
        const char* why;
    } cases[] = {
        {"folder.scl", "Is a directory"},
        {"pipe.scl", "not a regular file"},
        {"short.scl", "expected 2 degrees, found 1"},
        {"many.scl", "too many degrees (more than 65536)"},
        {"absent.scl", "No such file or directory"},
    };
    for (const auto& c : cases) {
        state->toast_request.reset();
        draft().open = false;
        EXPECT_FALSE(gui::open_composer_file(*state, scales() / c.file)) << c.file;
        EXPECT_EQ(state->toast_request, "Not opened  \u00B7  " + std::string(c.file) + ": " + c.why);
        EXPECT_FALSE(draft().open) << c.file;
    }
}

TEST_F(Composer, SaveTargetsASafeFileNamedAfterTheTrimmedName) {
    struct Case {
        std::string name;
        std::size_t degrees;
        bool ready;
        std::string file;
    };
    const std::vector<Case> cases{
        {"a/b:c", 1, true, "a-b-c.scl"},
        {"  inner  spaces ", 1, true, "inner  spaces.scl"},
        {"back\\slash", 1, true, "back-slash.scl"},
        // Dots alone name no file ("..scl" was written for "."), and a leading
        // dot would hide it.
        {".", 1, true, "Untitled.scl"},
        {"..", 1, true, "Untitled.scl"},
        {".hidden", 1, true, "hidden.scl"},
        {"   ", 2, false, "Untitled.scl"},
        {"Named", 0, false, "Named.scl"},
    };
    for (const Case& c : cases) {
        gui::ComposerDraft d;
        d.name = c.name;
        d.degrees.assign(c.degrees, Ratio{2, 1});
        const gui::ComposerSaveTarget t = gui::composer_save_target(d);
        EXPECT_EQ(t.ready, c.ready) << c.name;
        ASSERT_TRUE(t.path) << c.name;
        EXPECT_EQ(t.path->filename().string(), c.file) << c.name;
        EXPECT_FALSE(t.exists) << c.name;
    }
}

TEST_F(Composer, SaveWritesTheDraftWithItsStoryAndTheEditButtonReadsItBack) {
    draft().name = " a/b:c ";
    draft().story = "first line\nsecond line";
    draft().degrees = {Ratio{6, 4}, Cents{100}, Ratio{2, 1}};
    state->scale_files_cache.emplace();
    EXPECT_FALSE(gui::composer_save_target(draft()).exists);
    ASSERT_TRUE(gui::save_composer(*state));
    const fs::path file = scales() / "a-b-c.scl";
    EXPECT_EQ(read_file(file),
              "! Exported by Tesselune V2 (Orvenmark)\n!\n! first line\n! second line\na/b:c\n 3\n!\n 6/4\n"
              " 100.00000\n 2/1\n");
    EXPECT_FALSE(state->scale_files_cache.has_value()) << "the listing rescans";
    EXPECT_EQ(draft().source, "a/b:c");
    EXPECT_TRUE(gui::composer_save_target(draft()).exists) << "the button now reads OVERWRITE .SCL";
    EXPECT_EQ(draft().degrees.size(), 3u) << "the draft stays";

    // The edit button on that file: the stem names the draft, the story comes back.
    draft() = {};
    ASSERT_TRUE(gui::open_composer_file(*state, file));
    EXPECT_TRUE(draft().open);
    EXPECT_EQ(draft().name, "a-b-c");
    EXPECT_EQ(draft().source, "a-b-c");
    EXPECT_EQ(draft().story, "first line\nsecond line");
    const std::vector<Degree> degrees{Ratio{6, 4}, Cents{100}, Ratio{2, 1}};
    EXPECT_EQ(draft().degrees, degrees);

    // Without a story the file is the writer's own bytes, and a foreign file's
    // description is its story.
    draft().name = "plain";
    draft().story = "  ";
    ASSERT_TRUE(gui::save_composer(*state));
    EXPECT_EQ(read_file(scales() / "plain.scl"), scala::write_scl({"plain", "plain", degrees}));
    std::ofstream(scales() / "foreign.scl") << "! made elsewhere\nA foreign scale\n1\n2/1\n";
    ASSERT_TRUE(gui::open_composer_file(*state, scales() / "foreign.scl"));
    EXPECT_EQ(draft().story, "A foreign scale");
}

TEST_F(Composer, OverwriteReplacesWithoutAskingAndAFailedWriteKeepsTheSource) {
    fs::create_directories(scales());
    std::ofstream(scales() / "Taken.scl") << "something else\n";
    draft().name = "Taken";
    draft().degrees = {Cents{700}};
    EXPECT_TRUE(gui::composer_save_target(draft()).exists);
    ASSERT_TRUE(gui::save_composer(*state));
    EXPECT_EQ(read_file(scales() / "Taken.scl"), scala::write_scl({"Taken", "Taken", {Cents{700}}}));

    // A folder in the file's place: the write fails and says so.
    fs::create_directories(scales() / "Blocked.scl");
    draft().name = "Blocked";
    draft().source.reset();
    EXPECT_FALSE(gui::save_composer(*state));
    EXPECT_EQ(state->toast_request, "Save failed  \u00B7  Is a directory");
    EXPECT_EQ(draft().source, std::nullopt);

    paths::ScopedTestRoots no_home(paths::TestRoots{std::nullopt, home.path / "machine"});
    state->toast_request.reset();
    EXPECT_FALSE(gui::save_composer(*state));
    EXPECT_EQ(state->toast_request, "Save failed  \u00B7  no user folder available");
}

// A copy of a scale described "12-EDO.scl" and a NUL: the copy's file name
// must not be cut down to the user's own 12-EDO.scl, which the subtitle
// promises is untouched.
TEST_F(Composer, ACopyOfAHostileScaleNeverReplacesAnotherFile) {
    using namespace std::string_literals;
    fs::create_directories(scales());
    std::ofstream(scales() / "12-EDO.scl") << "mine\n1\n2/1\n";
    std::ofstream(scales() / "hostile.scl", std::ios::binary) << "! hostile\n12-EDO.scl\0\n2\n700.0\n2/1\n"s;
    const auto hostile = scala::load_scl(scales() / "hostile.scl");
    ASSERT_TRUE(hostile);
    gui::open_composer_copy(*state, *hostile);
    EXPECT_NE(gui::composer_subtitle(draft()).find("the original file is untouched"), std::string::npos);
    const gui::ComposerSaveTarget target = gui::composer_save_target(draft());
    ASSERT_TRUE(target.path);
    EXPECT_EQ(target.path->filename(), "12-EDO.scl copy.scl");
    EXPECT_FALSE(target.exists);
    ASSERT_TRUE(gui::save_composer(*state));
    std::ifstream mine(scales() / "12-EDO.scl");
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(mine), {}), "mine\n1\n2/1\n");
    EXPECT_TRUE(fs::is_regular_file(scales() / "12-EDO.scl copy.scl"));
}

TEST_F(Composer, DiscardEmptiesTheDraftButKeepsTheFields) {
    draft().name = "n";
    draft().story = "s";
    draft().degrees = {Cents{1}};
    draft().source = "n";
    draft().selected = 0;
    draft().open = true;
    state->tabulae.span_cents = 55.0;
    gui::discard_composer(*state);
    EXPECT_FALSE(draft().open);
    EXPECT_TRUE(draft().name.empty() && draft().story.empty() && draft().degrees.empty());
    EXPECT_EQ(draft().source, std::nullopt);
    EXPECT_EQ(draft().selected, 0u);
    EXPECT_EQ(state->tabulae.span_cents, 55.0);
}

TEST(SclStory, LinesReadBackOnlyFromThisWritersHeader) {
    const scala::Scale s{"Name", "Name", {Ratio{2, 1}}};
    EXPECT_EQ(gui::scl_with_story(s, ""), scala::write_scl(s));
    const std::string text = gui::scl_with_story(s, "one\ntwo");
    EXPECT_EQ(gui::story_of_scl(text), "one\ntwo");
    EXPECT_EQ(scala::parse_scl(text, "x")->degrees, s.degrees) << "readers see the same scale";
    EXPECT_EQ(scala::parse_scl(text, "x")->name, "Name");
    EXPECT_EQ(gui::story_of_scl(scala::write_scl(s)), std::nullopt);
    EXPECT_EQ(gui::story_of_scl("! other header\n!\n! story\nName\n1\n2/1\n"), std::nullopt);
}

}  // namespace
