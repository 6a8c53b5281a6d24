// The tuning room's key range typed in the whole editor, run as the plug-in's
// window host runs it (passes when due, without painting): a click into the
// first key field, its digits and Return, then the same into the last
// field, the events falling into passes however a loaded machine batches
// them. Each field keeps its own number.
#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "../state/editor_home.h"
#include "gui/state/gui_state.h"
#include "lib/tesselune_editor.h"
#include "lib/tesselune_plugin.h"
#include "platform/gui_window.h"
#include "scale_db/scale_db.h"

namespace {

using Pace = platform::GuiWindow::Pace;

// Places in the 1180 x 760 window, as the host test clicks them.
constexpr float TOUR_EXIT_X = 245, TOUR_EXIT_Y = 177;
constexpr float STUDIUM_X = 1049, STUDIUM_Y = 144;
constexpr float OM_X = 178, OM_Y = 449;
constexpr float FIRST_KEY_X = 478, LAST_KEY_X = 529, KEYS_Y = 371;

// What one X event becomes in the window host: a key press brings its text
// in the same event.
struct XEvent {
    enum Kind { Move, Press, Release, KeyDown, KeyUp, FocusOut, FocusIn, PointerGone } kind;
    float x = 0.0f;
    float y = 0.0f;
    gui::Key key = gui::Key::None;
    std::string text;
};

XEvent ev(XEvent::Kind kind, float x = 0.0f, float y = 0.0f, gui::Key key = gui::Key::None, std::string text = {}) {
    return {kind, x, y, key, std::move(text)};
}

std::vector<XEvent> click_and_type(float x, const std::string& digits) {
    std::vector<XEvent> out{ev(XEvent::Move, x, KEYS_Y), ev(XEvent::Press, x, KEYS_Y), ev(XEvent::Release, x, KEYS_Y)};
    for (const char d : digits) {
        const auto key = static_cast<gui::Key>(static_cast<int>(gui::Key::Num0) + (d - '0'));
        out.push_back(ev(XEvent::KeyDown, 0.0f, 0.0f, key, std::string(1, d)));
        out.push_back(ev(XEvent::KeyUp, 0.0f, 0.0f, key));
    }
    out.push_back(ev(XEvent::KeyDown, 0.0f, 0.0f, gui::Key::Enter));
    out.push_back(ev(XEvent::KeyUp, 0.0f, 0.0f, gui::Key::Enter));
    return out;
}

// The plug-in's editor in a window without a view.
struct KeyRangeEditor {
    gui_test::EditorHome home;
    lib::TesselunePlugin plugin{lib::Deliverable::Plugin, lib::make_tesselune_editor};
    std::unique_ptr<framework::Editor> editor = plugin.editor();
    gui::GuiState& state = static_cast<lib::TesseluneEditor&>(*editor).state();
    std::unique_ptr<platform::GuiWindow> window;
    gui::RawInput pending;
    double now_s = 0.0;

    KeyRangeEditor() {
        state.prefs.update_check = false;
        state.right_tab = 4;  // the tables page, where the tuning room opens
        editor->window_opening();
        window = std::make_unique<platform::GuiWindow>(*editor, nullptr, std::nullopt, 1180, 760, 1.0f);
    }
    // One display tick `step_s` after the last; whether a pass ran.
    bool tick(double step_s, Pace pace = Pace::WhenDue) {
        now_s += step_s;
        gui::RawInput input = pending;
        input.time_s = now_s;
        if (!window->on_frame(input, pace)) return false;
        pending = {};
        return true;
    }
    void ticks(int n) {
        for (int i = 0; i < n; ++i) tick(1.0 / 60.0);
    }
    void deliver(const XEvent& x) {
        gui::InputEvent e;
        e.pos = {x.x, x.y};
        switch (x.kind) {
            case XEvent::Move: e.type = gui::InputEvent::Type::PointerMoved; break;
            case XEvent::Press:
            case XEvent::Release:
                e.type = gui::InputEvent::Type::PointerButton;
                e.button = gui::PointerButton::Primary;
                e.pressed = x.kind == XEvent::Press;
                e.time_s = now_s;
                break;
            case XEvent::KeyDown:
            case XEvent::KeyUp:
                e.type = gui::InputEvent::Type::Key;
                e.key = x.key;
                e.pressed = x.kind == XEvent::KeyDown;
                break;
            case XEvent::FocusOut:
            case XEvent::FocusIn:
                e.type = gui::InputEvent::Type::Focus;
                e.pressed = x.kind == XEvent::FocusIn;
                pending.has_focus = e.pressed;
                break;
            case XEvent::PointerGone: e.type = gui::InputEvent::Type::PointerGone; break;
        }
        pending.events.push_back(e);
        if (!x.text.empty()) {
            gui::InputEvent text;
            text.type = gui::InputEvent::Type::Text;
            text.text = x.text;
            pending.events.push_back(text);
        }
    }
    // A click at a person's pace, the editor settled after it.
    void click(float x, float y) {
        for (const XEvent& e : {ev(XEvent::Move, x, y), ev(XEvent::Press, x, y), ev(XEvent::Release, x, y)}) {
            deliver(e);
            ticks(2);
        }
        ticks(6);
    }
};

// Seeded splits of the twenty-two events into passes: up to four events a
// pass or none, passes 4 ms to 1.2 s apart (hover texts, the key repeat and
// slow passes come in), some passes run for the editor's own reasons, and
// at random places the window loses and regains the focus or the pointer
// leaves and comes back.
TEST(KeyRangeTyping, EachKeyFieldKeepsItsNumberHoweverThePassesFall) {
    KeyRangeEditor rig;
    rig.ticks(30);
    rig.click(TOUR_EXIT_X, TOUR_EXIT_Y);
    rig.click(STUDIUM_X, STUDIUM_Y);
    ASSERT_TRUE(rig.state.studium_open);
    std::vector<XEvent> typing = click_and_type(FIRST_KEY_X, "69");
    for (const XEvent& e : click_and_type(LAST_KEY_X, "72")) typing.push_back(e);
    const double steps_s[] = {0.004, 0.016, 0.016, 0.033, 0.1, 0.3, 0.6, 1.2};

    for (unsigned seed = 0; seed < 40; ++seed) {
        rig.click(OM_X, OM_Y);
        ASSERT_EQ(std::string(scale_db::cards()[rig.state.studium_card].name), "Om \u00B7 the year in octaves");
        rig.state.tuning_key_lo = 0;
        rig.state.tuning_key_hi = 127;
        rig.ticks(4);

        std::mt19937 rng(seed);
        const auto pick = [&rng](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng); };
        std::vector<XEvent> events = typing;
        for (int n = pick(0, 2); n > 0; --n) {
            const auto at = static_cast<std::size_t>(pick(0, static_cast<int>(events.size())));
            float x = FIRST_KEY_X;
            for (std::size_t i = 0; i < at; ++i) {
                if (events[i].kind == XEvent::Move) x = events[i].x;
            }
            const std::vector<XEvent> pair = pick(0, 1) == 0
                                                 ? std::vector<XEvent>{ev(XEvent::FocusOut), ev(XEvent::FocusIn)}
                                                 : std::vector<XEvent>{ev(XEvent::PointerGone), ev(XEvent::Move, x, KEYS_Y)};
            events.insert(events.begin() + static_cast<std::ptrdiff_t>(at), pair.begin(), pair.end());
        }
        // The events of each pass, for the failure message.
        std::string passes;
        for (std::size_t next = 0; next < events.size();) {
            const int count = pick(0, 3) == 0 ? 0 : pick(1, 4);
            for (int i = 0; i < count && next < events.size(); ++i) rig.deliver(events[next++]);
            const bool own_pass = pick(0, 1) == 0;
            const bool ran = rig.tick(steps_s[pick(0, 7)], own_pass ? Pace::EveryTick : Pace::WhenDue);
            passes += std::to_string(next) + (ran ? " " : "(no pass) ");
        }
        rig.ticks(20);
        EXPECT_EQ(static_cast<int>(rig.state.tuning_key_lo), 69) << "seed " << seed << ", events taken by each pass: " << passes;
        EXPECT_EQ(static_cast<int>(rig.state.tuning_key_hi), 72) << "seed " << seed << ", events taken by each pass: " << passes;
    }
}

}  // namespace
