// The X11 window host in process: an editor embedded in a parent window on a
// private Xvfb, opened and closed again and again, files dropped on it over
// XDND by a drag source of the test's own, its extra cursors, and the opener
// of links and folders.
#include <gtest/gtest.h>

#include "platform/pugl_host.h"

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "gui/context.h"
#include "gui/state/gui_state.h"
#include "lib/tesselune_editor.h"
#include "lib/tesselune_plugin.h"
#include "platform/gl_renderer.h"
#include "platform/open_external.h"
#include "platform/x11_drop.h"
#include "support/drag_source.h"
#include "support/env_guard.h"
#include "support/x11_capture.h"
#include "support/x11_fixture.h"
#include "support/scratch.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/keysym.h>

namespace {

// Waits, for half a minute at most, until the process runs `n` threads:
// threads that a GL driver ends on its own may take a moment.
void wait_thread_count(std::size_t n) {
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (test_support::thread_count() != n && std::chrono::steady_clock::now() < give_up) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}

using namespace std::chrono_literals;
using test_support::X_ERRORS;

// An editor that records what its passes saw and sets the cursor it is told.
class RecordingEditor final : public framework::Editor {
public:
    framework::WindowSize window_size() const override { return size; }
    void window_resized(framework::WindowSize s) override { size = s; }
    void window_opening() override {
        ++opening;
        // Told before the window's drawing context exists.
        context_at_opening = platform::GlRenderer::live_gl_objects() > 0;
    }
    void window_opened(gui::Context&) override { ++opened; }
    void update(gui::Context& context) override {
        ++passes;
        if (!context.hovered_files().empty()) hovered = context.hovered_files();
        for (const std::string& f : context.dropped_files()) dropped.push_back(f);
        context.set_cursor(cursor);
        shown_cursor = cursor;
        if (!copy.empty()) context.copy_text(std::exchange(copy, std::string()));
        if (!link.empty()) context.open_link(std::exchange(link, std::string()));
        if (context.key_pressed(gui::Key::V) && ImGui::GetClipboardText() != nullptr) pasted = ImGui::GetClipboardText();
        if (context.key_pressed(gui::Key::C)) ++copy_presses;
        for (const gui::KeyEventRecord& k : context.key_events()) keys.push_back(k);
    }
    // A cursor to set, or a text to copy, is news for the window.
    bool needs_pass() override { return cursor != shown_cursor || !copy.empty() || !link.empty(); }
    void window_closed() override { ++closed; }
    void open_failed(std::string why) override { open_failures.push_back(std::move(why)); }

    framework::WindowSize size{400, 300};
    gui::CursorIcon cursor = gui::CursorIcon::Default;
    gui::CursorIcon shown_cursor = gui::CursorIcon::Default;
    int opening = 0;
    bool context_at_opening = true;
    int opened = 0;
    int closed = 0;
    int passes = 0;
    std::vector<std::string> hovered;
    std::vector<std::string> dropped;
    std::string copy;  // copied on the next pass
    std::string link;  // opened on the next pass
    std::vector<std::string> open_failures;
    std::string pasted;
    int copy_presses = 0;
    std::vector<gui::KeyEventRecord> keys;
};

// Ticks as a host's timer would until `passes` passes were painted (the
// view is mapped a moment after it is shown), at most for half a minute.
void tick_until_painted(platform::PuglWindowHost& host, std::uint64_t passes) {
    const std::uint64_t target = host.painted_count() + passes;
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (host.painted_count() < target && std::chrono::steady_clock::now() < give_up) {
        host.tick();
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

// Ticks until the editor has run `passes` more passes (a pass that draws
// nothing new paints nothing), at most for half a minute.
void tick_until_passed(platform::PuglWindowHost& host, const RecordingEditor& editor, int passes) {
    const int target = editor.passes + passes;
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (editor.passes < target && std::chrono::steady_clock::now() < give_up) {
        host.tick();
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

class PuglHostTest : public test_support::X11Fixture {
protected:
    std::unique_ptr<platform::PuglWindowHost> open_in(framework::Editor& editor, Window parent) {
        platform::PuglHostOptions options;
        options.parent = parent;
        auto host = platform::PuglWindowHost::open(editor, options);
        EXPECT_TRUE(host.has_value()) << host.error();
        if (!host) return nullptr;
        return std::move(*host);
    }
};

TEST_F(PuglHostTest, EmbeddedEditorOpensAndClosesTwentyTimesWithoutLeaks) {
    lib::TesselunePlugin plugin(lib::Deliverable::Plugin, lib::make_tesselune_editor);
    std::unique_ptr<framework::Editor> editor = plugin.editor();
    ASSERT_NE(editor, nullptr);
    auto& state = static_cast<lib::TesseluneEditor&>(*editor).state();
    const Window parent = make_parent(0, 0, 1180, 760);
    const std::size_t gl_objects_at_start = platform::GlRenderer::live_gl_objects();
    // The start's package synchronisation has a thread of its own that ends
    // by itself: the count is taken once it has.
    if (state.packages_sync.joinable()) state.packages_sync.join();
    const std::size_t threads_at_start = test_support::thread_count();

    std::uint64_t passes_before = 0;
    // The view panel's live renderer and its driver's threads belong to the
    // instance: counted once the first windows have started them.
    std::size_t threads_with_live = 0;
    for (int round = 0; round < 20; ++round) {
        auto host = open_in(*editor, parent);
        ASSERT_NE(host, nullptr) << "round " << round;
        host->show();
        tick_until_painted(*host, 1);
        EXPECT_GE(host->painted_count(), 1u) << "round " << round;
        if (round == 0) {
            XSync(display_, False);
            auto shot = test_support::capture_window(display_, parent);
            ASSERT_TRUE(shot.has_value()) << shot.error();
            // The frame covers the parent, and it is more than one flat colour.
            EXPECT_GT(shot->count_other_than(PARENT_RGB), std::size_t{shot->width} * shot->height * 9 / 10);
            EXPECT_GT(shot->count_other_than(shot->pixel(0, 0)), 0u) << "the window is one flat colour";
        }
        host->hide();
        host->tick();
        host.reset();
        // The same editor state is drawn by every window of the instance.
        EXPECT_EQ(&static_cast<lib::TesseluneEditor&>(*editor).state(), &state);
        EXPECT_GT(state.passes_drawn, passes_before) << "round " << round;
        passes_before = state.passes_drawn;
        EXPECT_EQ(platform::GlRenderer::live_gl_objects(), gl_objects_at_start) << "round " << round;
        if (round == 2) {
            // By now the live renderer's GPU state is up; threads a GL
            // driver ends on its own may take a moment.
            std::this_thread::sleep_for(500ms);
            threads_with_live = test_support::thread_count();
        }
    }
    XSync(display_, False);
    EXPECT_EQ(X_ERRORS.load(), 0);
    wait_thread_count(threads_with_live);
    EXPECT_EQ(test_support::thread_count(), threads_with_live) << "windows leave no thread behind";
    // The instance's end takes the live renderer's thread and its driver's.
    editor.reset();
    wait_thread_count(threads_at_start);
    EXPECT_EQ(test_support::thread_count(), threads_at_start);
}

TEST_F(PuglHostTest, WindowOpensAtTheEditorSizeTimesTheScaleOverride) {
    struct Case {
        const char* name;
        std::optional<double> scale;
        std::uint32_t width_px;
        std::uint32_t height_px;
    };
    // Xvfb has no Xft.dpi, so the display's own scale is 1.
    const Case cases[] = {
        {"display scale", std::nullopt, 400, 300},
        {"scale 2", 2.0, 800, 600},
        {"scale 1.25", 1.25, 500, 375},
    };
    const Window parent = make_parent(0, 0, 1000, 800);
    for (const Case& c : cases) {
        RecordingEditor editor;
        platform::PuglHostOptions options;
        options.parent = parent;
        options.scale_override = c.scale;
        auto host = platform::PuglWindowHost::open(editor, options);
        ASSERT_TRUE(host.has_value()) << c.name << ": " << host.error();
        (*host)->show();
        tick_until_painted(**host, 1);
        Window root = 0;
        int x = 0;
        int y = 0;
        unsigned w = 0;
        unsigned h = 0;
        unsigned border = 0;
        unsigned depth = 0;
        XGetGeometry(display_, static_cast<Window>((*host)->native_window()), &root, &x, &y, &w, &h, &border, &depth);
        EXPECT_EQ(w, c.width_px) << c.name;
        EXPECT_EQ(h, c.height_px) << c.name;
        EXPECT_FLOAT_EQ((*host)->gui_window().pixels_per_point(), static_cast<float>(c.scale.value_or(1.0))) << c.name;
        EXPECT_EQ(editor.opening, 1) << c.name;
        EXPECT_FALSE(editor.context_at_opening) << c.name;
        EXPECT_EQ(editor.opened, 1) << c.name;
        host->reset();
        EXPECT_EQ(editor.closed, 1) << c.name;
    }
}

TEST_F(PuglHostTest, ExtraCursorsAreSetWithoutXErrors) {
    RecordingEditor editor;
    auto host = open_in(editor, make_parent(0, 0, 400, 300));
    ASSERT_NE(host, nullptr);
    host->show();
    // Each extra cursor, and back to pugl's own after it.
    for (const gui::CursorIcon icon :
         {gui::CursorIcon::Help, gui::CursorIcon::Text, gui::CursorIcon::Grab, gui::CursorIcon::Grabbing,
          gui::CursorIcon::ContextMenu, gui::CursorIcon::Move, gui::CursorIcon::Default}) {
        editor.cursor = icon;
        const int passes = editor.passes;
        tick_until_passed(*host, editor, 1);
        EXPECT_GT(editor.passes, passes) << "cursor " << static_cast<int>(icon);
    }
    XSync(display_, False);
    EXPECT_EQ(X_ERRORS.load(), 0);
}

// A key press as the X server delivers it to the view.
void send_key(Display* display, Window window, KeySym sym, unsigned state, bool pressed) {
    XEvent e{};
    e.xkey.type = pressed ? KeyPress : KeyRelease;
    e.xkey.display = display;
    e.xkey.window = window;
    e.xkey.root = XDefaultRootWindow(display);
    e.xkey.same_screen = True;
    e.xkey.state = state;
    e.xkey.keycode = XKeysymToKeycode(display, sym);
    XSendEvent(display, window, True, pressed ? KeyPressMask : KeyReleaseMask, &e);
    XFlush(display);
}

// Shown and drawn, a window nobody touches runs no pass and paints nothing
// on its ticks; a key pressed in it brings passes again.
TEST_F(PuglHostTest, IdleWindowNeitherPassesNorPaintsUntilInput) {
    RecordingEditor editor;
    auto host = open_in(editor, make_parent(0, 0, 400, 300));
    ASSERT_NE(host, nullptr);
    host->show();
    tick_until_painted(*host, 1);
    // The map's own exposes and the pass after the first are over by now.
    for (int i = 0; i < 10; ++i) host->tick();
    const int passes = editor.passes;
    const std::uint64_t painted = host->painted_count();
    for (int i = 0; i < 60; ++i) {
        host->tick();
        std::this_thread::sleep_for(2ms);
    }
    EXPECT_EQ(editor.passes, passes) << "60 idle ticks";
    EXPECT_EQ(host->painted_count(), painted) << "60 idle ticks";

    send_key(display_, static_cast<Window>(host->native_window()), XK_a, 0, true);
    tick_until_passed(*host, editor, 1);
    EXPECT_GT(editor.passes, passes) << "a key press";
    XSync(display_, False);
    EXPECT_EQ(X_ERRORS.load(), 0);
}

// X's evdev key codes name places: <AC01> (US A) is 38, <AB01> (US Z) 52,
// <ESC> 9, <AB08> (comma) 59, <AC10> (semicolon) 47, <AE01> (1) 10.
TEST(PhysicalKey, X11KeyCodesNameTheirPlaceOnAUsKeyboard) {
    constexpr gui::Key NO_KEY{};  // X.h takes the name None
    const std::pair<std::uint32_t, gui::Key> cases[] = {
        {38, gui::Key::A},     {52, gui::Key::Z},         {9, gui::Key::Escape}, {59, gui::Key::Comma},
        {47, gui::Key::Semicolon}, {10, gui::Key::Num1},  {19, gui::Key::Num0},  {36, gui::Key::Enter},
        {113, gui::Key::ArrowLeft}, {96, gui::Key::F12}, {5, NO_KEY},    {37, NO_KEY},
    };
    for (const auto& [code, key] : cases) EXPECT_EQ(platform::physical_key_of_x11(code), key) << code;
}

// A held key as an older X server repeats it: a release and a press with
// one timestamp per repeat. The window host drops those pairs, so the GUI
// sees one press and one release, and a held letter strikes its note once.
TEST_F(PuglHostTest, AutoRepeatOfAHeldKeyIsNoNewPress) {
    RecordingEditor editor;
    auto host = open_in(editor, make_parent(0, 0, 400, 300));
    ASSERT_TRUE(host);
    host->set_repeats_detectable(false);  // Xvfb sends repeats as presses alone
    host->show();
    tick_until_painted(*host, 1);
    const auto view = static_cast<Window>(host->native_window());
    const auto key_event = [&](bool pressed, Time time) {
        XEvent e{};
        e.xkey.type = pressed ? KeyPress : KeyRelease;
        e.xkey.display = display_;
        e.xkey.window = view;
        e.xkey.root = XDefaultRootWindow(display_);
        e.xkey.same_screen = True;
        e.xkey.time = time;
        e.xkey.keycode = XKeysymToKeycode(display_, XK_a);
        XSendEvent(display_, view, True, pressed ? KeyPressMask : KeyReleaseMask, &e);
    };
    key_event(true, 1000);
    for (Time t = 1500; t < 1700; t += 40) {
        key_event(false, t);
        key_event(true, t);
    }
    key_event(false, 2000);
    XFlush(display_);
    for (int i = 0; i < 40; ++i) {
        XSync(display_, False);
        host->tick();
        std::this_thread::sleep_for(5ms);
    }
    int presses = 0;
    int repeats = 0;
    int releases = 0;
    for (const gui::KeyEventRecord& k : editor.keys) {
        ASSERT_EQ(k.key, gui::Key::A);
        presses += k.pressed && !k.repeat ? 1 : 0;
        repeats += k.pressed && k.repeat ? 1 : 0;
        releases += k.pressed ? 0 : 1;
    }
    EXPECT_EQ(presses, 1);
    EXPECT_EQ(repeats, 0);
    EXPECT_EQ(releases, 1);
    EXPECT_EQ(editor.keys.front().physical, gui::Key::A) << "the key's place, from the server's key code";
    EXPECT_FALSE(editor.keys.empty() || editor.keys.back().pressed) << "the release comes last";
}

TEST_F(PuglHostTest, TextCopiedInOneWindowIsPastedIntoAnother) {
    RecordingEditor source;
    RecordingEditor target;
    auto from = open_in(source, make_parent(0, 0, 400, 300));
    auto to = open_in(target, make_parent(500, 0, 400, 300));
    ASSERT_TRUE(from && to);
    from->show();
    to->show();
    tick_until_painted(*from, 1);
    tick_until_painted(*to, 1);

    source.copy = "gr\xC3\xBC\xC3\x9F" "e 1";
    tick_until_passed(*from, source, 1);
    const auto view = static_cast<Window>(to->native_window());
    send_key(display_, view, XK_v, ControlMask, true);
    send_key(display_, view, XK_v, ControlMask, false);
    // Both windows tick: the owner answers the paster's requests.
    for (int i = 0; i < 300 && target.pasted.empty(); ++i) {
        from->tick();
        to->tick();
        std::this_thread::sleep_for(5ms);
    }
    EXPECT_EQ(target.pasted, "gr\xC3\xBC\xC3\x9F" "e 1");

    // Ctrl+C reaches the GUI as its copy shortcut.
    send_key(display_, view, XK_c, ControlMask, true);
    send_key(display_, view, XK_c, ControlMask, false);
    for (int i = 0; i < 300 && target.copy_presses == 0; ++i) {
        to->tick();
        std::this_thread::sleep_for(5ms);
    }
    EXPECT_EQ(target.copy_presses, 1);
    XSync(display_, False);
    EXPECT_EQ(X_ERRORS.load(), 0);
}

// --- XDND ---------------------------------------------------------------

using test_support::DragSource;

TEST_F(PuglHostTest, FilesDraggedOverTheWindowHoverAndThenDropIntoTheEditor) {
    RecordingEditor editor;
    auto host = open_in(editor, make_parent(0, 0, 400, 300));
    ASSERT_NE(host, nullptr);
    host->show();
    tick_until_painted(*host, 1);
    const auto target = static_cast<Window>(host->native_window());

    DragSource source(XDisplayString(display_),
                      "# from the file manager\r\nfile:///tmp/a%20b.wav\r\nfile://localhost/tmp/%C3%BCn.scl\r\n");
    const std::vector<std::string> expected{"/tmp/a b.wav", "/tmp/\xC3\xBCn.scl"};
    auto run_until = [&](auto done) {
        for (int i = 0; i < 200 && !done(); ++i) {
            host->tick();
            source.pump();
            std::this_thread::sleep_for(5ms);
        }
    };

    source.enter(target);
    source.position(target, 50, 60);
    run_until([&] { return source.statuses > 0 && !editor.hovered.empty(); });
    EXPECT_TRUE(source.accepted);
    EXPECT_EQ(editor.hovered, expected);
    EXPECT_TRUE(editor.dropped.empty());

    source.drop(target);
    run_until([&] { return source.finishes > 0 && !editor.dropped.empty(); });
    EXPECT_EQ(source.finishes, 1);
    EXPECT_TRUE(source.finished_accepted);
    EXPECT_EQ(editor.dropped, expected);
    XSync(display_, False);
    EXPECT_EQ(X_ERRORS.load(), 0);
}

TEST(UriList, OnlyLocalFileUrisBecomePaths) {
    struct Case {
        const char* name;
        std::string list;
        std::vector<std::string> paths;
    };
    const Case cases[] = {
        {"one path, no line end", "file:///home/u/x.wav", {"/home/u/x.wav"}},
        {"CRLF lines and a comment", "# c\r\nfile:///a\r\nfile:///b\r\n", {"/a", "/b"}},
        {"localhost is local", "file://localhost/srv/t.scl\n", {"/srv/t.scl"}},
        {"another host is not", "file://other/srv/t.scl\n", {}},
        {"other schemes are left out", "https://example.org/x\nsmb://h/s\n", {}},
        {"percent escapes decode to bytes", "file:///a%20b/%E2%9C%93%25", {"/a b/\xE2\x9C\x93%"}},
        {"a broken escape stays as it is", "file:///a%2/b%zz%", {"/a%2/b%zz%"}},
        {"empty lines are skipped", "\r\n\nfile:///c\n\n", {"/c"}},
    };
    for (const Case& c : cases) EXPECT_EQ(platform::paths_of_uri_list(c.list), c.paths) << c.name;
}

// --- Links and folders ---------------------------------------------------

TEST(ExternalOpener, TargetReachesTheProgramAsOneArgument) {
    const auto dir = test_support::scratch_path("tsl2_opener");
    std::filesystem::remove_all(dir);
    std::filesystem::create_directories(dir);
    // A shell would split this and run the second half.
    const std::string target = (dir / "a b; touch c").string();
    platform::ExternalOpener opener;
    ASSERT_TRUE(opener.open(target, "touch").has_value());
    for (int i = 0; i < 200 && opener.running_count() > 0; ++i) {
        std::this_thread::sleep_for(10ms);
        opener.reap();
    }
    EXPECT_EQ(opener.running_count(), 0u) << "the child was not reaped";
    EXPECT_TRUE(std::filesystem::exists(target));
    EXPECT_FALSE(std::filesystem::exists(dir / "c"));
    EXPECT_FALSE(std::filesystem::exists(dir / "a"));
    std::filesystem::remove_all(dir);
}

// A link the desktop cannot open (no opener on PATH): the window host tells
// the editor why, so that its window can say it.
TEST_F(PuglHostTest, ALinkThatCannotBeOpenedIsToldToTheEditor) {
    const std::filesystem::path empty = std::filesystem::temp_directory_path() / ("tsl2_no_opener_" + std::to_string(::getpid()));
    std::filesystem::create_directories(empty);
    test_support::EnvGuard env;
    env.set("PATH", empty.string());
    RecordingEditor editor;
    auto host = open_in(editor, make_parent(0, 0, 400, 300));
    ASSERT_NE(host, nullptr);
    host->show();
    tick_until_painted(*host, 1);
    editor.link = "https://example.org/";
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (editor.open_failures.empty() && std::chrono::steady_clock::now() < give_up) {
        host->tick();
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_EQ(editor.open_failures,
              std::vector<std::string>{"could not open https://example.org/: could not start xdg-open: No such file or directory"});
    std::filesystem::remove_all(empty);
}

TEST(ExternalOpener, MissingProgramOrEmptyTargetIsAnError) {
    platform::ExternalOpener opener;
    const auto missing = opener.open("https://example.org", "tsl2-no-such-opener");
    ASSERT_FALSE(missing.has_value());
    EXPECT_EQ(missing.error(), "could not start tsl2-no-such-opener: No such file or directory");
    const auto empty = opener.open("");
    ASSERT_FALSE(empty.has_value());
    EXPECT_EQ(empty.error(), "nothing to open");
    EXPECT_EQ(opener.running_count(), 0u);
}

}  // namespace
