// The headless host's fixed clock and scripted input as the GUI pass sees
// them, and the pass's requests kept for the test to read.
#include "platform/headless_host.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "gui/context.h"

namespace {

// An editor that copies what it can read from ImGui and the context into one record per pass, and
// a test that compares those records with the events it scripted. The test queues events on the
// host, calls tick() to run a pass over them, and repeats this for three passes. Checks on the
// host's output come between ticks, while those on the records wait until the end. That works
// because each record is a copy which later passes do not touch.
struct PassSeen {
    double time_s = 0.0;
    ImVec2 pointer{};
    bool is_primary_down = false;
    bool is_a_pressed = false;
    gui::Modifiers modifiers{};
    std::u16string typed;
    float wheel = 0.0f;
    std::vector<std::string> hovered;
    std::vector<std::string> dropped;
};

struct RecordingEditor final : framework::Editor {
    framework::WindowSize window_size() const override { return {64, 32}; }
    void window_resized(framework::WindowSize) override {}
    void window_opened(gui::Context&) override {}
    void update(gui::Context& context) override {
        const ImGuiIO& io = ImGui::GetIO();
        PassSeen seen;
        seen.time_s = context.time();
        seen.pointer = io.MousePos;
        seen.is_primary_down = ImGui::IsMouseDown(ImGuiMouseButton_Left);
        seen.is_a_pressed = context.key_pressed(gui::Key::A);
        seen.modifiers = context.modifiers();
        // Narrows to one UTF-16 unit per character, enough for the U+00E9 typed here.
        for (const ImWchar c : io.InputQueueCharacters) seen.typed.push_back(static_cast<char16_t>(c));
        seen.wheel = io.MouseWheel;
        seen.hovered = context.hovered_files();
        seen.dropped = context.dropped_files();
        passes.push_back(seen);
        // The record is already pushed, so size 2 means this is the second pass. The test reads
        // these requests right after its second tick.
        if (passes.size() == 2) {
            context.copy_text("copied");
            context.set_cursor(gui::CursorIcon::Crosshair);
        }
    }
    void window_closed() override {}
    std::vector<PassSeen> passes;
};

TEST(HeadlessHostInput, ScriptedEventsReachTheNextPassAtTheFixedTime) {
    // Declared before the host, so it is destroyed after the host that was given it.
    RecordingEditor editor;
    auto created = platform::HeadlessHost::create(editor, {64, 32, 1});
    ASSERT_TRUE(created) << created.error();
    platform::HeadlessHost& host = **created;
    const std::vector<std::string> wav = {"/tmp/take.wav"};

    host.advance_clock(0.5);
    host.pointer_move(30.0f, 20.0f);
    host.key(gui::Key::A, true, {.ctrl = true, .command = true});
    // Two UTF-8 bytes that decode to one character: (0x03 << 6) | 0x29 = 0xE9.
    host.text("\xC3\xA9");  // é
    host.hover_files(wav);
    ASSERT_TRUE(host.tick());

    host.drop_files(wav);
    // The same point as the earlier move, so the pointer does not travel in this pass.
    host.pointer_button(30.0f, 20.0f, gui::PointerButton::Primary, true);
    // A turn after the pointer's arrival waits a pass (the control under
    // it claims the wheel then), so it comes with the pointer at rest.
    host.scroll(0.0f, 40.0f);
    ASSERT_TRUE(host.tick());
    // What the last pass asked of the host.
    EXPECT_EQ(host.platform_output().copied_text, std::optional<std::string>("copied"));
    EXPECT_EQ(host.platform_output().cursor, gui::CursorIcon::Crosshair);
    ASSERT_TRUE(host.tick());  // nothing new, clock not moved
    // One record per tick; stopping here on a mismatch keeps the indexing below in range.
    ASSERT_EQ(editor.passes.size(), 3u);

    const PassSeen& first = editor.passes[0];
    EXPECT_EQ(first.time_s, 0.5);
    EXPECT_EQ(first.pointer.x, 30.0f);
    EXPECT_EQ(first.pointer.y, 20.0f);
    EXPECT_TRUE(first.is_a_pressed);
    EXPECT_TRUE(first.modifiers.ctrl);
    EXPECT_FALSE(first.modifiers.shift);
    EXPECT_EQ(first.typed, u"\u00E9");
    EXPECT_EQ(first.hovered, wav);
    EXPECT_TRUE(first.dropped.empty());

    const PassSeen& second = editor.passes[1];
    EXPECT_TRUE(second.is_primary_down);
    // Checks only the direction, not how much wheel the 40 units become.
    EXPECT_GT(second.wheel, 0.0f);
    EXPECT_FALSE(second.is_a_pressed) << "a press belongs to one pass";
    EXPECT_TRUE(second.hovered.empty()) << "the drop ends the drag";
    EXPECT_EQ(second.dropped, wav);

    const PassSeen& third = editor.passes[2];
    // The clock moved once, by 0.5, so two further ticks leave the time unchanged.
    EXPECT_EQ(third.time_s, 0.5);
    EXPECT_TRUE(third.dropped.empty()) << "a drop is delivered once";
    EXPECT_TRUE(third.typed.empty());
    EXPECT_EQ(third.wheel, 0.0f);
}

}  // namespace
