// GUI passes without a window or GL: input reaching ImGui, keys taken by
// shortcuts, clipboard, cursors, repaint requests, the clock and animation.
#include "gui/context.h"
#include "gui/widgets/drag_field.h"

#include <algorithm>
#include <cmath>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <gtest/gtest.h>
#include <imgui.h>
#include <imgui_internal.h>

namespace {

using gui::Context;
using gui::CursorIcon;
using gui::FullOutput;
using gui::InputEvent;
using gui::Key;
using gui::Modifiers;
using Ui = std::function<void(Context&)>;

InputEvent moved(float x, float y) {
    InputEvent e;
    e.type = InputEvent::Type::PointerMoved;
    e.pos = {x, y};
    return e;
}

// The position travels with the button event itself, so a press can land somewhere even when no
// move came before it.
InputEvent button(float x, float y, bool pressed) {
    InputEvent e;
    e.type = InputEvent::Type::PointerButton;
    e.pos = {x, y};
    e.pressed = pressed;
    return e;
}

InputEvent key(Key k, bool pressed, Modifiers m = {}) {
    InputEvent e;
    e.type = InputEvent::Type::Key;
    e.key = k;
    e.pressed = pressed;
    e.modifiers = m;
    return e;
}

// Serves Text and Paste, which carry a string, as well as Copy and Cut, which leave it empty.
InputEvent typed(InputEvent::Type type, std::string text = {}) {
    InputEvent e;
    e.type = type;
    e.text = std::move(text);
    return e;
}

// Deltas are in points, not wheel steps; a negative dy is the wheel turned down.
InputEvent scroll(float dx, float dy) {
    InputEvent e;
    e.type = InputEvent::Type::Scroll;
    e.delta = {dx, dy};
    return e;
}

constexpr Modifiers CTRL{.ctrl = true};
constexpr Modifiers COMMAND{.command = true};
constexpr Modifiers SHIFT{.shift = true};
constexpr Modifiers CTRL_SHIFT{.ctrl = true, .shift = true};

// The cast relies on Key values doubling as ImGui's key indices. Passing false switches
// auto-repeat off, so a held key counts as pressed in one pass only.
bool imgui_key_pressed(Key k) { return ImGui::IsKeyPressed(static_cast<int>(k), false); }
bool imgui_key_down(Key k) { return ImGui::IsKeyDown(static_cast<int>(k)); }

// A fresh context fed `events` in passes of `batch_sizes` events each (0 is
// a pass without input), 50 ms apart, then `after` passes without input.
void feed_in_batches(Context& context, const std::vector<InputEvent>& events,
                     const std::vector<std::size_t>& batch_sizes, const Ui& ui, int after) {
    // The opening pass without events lets ImGui lay out the widgets once, so the first real event
    // finds something under the pointer. Events beyond the sum of the batch sizes are not sent.
    gui::RawInput input;
    input.screen_size_points = {400.0f, 300.0f};
    input.time_s = 1.0;
    (void)context.run(input, ui);
    std::size_t next = 0;
    for (const std::size_t n : batch_sizes) {
        input.time_s += 0.05;
        // Clamping lets the last batch ask for more events than are left, and a size of 0 gives an
        // empty range and so a pass without input.
        const std::size_t end = std::min(events.size(), next + n);
        input.events.assign(events.begin() + static_cast<std::ptrdiff_t>(next),
                            events.begin() + static_cast<std::ptrdiff_t>(end));
        next = end;
        (void)context.run(input, ui);
    }
    // The trailing passes must carry no events of their own: they exist to let the context work
    // off what it held back from the batches, and resending the last batch would count it twice.
    input.events.clear();
    for (int i = 0; i < after; ++i) {
        input.time_s += 0.05;
        (void)context.run(input, ui);
    }
}

// A context on a 400 × 300 point screen with a clock the test moves.
class ContextTest : public ::testing::Test {
protected:
    // This pass runs at time_s as it stands, and only then is the clock moved on by step_s. A test
    // that sets time_s beforehand therefore picks the exact time of the pass, and afterwards
    // time_s already names the next one.
    FullOutput pass(std::vector<InputEvent> events = {}, const Ui& ui = [](Context&) {}) {
        gui::RawInput input;
        input.time_s = time_s;
        input.pixels_per_point = pixels_per_point;
        input.screen_size_points = {400.0f, 300.0f};
        input.modifiers = modifiers;
        input.events = std::move(events);
        time_s += step_s;
        return ctx.run(input, ui);
    }
    // Passes without new input until nothing is left over (at most `max`).
    void settle(const Ui& ui, int max = 8) {
        // A repaint delay of exactly 0.0 means work is waiting; no value, or a later deadline,
        // ends the loop. At least one pass runs, and reaching `max` is not reported as a failure.
        for (int i = 0; i < max; ++i) {
            if (pass({}, ui).repaint_after_s != std::optional<double>(0.0)) return;
        }
    }

    Context ctx;
    double time_s = 10.0;
    // Tests that need exact gaps between passes set this to 0 and move time_s themselves.
    double step_s = 1.0 / 60.0;
    float pixels_per_point = 1.0f;
    Modifiers modifiers{};
};

// ImGui 1.86 only reads button states at NewFrame, so a whole click inside
// one pass would vanish; the context spreads it over passes.
TEST_F(ContextTest, ClicksCompletedBetweenTwoPassesAreNotLost) {
    struct Case {
        const char* name;
        std::vector<InputEvent> events;
        int expected_clicks;
    };
    // The button spans (20, 20) .. (120, 60).
    const Case cases[] = {
        {"move, press and release", {moved(50, 30), button(50, 30, true), button(50, 30, false)}, 1},
        {"press and release without a move", {button(60, 40, true), button(60, 40, false)}, 1},
        {"two clicks", {button(60, 40, true), button(60, 40, false), button(60, 40, true), button(60, 40, false)}, 2},
        // The press is where it happened, not where the pointer ended.
        {"pressed outside, released on it", {button(300, 200, true), moved(60, 40), button(60, 40, false)}, 0},
        {"pressed on it, released outside", {button(60, 40, true), moved(300, 200), button(300, 200, false)}, 0},
    };
    for (const Case& c : cases) {
        Context fresh;
        int clicks = 0;
        // InvisibleButton returns true in the pass of the release, and only if the press also
        // began on it. That is why the mixed cases expect 0 clicks: both ends of the click must be
        // placed at their own positions.
        const Ui ui = [&](Context&) {
            ImGui::SetCursorScreenPos({20.0f, 20.0f});
            if (ImGui::InvisibleButton("target", {100.0f, 40.0f})) ++clicks;
        };
        gui::RawInput input;
        input.screen_size_points = {400.0f, 300.0f};
        input.time_s = 1.0;
        (void)fresh.run(input, ui);
        input.time_s = 1.02;
        input.events = c.events;
        // All the events go in at once, so this pass can show only the beginning of the click. It
        // has to ask for another pass at once, or a host that sleeps until input would leave the
        // release undelivered.
        const FullOutput first = fresh.run(input, ui);
        EXPECT_EQ(first.repaint_after_s, std::optional<double>(0.0)) << c.name << ": left-over input needs a pass";
        input.events.clear();
        // Eight passes are ample for the longest case, two clicks made of four button events.
        for (int i = 0; i < 8; ++i) {
            input.time_s += 0.02;
            (void)fresh.run(input, ui);
        }
        EXPECT_EQ(clicks, c.expected_clicks) << c.name;
    }
}

// A drag and drop made while a slow pass ran arrives in one or two
// batches; ImGui starts the drag, and a target drawn ahead of the source
// accepts it, only in passes in which the button is still down where the
// pointer ended.
TEST_F(ContextTest, DragAndDropSurvivesBatchedInput) {
    // Source (20, 20) .. (60, 40); target (200, 150) .. (300, 200).
    const std::vector<InputEvent> drag{moved(40, 30), button(40, 30, true), moved(100, 80), moved(250, 170),
                                       button(250, 170, false)};
    struct Case {
        const char* name;
        std::vector<std::size_t> batch_sizes;  // events per pass, in order
        bool is_target_first;
    };
    const Case cases[] = {
        {"all in one pass", {5}, false},
        {"all in one pass, the target drawn first", {5}, true},
        {"the press alone, then the moves with the release", {2, 3}, false},
        {"the press alone, then the rest, the target drawn first", {2, 3}, true},
        {"the moves and the release apart, the target drawn first", {2, 2, 1}, true},
        {"one event per pass", {1, 1, 1, 1, 1}, false},
        {"one event per pass, the target drawn first", {1, 1, 1, 1, 1}, true},
    };
    for (const Case& c : cases) {
        Context fresh;
        int drops = 0;
        const auto target = [&] {
            if (ImGui::BeginDragDropTargetCustom(ImRect({200.0f, 150.0f}, {300.0f, 200.0f}), ImGui::GetID("target"))) {
                // Without extra flags, AcceptDragDropPayload returns the payload only on delivery,
                // in the pass that sees the button up, and only if the target had already accepted
                // it in the pass before. So a pass with the button held over the target must come
                // before the release.
                if (ImGui::AcceptDragDropPayload("case") != nullptr) ++drops;
                ImGui::EndDragDropTarget();
            }
        };
        const Ui ui = [&](Context&) {
            // A target drawn ahead of the source first sees the payload a pass later.
            if (c.is_target_first) target();
            ImGui::SetCursorScreenPos({20.0f, 20.0f});
            ImGui::InvisibleButton("source", {40.0f, 20.0f});
            // The drag source attaches to the last item submitted, so it has to follow the button
            // directly, with the target drawn either before or after the pair.
            if (ImGui::BeginDragDropSource(ImGuiDragDropFlags_SourceNoPreviewTooltip)) {
                // ImGui copies the payload's bytes in SetDragDropPayload, so a local variable is
                // enough here.
                const int payload = 7;
                ImGui::SetDragDropPayload("case", &payload, sizeof payload);
                ImGui::EndDragDropSource();
            }
            if (!c.is_target_first) target();
        };
        feed_in_batches(fresh, drag, c.batch_sizes, ui, 8);
        // An exact count catches a drop delivered twice as well as one that is lost.
        EXPECT_EQ(drops, 1) << c.name;
    }
}

TEST_F(ContextTest, KeyTappedWithinOnePassIsSeenAsPressed) {
    bool ours = false;
    bool imgui_saw = false;
    (void)pass({key(Key::A, true), key(Key::A, false)}, [&](Context& c) {
        // Our own key state and ImGui's are read in the same pass because both must show the
        // press, although the release came in the same batch.
        ours = c.key_pressed(Key::A);
        imgui_saw = imgui_key_pressed(Key::A);
    });
    EXPECT_TRUE(ours);
    EXPECT_TRUE(imgui_saw);
    bool still_down = true;
    // Each pass overwrites the flag, so what remains is the state in the last pass settle() ran,
    // when no input is left over.
    settle([&](Context& c) { still_down = c.key_down(Key::A); });
    EXPECT_FALSE(still_down) << "the release arrives in a later pass";
}

// S pressed with some modifiers, and the modifiers a consumer asks for.
struct ModifierCase {
    const char* name;
    Modifiers pressed_with;
    Modifiers asked;
    bool consumed;
};

// The first pass of such a case: S goes down with its modifiers.
gui::RawInput s_pressed(const ModifierCase& c) {
    gui::RawInput input;
    input.screen_size_points = {400.0f, 300.0f};
    input.time_s = 1.0;
    input.events = {key(Key::S, true, c.pressed_with)};
    return input;
}

TEST_F(ContextTest, ConsumedShortcutIsHiddenFromImGuiUntilReleased) {
    // consume_key wants an exact match: Shift held beside Ctrl refuses a plain Ctrl pattern. Ctrl
    // and Command count as one modifier, whichever of them is pressed or asked for.
    const ModifierCase cases[] = {
        {"ctrl asked as ctrl", CTRL, CTRL, true},
        {"command is ctrl", COMMAND, CTRL, true},
        {"ctrl is command", CTRL, COMMAND, true},
        {"extra shift does not match", CTRL_SHIFT, CTRL, false},
        {"missing ctrl does not match", {}, CTRL, false},
        {"shift alone", SHIFT, SHIFT, true},
    };
    for (const ModifierCase& c : cases) {
        Context fresh;
        gui::RawInput input = s_pressed(c);
        // For the cases that consume, the starting values are the opposite of what is expected, so
        // a UI function that did not run would fail the test.
        bool consumed = false;
        bool imgui_pressed = true;
        bool imgui_down = true;
        (void)fresh.run(input, [&](Context& cx) {
            // The consume call must come before the ImGui queries. It hides the key from ImGui at
            // once, within the running pass, so a widget drawn earlier in that pass could still
            // have seen the press.
            consumed = cx.consume_key(c.asked, Key::S);
            imgui_pressed = imgui_key_pressed(Key::S);
            imgui_down = imgui_key_down(Key::S);
        });
        EXPECT_EQ(consumed, c.consumed) << c.name;
        EXPECT_EQ(imgui_pressed, !c.consumed) << c.name;
        EXPECT_EQ(imgui_down, !c.consumed) << c.name;

        // Held on: a consumed key must not come back as a fresh press.
        input.events.clear();
        input.time_s = 1.1;
        bool consumed_again = true;
        (void)fresh.run(input, [&](Context& cx) {
            // Asking again while S is held must fail, because consuming needs a new press and not
            // just a key that is down. ImGui in turn must still see a consumed key as up, and an
            // unconsumed one as down without a fresh press.
            consumed_again = cx.consume_key(c.asked, Key::S);
            imgui_pressed = imgui_key_pressed(Key::S);
            imgui_down = imgui_key_down(Key::S);
        });
        EXPECT_FALSE(consumed_again) << c.name;
        EXPECT_FALSE(imgui_pressed) << c.name;
        EXPECT_EQ(imgui_down, !c.consumed) << c.name;

        // Released and pressed anew: ImGui sees the new press.
        input.events = {key(Key::S, false)};
        input.time_s = 1.2;
        (void)fresh.run(input, [](Context&) {});
        input.events = {key(Key::S, true)};
        input.time_s = 1.3;
        (void)fresh.run(input, [&](Context&) { imgui_pressed = imgui_key_pressed(Key::S); });
        EXPECT_TRUE(imgui_pressed) << c.name;
    }
}

// Shortcuts match logically: Alt and Shift that the pattern does not name
// may be held, Ctrl (Command) must be exactly as asked.
TEST_F(ContextTest, ShortcutsMatchLogically) {
    // Designated initialisers must follow the order in which the fields are declared, which is why
    // alt stands before ctrl.
    constexpr Modifiers CTRL_ALT{.alt = true, .ctrl = true};
    // Extra Shift or Alt is forgiven but a missing one is not, and Ctrl is compared both ways.
    // Ctrl+Shift+S thus satisfies a pattern of Ctrl, while the same keys fail a pattern of Shift
    // because Ctrl is held without being asked for.
    const ModifierCase cases[] = {
        {"ctrl asked as ctrl", CTRL, CTRL, true},
        {"extra shift", CTRL_SHIFT, CTRL, true},
        {"extra alt", CTRL_ALT, CTRL, true},
        {"asked shift missing", CTRL, CTRL_SHIFT, false},
        {"asked alt missing", CTRL, CTRL_ALT, false},
        {"ctrl missing", SHIFT, CTRL_SHIFT, false},
        {"ctrl held but not asked", CTRL_SHIFT, SHIFT, false},
        {"command is ctrl", COMMAND, CTRL, true},
    };
    for (const ModifierCase& c : cases) {
        Context fresh;
        // The input is const because a single pass is enough here; what happens to a consumed key
        // afterwards is covered by the consume_key test.
        const gui::RawInput input = s_pressed(c);
        bool consumed = false;
        bool imgui_pressed = true;
        (void)fresh.run(input, [&](Context& cx) {
            consumed = cx.consume_shortcut(c.asked, Key::S);
            imgui_pressed = imgui_key_pressed(Key::S);
        });
        EXPECT_EQ(consumed, c.consumed) << c.name;
        EXPECT_EQ(imgui_pressed, !c.consumed) << c.name;
    }
}

// Every key event of a pass is listed in input order, auto-repeats (a press
// of a key already down) marked; a release the pass cannot take yet, and
// what follows it, are listed in the pass that takes them.
TEST_F(ContextTest, KeyEventsOfAPassInInputOrder) {
    std::vector<gui::KeyEventRecord> seen;
    const Ui record = [&](Context& c) { seen = c.key_events(); };
    (void)pass({key(Key::A, true, CTRL), key(Key::A, true), key(Key::A, false), key(Key::B, false)}, record);
    // Four events go in and two come out: A's release cannot share the pass with A's press, and
    // B's release, though unrelated to A, waits behind it so that the order holds.
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(seen[0].key, Key::A);
    EXPECT_TRUE(seen[0].pressed);
    EXPECT_FALSE(seen[0].repeat);
    // The event was sent with ctrl alone; the record carries the logical modifiers, in which ctrl
    // and command are set together.
    EXPECT_TRUE(seen[0].modifiers.ctrl && seen[0].modifiers.command);
    EXPECT_TRUE(seen[1].pressed && seen[1].repeat);
    (void)pass({}, record);
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(seen[0].key, Key::A);
    EXPECT_FALSE(seen[0].pressed);
    // B was never pressed, yet its release is still listed: records follow the events, not changes
    // of the key state.
    EXPECT_EQ(seen[1].key, Key::B);
    EXPECT_FALSE(seen[1].pressed);
    (void)pass({}, record);
    EXPECT_TRUE(seen.empty());
}

TEST_F(ContextTest, TextFieldTypesPastesCopiesAndCuts) {
    // InputText edits this storage in place and may use all 64 bytes including the terminator. The
    // string's size therefore stays 64, and the text is read through c_str() up to the first NUL.
    std::string buffer(64, '\0');
    const Ui field = [&](Context& c) {
        // Focus is asked for in the very first pass only. It takes effect in a later pass, hence
        // the two passes without input before anything is typed.
        if (c.pass_count() == 0) ImGui::SetKeyboardFocusHere();
        ImGui::InputText("##field", buffer.data(), buffer.size());
    };
    const auto text = [&] { return std::string(buffer.c_str()); };
    (void)pass({}, field);
    (void)pass({}, field);
    (void)pass({typed(InputEvent::Type::Text, "ab")}, field);
    settle(field);
    EXPECT_EQ(text(), "ab");

    (void)pass({typed(InputEvent::Type::Paste, "xyz")}, field);
    settle(field);
    EXPECT_EQ(text(), "abxyz");

    // Copy acts on the selection, so Ctrl+A comes first and is settled before the Copy event is
    // sent.
    std::optional<std::string> copied;
    (void)pass({key(Key::A, true, CTRL), key(Key::A, false, CTRL)}, field);
    settle(field);
    FullOutput out = pass({typed(InputEvent::Type::Copy)}, field);
    // The copied text must be taken from the output of this very pass, since the settle() that
    // follows discards its outputs and a platform request lasts one pass.
    copied = out.platform.copied_text;
    settle(field);
    EXPECT_EQ(copied, std::optional<std::string>("abxyz"));
    EXPECT_EQ(text(), "abxyz");

    (void)pass({key(Key::A, true, CTRL), key(Key::A, false, CTRL)}, field);
    settle(field);
    out = pass({typed(InputEvent::Type::Cut)}, field);
    settle(field);
    // Cut puts the text on the clipboard in the pass that takes the event; the buffer is checked
    // only after settling, so the removal may come later.
    EXPECT_EQ(out.platform.copied_text, std::optional<std::string>("abxyz"));
    EXPECT_EQ(text(), "");
}

// A number typed straight after the click that opens a field's entry,
// however the events fall into passes: ImGui reads no text before the
// entry is active nor in the pass it becomes active, and each letter lost
// there changed the number (a person typing "69" got "9").
TEST_F(ContextTest, TypingRightAfterAClickReachesTheEntryItOpens) {
    const std::vector<InputEvent> typing{moved(30, 30),
                                         button(30, 30, true),
                                         button(30, 30, false),
                                         key(Key::Num6, true),
                                         typed(InputEvent::Type::Text, "6"),
                                         key(Key::Num6, false),
                                         key(Key::Num9, true),
                                         typed(InputEvent::Type::Text, "9"),
                                         key(Key::Num9, false),
                                         key(Key::Enter, true),
                                         key(Key::Enter, false)};
    struct Case {
        const char* name;
        // The sizes of each case add up to the 11 events above. In {2, 4, 5} the second batch is
        // the mouse release plus the press, text and release of 6, and the third is the 9 with
        // Enter.
        std::vector<std::size_t> batch_sizes;  // events per pass, in order; 0 is a pass without input
    };
    const Case cases[] = {
        {"all in one pass", {11}},
        {"the click, then the typing", {3, 8}},
        {"the click, an idle pass, then the typing", {3, 0, 8}},
        {"the press, the release with the first letter, the rest", {2, 4, 5}},
        {"one event per pass", {1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1}},
    };
    for (const Case& c : cases) {
        Context fresh;
        // The start value differs from both the full number and its single digits, so a click that
        // opened no entry and a lost digit give different failures.
        float value = 21.0f;
        const Ui ui = [&](Context& context) {
            ImGui::SetCursorScreenPos({20.0f, 20.0f});
            (void)gui::drag_field(context, "key", value,
                                  {.min = 0.0f, .max = 127.0f, .speed = 0.25f, .decimals = 0, .size = {34.0f, 14.0f},
                                   .integer = true});
        };
        feed_in_batches(fresh, typing, c.batch_sizes, ui, 12);
        // Exact comparison is sound because whole numbers this small are represented exactly in a
        // float.
        EXPECT_EQ(value, 69.0f) << c.name;
    }
}

// Two key fields side by side, each clicked and typed into in turn, the
// events falling into passes every way a loaded machine may batch them. A
// pass that took the move to the second field with its press counted the
// move as a drag, and the click opened no entry.
TEST_F(ContextTest, TwoFieldsTypedInTurnEachKeepTheirNumber) {
    const auto digit = [](char d, std::vector<InputEvent>& out) {
        // The arithmetic needs Num0 to Num9 to be consecutive in Key: '7' is Num0 + 7.
        const Key k = static_cast<Key>(static_cast<int>(Key::Num0) + (d - '0'));
        out.push_back(key(k, true));
        out.push_back(typed(InputEvent::Type::Text, std::string(1, d)));
        out.push_back(key(k, false));
    };
    std::vector<InputEvent> events;
    // The fields span x 20 to 54 and 80 to 114, so 30 and 90 fall inside one each. Every field
    // gets 3 pointer events, 3 for each of its two digits and 2 for Enter, 11 in all and 22
    // together.
    for (const auto& [x, digits] : {std::pair{30.0f, "69"}, std::pair{90.0f, "72"}}) {
        events.push_back(moved(x, 30));
        events.push_back(button(x, 30, true));
        events.push_back(button(x, 30, false));
        for (const char* d = digits; *d != '\0'; ++d) digit(*d, events);
        events.push_back(key(Key::Enter, true));
        events.push_back(key(Key::Enter, false));
    }
    // Every batch size from one event a pass up to all 22 at once is combined with 0, 1 or 2 idle
    // passes, 66 runs in total. A new rule for holding events back has to survive all of these
    // splits.
    for (std::size_t per_pass = 1; per_pass <= events.size(); ++per_pass) {
        for (int idle = 0; idle <= 2; ++idle) {
            Context fresh;
            float first = 0.0f;
            float last = 127.0f;
            const gui::DragFieldSettings settings{.min = 0.0f, .max = 127.0f, .speed = 0.25f, .decimals = 0,
                                                  .size = {34.0f, 14.0f}, .integer = true};
            const Ui ui = [&](Context& context) {
                ImGui::SetCursorScreenPos({20.0f, 20.0f});
                (void)gui::drag_field(context, "first", first, settings);
                ImGui::SetCursorScreenPos({80.0f, 20.0f});
                (void)gui::drag_field(context, "last", last, settings);
            };
            std::vector<std::size_t> batches;
            // One batch is added per started group, each followed by `idle` zeros. With 5 events a
            // pass, next runs over 0, 5, 10, 15 and 20: five batches, the last of which finds only
            // 2 events left and is cut short by feed_in_batches.
            for (std::size_t next = 0; next < events.size(); next += per_pass) {
                batches.push_back(per_pass);
                batches.insert(batches.end(), static_cast<std::size_t>(idle), 0);
            }
            feed_in_batches(fresh, events, batches, ui, 20);
            EXPECT_EQ(first, 69.0f) << per_pass << " events a pass, " << idle << " idle passes between";
            EXPECT_EQ(last, 72.0f) << per_pass << " events a pass, " << idle << " idle passes between";
        }
    }
}

// The key press, text and release of each character, as a host sends them.
std::vector<InputEvent> typed_keys(std::string_view text) {
    std::vector<InputEvent> out;
    for (const char ch : text) {
        const Key k = ch >= '0' && ch <= '9' ? static_cast<Key>(static_cast<int>(Key::Num0) + (ch - '0'))
                                             : static_cast<Key>(static_cast<int>(Key::A) + (ch - 'a'));
        out.push_back(key(k, true));
        out.push_back(typed(InputEvent::Type::Text, std::string(1, ch)));
        out.push_back(key(k, false));
    }
    return out;
}

// `count` passes 50 ms apart with `input` as it stands.
void run_passes(Context& context, gui::RawInput& input, const Ui& ui, int count) {
    for (int i = 0; i < count; ++i) {
        input.time_s += 0.05;
        (void)context.run(input, ui);
    }
}

// A field with the keyboard takes all the characters a slow pass holds,
// not one a pass; a key that edits, a click or a focus change keeps the
// order: what follows it waits for a later pass.
TEST_F(ContextTest, AFieldTakesEveryCharacterOfAPassInOrder) {
    const auto join = [](std::vector<std::vector<InputEvent>> parts) {
        std::vector<InputEvent> out;
        for (auto& part : parts) out.insert(out.end(), part.begin(), part.end());
        return out;
    };
    // For a Focus event, pressed tells whether the window has the keyboard; false means it was
    // lost.
    InputEvent focus_out;
    focus_out.type = InputEvent::Type::Focus;
    focus_out.pressed = false;
    struct Case {
        const char* name;
        std::vector<InputEvent> events;  // all in one pass
        const char* after_the_pass;
        const char* in_the_end;
    };
    // Each row is checked twice to show where the pass stops. With Backspace, "ab" and the
    // deletion fit into the one pass, leaving "a", and "c" follows later. After a click away the
    // field is no longer active, so "cd" reaches nothing; after the window's focus change the
    // field still takes "cd" later.
    const Case cases[] = {
        {"letters, one key twice", typed_keys("hello"), "hello", "hello"},
        {"Backspace between letters", join({typed_keys("ab"), {key(Key::Backspace, true), key(Key::Backspace, false)}, typed_keys("c")}),
         "a", "ac"},
        {"a click away between letters", join({typed_keys("ab"), {moved(300, 200), button(300, 200, true), button(300, 200, false)}, typed_keys("cd")}),
         "ab", "ab"},
        {"the window loses the keyboard between letters", join({typed_keys("ab"), {focus_out}, typed_keys("cd")}), "ab",
         "abcd"},
    };
    for (const Case& c : cases) {
        Context fresh;
        std::string buffer(64, '\0');
        const Ui field = [&](Context& context) {
            // The field begins at (20, 20) and is 120 wide, so the click at (300, 200) is sure to
            // miss it.
            ImGui::SetCursorScreenPos({20.0f, 20.0f});
            ImGui::SetNextItemWidth(120.0f);
            if (context.pass_count() == 0) ImGui::SetKeyboardFocusHere();
            ImGui::InputText("##field", buffer.data(), buffer.size());
        };
        gui::RawInput input;
        input.screen_size_points = {400.0f, 300.0f};
        // Passes without events come first so that the focus asked for in the first of them is in
        // force; otherwise the characters would arrive before the field could take any.
        run_passes(fresh, input, field, 3);
        input.time_s += 0.05;
        input.events = c.events;
        (void)fresh.run(input, field);
        EXPECT_EQ(std::string(buffer.c_str()), c.after_the_pass) << c.name;
        input.events.clear();
        // Only events held back by the context can still arrive here, since the input itself has
        // been emptied.
        run_passes(fresh, input, field, 30);
        EXPECT_EQ(std::string(buffer.c_str()), c.in_the_end) << c.name;
    }
}

// A window that saves on Return reads its field's text before the field takes
// the pass's characters: a quick "ab" and Return in one pass must not save
// what the field held before them.
TEST_F(ContextTest, AReturnAfterAPassOfCharactersFindsThemInTheField) {
    Context fresh;
    std::string buffer(64, '\0');
    std::optional<std::string> saved;
    const Ui window = [&](Context& context) {
        // Both reads stand ahead of InputText on purpose. If Return were let into the pass that
        // brings the characters, `before` would still be empty when the save happens; the context
        // has to hold Return back until a pass that starts with "ab" in the buffer.
        const std::string before(buffer.c_str());
        const bool is_return = context.key_pressed(Key::Enter);
        ImGui::SetCursorScreenPos({20.0f, 20.0f});
        ImGui::SetNextItemWidth(120.0f);
        if (context.pass_count() == 0) ImGui::SetKeyboardFocusHere();
        ImGui::InputText("##name", buffer.data(), buffer.size());
        // Only the first save counts, so a Return reported again later cannot replace a wrong
        // early result with a right one.
        if (is_return && !saved) saved = before;
    };
    gui::RawInput input;
    input.screen_size_points = {400.0f, 300.0f};
    run_passes(fresh, input, window, 3);
    input.time_s += 0.05;
    input.events = typed_keys("ab");
    input.events.push_back(key(Key::Enter, true));
    input.events.push_back(key(Key::Enter, false));
    (void)fresh.run(input, window);
    input.events.clear();
    run_passes(fresh, input, window, 10);
    // The fallback text keeps a Return that never arrived apart from one that saved an empty name.
    EXPECT_EQ(saved.value_or("(no Return)"), "ab");
}

TEST_F(ContextTest, CursorIsTheLastAskedForElseImGuisMapped) {
    struct Case {
        const char* name;
        Ui ui;
        CursorIcon expected;
    };
    // The inner lambda captures the cursor by value because it is stored in the table and outlives
    // the call that made it.
    const auto imgui_cursor = [](ImGuiMouseCursor c) { return [c](Context&) { ImGui::SetMouseCursor(c); }; };
    const Case cases[] = {
        {"nothing asked", [](Context&) {}, CursorIcon::Default},
        {"arrow", imgui_cursor(ImGuiMouseCursor_Arrow), CursorIcon::Default},
        {"text input", imgui_cursor(ImGuiMouseCursor_TextInput), CursorIcon::Text},
        {"hand", imgui_cursor(ImGuiMouseCursor_Hand), CursorIcon::PointingHand},
        {"resize all", imgui_cursor(ImGuiMouseCursor_ResizeAll), CursorIcon::Move},
        {"resize east-west", imgui_cursor(ImGuiMouseCursor_ResizeEW), CursorIcon::ResizeHorizontal},
        {"resize north-south", imgui_cursor(ImGuiMouseCursor_ResizeNS), CursorIcon::ResizeVertical},
        {"resize north-east", imgui_cursor(ImGuiMouseCursor_ResizeNESW), CursorIcon::ResizeNeSw},
        {"resize north-west", imgui_cursor(ImGuiMouseCursor_ResizeNWSE), CursorIcon::ResizeNwSe},
        {"not allowed", imgui_cursor(ImGuiMouseCursor_NotAllowed), CursorIcon::NotAllowed},
        {"ours wins over ImGui's",
         [](Context& c) {
             // Our request is made before ImGui's, so the row shows that ours wins by rank and not
             // by coming last.
             c.set_cursor(CursorIcon::Grab);
             ImGui::SetMouseCursor(ImGuiMouseCursor_Hand);
         },
         CursorIcon::Grab},
        {"the last request wins",
         [](Context& c) {
             c.set_cursor(CursorIcon::Help);
             c.set_cursor(CursorIcon::Crosshair);
         },
         CursorIcon::Crosshair},
    };
    // All rows share one context, which also shows that no request leaks into the next row.
    for (const Case& c : cases) EXPECT_EQ(pass({}, c.ui).platform.cursor, c.expected) << c.name;
    EXPECT_EQ(pass().platform.cursor, CursorIcon::Default) << "a request lasts one pass";
}

TEST_F(ContextTest, RepaintIsAskedForOnlyWhileSomethingIsDue) {
    // A new context may have passes of its own still due; they are run off first so that the idle
    // row really starts from rest.
    settle([](Context&) {});
    struct Step {
        const char* name;
        double time_s;
        std::vector<InputEvent> events;
        Ui ui;
        std::optional<double> expected;
    };
    const Ui idle = [](Context&) {};
    // Deadlines are absolute and carry over from row to row. The request at 21.0 is due at 21.5,
    // so 0.3 remains at 21.2. At 21.3 deadlines at 23.3 and 21.35 join it; by 21.4 the nearest has
    // passed and 21.5 is 0.1 away.
    const Step steps[] = {
        {"idle", 20.0, {}, idle, std::nullopt},
        {"request now", 20.1, {}, [](Context& c) { c.request_repaint(); }, 0.0},
        {"input", 20.2, {moved(5, 5)}, idle, 0.0},
        {"request later", 21.0, {}, [](Context& c) { c.request_repaint_after(0.5); }, 0.5},
        {"still ahead", 21.2, {}, idle, 0.3},
        {"earlier request wins", 21.3,
         {}, [](Context& c) {
             c.request_repaint_after(2.0);
             c.request_repaint_after(0.05);
         },
         0.05},
        {"served, the next one remains", 21.4, {}, idle, 0.1},
        {"everything served", 24.0, {}, idle, std::nullopt},
        {"zero delay is now", 24.1, {}, [](Context& c) { c.request_repaint_after(0.0); }, 0.0},
        {"a pace", 30.0, {}, [](Context& c) { c.request_repaint_after(0.3); }, 0.3},
        {"asked again sooner moves it", 30.1, {}, [](Context& c) { c.request_repaint_after(0.3); }, 0.3},
        {"another delay stands beside it", 30.2, {}, [](Context& c) { c.request_repaint_after(0.15); }, 0.15},
        {"the pace's one deadline", 30.36, {}, idle, 0.04},
    };
    for (const Step& s : steps) {
        time_s = s.time_s;
        const FullOutput out = pass(s.events, s.ui);
        // Presence is asserted first because dereferencing an empty optional below would be
        // undefined.
        ASSERT_EQ(out.repaint_after_s.has_value(), s.expected.has_value()) << s.name;
        if (s.expected) {
            EXPECT_NEAR(*out.repaint_after_s, *s.expected, 1e-9) << s.name;
        }
    }
}

TEST_F(ContextTest, FrameStepIsClampedAndGivenToImGui) {
    struct Step {
        const char* name;
        double gap_s;
        float expected_s;
    };
    // The step is held between 1/240 and 1/30 s, and the first pass, having no predecessor, gets
    // 1/60. A gap of 0.5 s is cut to 1/30, while 0.001 s and a negative gap are both raised to
    // 1/240.
    const Step steps[] = {
        {"first pass", 0.0, 1.0f / 60.0f},
        {"in range", 0.02, 0.02f},
        {"too short", 0.001, 1.0f / 240.0f},
        {"stalled", 0.5, 1.0f / 30.0f},
        {"clock went back", -1.0, 1.0f / 240.0f},
    };
    for (const Step& s : steps) {
        time_s += s.gap_s;
        // With no automatic advance, gap_s is the whole distance to the previous pass, and time_s
        // still names this pass when it is compared below.
        step_s = 0.0;
        float ours = 0.0f;
        float imgui = 0.0f;
        double clock = 0.0;
        (void)pass({}, [&](Context& c) {
            ours = c.frame_step();
            imgui = ImGui::GetIO().DeltaTime;
            clock = c.time();
        });
        EXPECT_FLOAT_EQ(ours, s.expected_s) << s.name;
        EXPECT_FLOAT_EQ(imgui, s.expected_s) << s.name;
        // Only the step is clamped; the clock passes through as given, even when it runs
        // backwards.
        EXPECT_DOUBLE_EQ(clock, time_s) << s.name;
    }
}

// Double-clicks are timed on when the presses happened: an idle editor runs
// no pass between two clicks a second apart, and a slow one takes a quick
// double-click's presses many passes apart. Without event times the pass
// clock stands for them.
TEST_F(ContextTest, ADoubleClickIsTimedOnWhenThePressesHappened) {
    struct Case {
        const char* name;
        double pass_gap_s;     // between the passes that take the two presses
        double event_gap_s;    // between the presses themselves; < 0: unknown
        float second_dx;       // how far the second press lands
        int count;             // what the second press counts
    };
    // With event times known, the pass gap has no say: presses 0.12 s apart make a double-click
    // although their passes are over 1.5 s apart, and presses 1 s apart do not although the passes
    // are close.
    const Case cases[] = {
        {"quick, no event times", 0.1, -1.0, 0.0f, 2},
        {"a second later after an idle pause", 1.0, -1.0, 0.0f, 1},
        {"a second later by the events", 0.05, 1.0, 0.0f, 1},
        {"quick presses taken by slow passes", 1.5, 0.12, 0.0f, 2},
        {"quick but too far apart", 0.1, 0.1, 20.0f, 1},
    };
    for (const Case& c : cases) {
        Context fresh;
        int count = 0;
        bool double_clicked = false;
        const Ui ui = [&](Context&) {
            ImGui::SetCursorScreenPos({20.0f, 20.0f});
            ImGui::InvisibleButton("target", {100.0f, 40.0f});
            // The values are recorded only in a pass with a click, so after the second press they
            // describe that press and stay put through its release.
            if (ImGui::IsMouseClicked(0)) {
                count = ImGui::GetMouseClickedCount(0);
                double_clicked = ImGui::IsItemHovered() && ImGui::IsMouseDoubleClicked(0);
            }
        };
        gui::RawInput input;
        input.screen_size_points = {400.0f, 300.0f};
        double t = 1.0;
        const auto run = [&](std::vector<InputEvent> events) {
            input.time_s = t;
            input.events = std::move(events);
            (void)fresh.run(input, ui);
        };
        const auto at = [](InputEvent e, double when_s) {
            e.time_s = when_s;
            return e;
        };
        // The events' clock starts at 50 while the passes start at 1, so only differences between
        // event times can matter. The unknown time of -1 stays negative even with the 0.03 added
        // for the release.
        const double first_s = c.event_gap_s < 0.0 ? -1.0 : 50.0;
        const double second_s = c.event_gap_s < 0.0 ? -1.0 : 50.0 + c.event_gap_s;
        run({moved(60, 40)});
        t += 0.02;
        run({at(button(60, 40, true), first_s)});
        t += 0.02;
        run({at(button(60, 40, false), first_s + 0.03)});
        t += c.pass_gap_s;
        // The shifted press at x = 80 is still on the button, which ends at 120, so it is the
        // distance between the presses that denies the double-click and not a missed target.
        run({moved(60 + c.second_dx, 40), at(button(60 + c.second_dx, 40, true), second_s)});
        t += 0.02;
        run({at(button(60 + c.second_dx, 40, false), second_s + 0.03)});
        EXPECT_EQ(count, c.count) << c.name;
        EXPECT_EQ(double_clicked, c.count == 2) << c.name;
    }
}

TEST_F(ContextTest, AnimationsMoveLinearlyOnTheClockAndStartAtTheirEnd) {
    // The same id serves both animations below, so the bool and the value must keep their states
    // apart.
    const ImGuiID id = gui::make_id("anim");
    struct Step {
        const char* name;
        double time_s;
        bool flag;
        float target;
        float expected_bool;
        float expected_value;
        bool moving;
    };
    // Bool: 0.5 s for the whole way. Value: 1 s from wherever it was when
    // the target changed.
    const Step steps[] = {
        {"first call jumps to the end", 0.0, true, 10.0f, 1.0f, 10.0f, false},
        {"targets change", 0.0, false, 0.0f, 1.0f, 10.0f, true},
        {"a fifth of the way", 0.1, false, 0.0f, 0.8f, 9.0f, true},
        {"half way", 0.25, false, 0.0f, 0.5f, 7.5f, true},
        {"bool arrives, value turns back at 5", 0.5, false, 10.0f, 0.0f, 5.0f, true},
        {"bool turns back", 0.75, true, 10.0f, 0.5f, 6.25f, true},
        {"bool is done", 1.0, true, 10.0f, 1.0f, 7.5f, true},
        {"value is done", 1.6, true, 10.0f, 1.0f, 10.0f, false},
    };
    settle([](Context&) {});
    const double t0 = 50.0;
    for (const Step& s : steps) {
        time_s = t0 + s.time_s;
        float b = -1.0f;
        float v = -1.0f;
        const FullOutput out = pass({}, [&](Context& c) {
            b = c.animate_bool(id, s.flag, 0.5f);
            v = c.animate_value(id, s.target, 1.0f);
        });
        EXPECT_NEAR(b, s.expected_bool, 1e-5) << s.name;
        EXPECT_NEAR(v, s.expected_value, 1e-4) << s.name;
        // A pass at once is asked for while either animation is under way, and the request ends in
        // the pass where both have arrived.
        EXPECT_EQ(out.repaint_after_s == std::optional<double>(0.0), s.moving) << s.name;
    }
}

TEST_F(ContextTest, PlatformRequestsLastOnePass) {
    const FullOutput out = pass({}, [](Context& c) {
        c.open_link("https://example.org/manual");
        c.open_folder("/tmp/takes");
        // ImGui's clipboard call and our copy_text end in the same output field, so widgets and
        // our own code need no separate handling by the host.
        ImGui::SetClipboardText("from imgui");
    });
    EXPECT_EQ(out.platform.copied_text, std::optional<std::string>("from imgui"));
    // The size is asserted before indexing; the requests keep the order in which they were made.
    ASSERT_EQ(out.platform.open.size(), 2u);
    EXPECT_EQ(out.platform.open[0].kind, gui::OpenRequest::Kind::Link);
    EXPECT_EQ(out.platform.open[0].target, "https://example.org/manual");
    EXPECT_EQ(out.platform.open[1].kind, gui::OpenRequest::Kind::Folder);
    EXPECT_EQ(out.platform.open[1].target, "/tmp/takes");

    const FullOutput ours = pass({}, [](Context& c) { c.copy_text("from us"); });
    EXPECT_EQ(ours.platform.copied_text, std::optional<std::string>("from us"));
    const FullOutput next = pass();
    EXPECT_FALSE(next.platform.copied_text.has_value());
    EXPECT_TRUE(next.platform.open.empty());
}

TEST_F(ContextTest, UiDrawsIntoAFullScreenWindowInPoints) {
    pixels_per_point = 2.0f;
    // Starting at -1 tells a real origin of (0, 0) from a cursor that was never read.
    ImVec2 cursor{-1.0f, -1.0f};
    ImVec2 avail{};
    const FullOutput out = pass({}, [&](Context&) {
        cursor = ImGui::GetCursorScreenPos();
        avail = ImGui::GetContentRegionAvail();
    });
    EXPECT_EQ(cursor.x, 0.0f);
    EXPECT_EQ(cursor.y, 0.0f);
    EXPECT_EQ(avail.x, 400.0f);
    EXPECT_EQ(avail.y, 300.0f);
    ASSERT_NE(out.draw_data, nullptr);
    // Doubling the pixel density must leave all layout sizes in points; the factor shows up only
    // as the framebuffer scale and in the output, for the renderer to apply.
    EXPECT_EQ(out.draw_data->DisplaySize.x, 400.0f);
    EXPECT_EQ(out.draw_data->DisplaySize.y, 300.0f);
    EXPECT_EQ(out.draw_data->FramebufferScale.x, 2.0f);
    EXPECT_EQ(out.pixels_per_point, 2.0f);
    EXPECT_EQ(out.draw_data->TotalVtxCount, 0) << "the root window paints no background";
}

TEST_F(ContextTest, TexturesMadeDuringAPassReachItsOutput) {
    const FullOutput first = pass({}, [](Context&) {});
    bool has_atlas = false;
    for (const auto& up : first.textures.set) has_atlas = has_atlas || up.id == gui::FONT_TEXTURE_ID;
    EXPECT_TRUE(has_atlas) << "the first pass uploads the font atlas";

    // The handle lives outside the UI function because it owns the texture: if it were dropped
    // inside the pass, the texture would be released along with it.
    gui::TextureHandle kept;
    const FullOutput out = pass({}, [&](Context& c) {
        kept = c.textures().alloc("swatch", {1, 1, {1, 2, 3, 255}}, {});
    });
    // Exactly one upload also shows that the font atlas is not sent again after the first pass.
    ASSERT_EQ(out.textures.set.size(), 1u);
    EXPECT_EQ(out.textures.set[0].id, kept.id());
    // Assigning an empty handle releases the texture, and the next output must list the id so that
    // the renderer can drop its copy.
    kept = {};
    EXPECT_EQ(pass().textures.free, std::vector<gui::TextureId>{out.textures.set[0].id});
}

TEST_F(ContextTest, FilesAndLogicalModifiersAreVisibleDuringThePass) {
    struct Case {
        const char* name;
        Modifiers given;
        Modifiers expected;
    };
    const Case cases[] = {
        {"ctrl is also command", CTRL, {.ctrl = true, .command = true}},
        {"command is also ctrl", COMMAND, {.ctrl = true, .command = true}},
        {"shift alone", SHIFT, SHIFT},
        {"none", {}, {}},
    };
    for (const Case& c : cases) {
        modifiers = c.given;
        Modifiers seen{};
        bool imgui_ctrl = false;
        (void)pass({}, [&](Context& cx) {
            seen = cx.modifiers();
            imgui_ctrl = ImGui::GetIO().KeyCtrl;
        });
        EXPECT_EQ(seen, c.expected) << c.name;
        EXPECT_EQ(imgui_ctrl, c.expected.ctrl) << c.name;
    }

    // The file lists are not covered by the fixture's pass(), so this input is built by hand. Its
    // time lies well past the fixture's clock, which keeps the context's time moving forward.
    gui::RawInput input;
    input.time_s = 99.0;
    input.screen_size_points = {400.0f, 300.0f};
    input.hovered_files = {"/tmp/a.wav"};
    input.dropped_files = {"/tmp/b.wav", "/tmp/c.wav"};
    std::vector<std::string> hovered;
    std::vector<std::string> dropped;
    (void)ctx.run(input, [&](Context& cx) {
        hovered = cx.hovered_files();
        dropped = cx.dropped_files();
    });
    EXPECT_EQ(hovered, input.hovered_files);
    EXPECT_EQ(dropped, input.dropped_files);
}

TEST_F(ContextTest, WheelDownScrollsContentUp) {
    float scroll_y = 0.0f;
    const Ui ui = [&](Context&) {
        ImGui::SetCursorScreenPos({0.0f, 0.0f});
        ImGui::BeginChild("list", {200.0f, 100.0f});
        // Content 1000 points high in a child of 100 gives the list something to scroll.
        // GetScrollY has to be called before EndChild, while the child is still the current
        // window.
        ImGui::Dummy({10.0f, 1000.0f});
        scroll_y = ImGui::GetScrollY();
        ImGui::EndChild();
    };
    (void)pass({moved(50, 50)}, ui);
    settle(ui);
    EXPECT_EQ(scroll_y, 0.0f);
    (void)pass({scroll(0.0f, -2.0f * gui::POINTS_PER_WHEEL_STEP)}, ui);
    settle(ui);
    EXPECT_GT(scroll_y, 0.0f);

    // A busy pass gets the pointer's arrival, the wheel and its leaving at
    // once: the wheel still scrolls where it was turned.
    (void)pass({moved(300, 250)}, ui);
    settle(ui);
    // The pointer now rests outside the list, so any further scrolling can come only from the
    // events of the next pass. Were the wheel applied at the batch's last position, (300, 250),
    // this value would not change.
    const float scrolled_once = scroll_y;
    (void)pass({moved(50, 50), scroll(0.0f, -2.0f * gui::POINTS_PER_WHEEL_STEP), moved(300, 250)}, ui);
    settle(ui);
    EXPECT_GT(scroll_y, scrolled_once);
}

TEST_F(ContextTest, AWheelTurnCountsWithTheModifiersItWasTurnedWith) {
    // Per pass: the wheel's travel, the modifiers seen with it, A pressed.
    struct Seen {
        float wheel = 0.0f;
        Modifiers modifiers;
        bool a = false;
    };
    std::vector<Seen> seen;
    // One entry is added per pass, so the index in `seen` is the pass in which a turn or key
    // arrived.
    const Ui ui = [&](Context& c) { seen.push_back({ImGui::GetIO().MouseWheel, c.modifiers(), imgui_key_pressed(Key::A)}); };
    InputEvent zoom = scroll(0.0f, 2.0f * gui::POINTS_PER_WHEEL_STEP);
    // The event carries the modifiers of the moment it was turned, which must win over those the
    // pass itself reports.
    zoom.modifiers = CTRL;
    const InputEvent orbit = scroll(0.0f, 1.0f * gui::POINTS_PER_WHEEL_STEP);
    // A busy pass: Ctrl was let go before the pass began, and after the
    // Ctrl turn came a plain one and a key.
    modifiers = {};
    (void)pass({moved(50, 50)}, ui);
    // Drops the entry of the pass that only brought the pointer in, so index 0 is the busy pass.
    seen.clear();
    (void)pass({zoom, orbit, key(Key::A, true)}, ui);
    (void)pass({}, ui);
    (void)pass({}, ui);
    ASSERT_EQ(seen.size(), 3u);
    // Two steps' worth of points become two ImGui wheel units; a 3 would mean that the plain turn
    // had been merged into the Ctrl one.
    EXPECT_EQ(seen[0].wheel, 2.0f);
    EXPECT_TRUE(seen[0].modifiers.ctrl) << "the Ctrl turn zooms";
    EXPECT_FALSE(seen[0].a) << "the key waits: it would change the turn's modifiers";
    EXPECT_EQ(seen[1].wheel, 1.0f);
    EXPECT_FALSE(seen[1].modifiers.ctrl) << "the plain turn in a pass of its own";
    EXPECT_FALSE(seen[1].a);
    EXPECT_TRUE(seen[2].a) << "the key once no turn is before it";
}

TEST(ContextPair, TwoContextsKeepTheirOwnInputMemoryAndCurrency) {
    Context a;
    // The raw pointer is kept only to compare identities at the end.
    ImGuiContext* a_imgui = a.imgui();
    {
        // The inner scope makes b go first, while a is still alive, which the check on the current
        // context depends on.
        Context b;
        gui::RawInput pressed;
        pressed.time_s = 1.0;
        pressed.screen_size_points = {100.0f, 100.0f};
        pressed.events = {button(10, 10, true)};
        (void)a.run(pressed, [](Context& c) { c.memory().insert_temp(gui::make_id("who"), std::string("a")); });

        gui::RawInput idle;
        idle.time_s = 1.0;
        idle.screen_size_points = {100.0f, 100.0f};
        // Starts at the wrong answer, so b's pass must really have run to clear it.
        bool b_sees_down = true;
        std::optional<std::string> b_memory;
        (void)b.run(idle, [&](Context& c) {
            b_sees_down = ImGui::IsMouseDown(ImGuiMouseButton_Left);
            b_memory = c.memory().get<std::string>(gui::make_id("who"));
        });
        EXPECT_FALSE(b_sees_down);
        EXPECT_FALSE(b_memory.has_value());

        idle.time_s = 1.1;
        // Running a after b shows that run() switches ImGui to its own context: no release was
        // sent, so the button pressed in a's first pass must still be down, untouched by b's pass
        // in between.
        bool a_sees_down = false;
        (void)a.run(idle, [&](Context&) { a_sees_down = ImGui::IsMouseDown(ImGuiMouseButton_Left); });
        EXPECT_TRUE(a_sees_down);
        // ImGui's current context is one global pointer. It is set to a before b is destroyed, so
        // b's teardown must restore or leave that pointer and not simply clear it.
        a.make_current();
    }
    EXPECT_EQ(ImGui::GetCurrentContext(), a_imgui) << "dropping another context keeps ours current";
}

}  // namespace

