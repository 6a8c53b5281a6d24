// The view panel of the built standalone program under real XTest input on
// a private Xvfb, a key of the computer keyboard held: a drag on the canvas
// turns the square plate (its golden dial turns), a drag from the exciter
// handle moves the handle and not the plate, COMPACT gives the panel the
// whole window and Escape brings the layout back; the lever shows the
// scope figure, the wheel turns it and Ctrl + wheel makes it larger.
// SNAPSHOT at a photo size of 1024 writes a full-size PNG of the picture
// shown, and two clicks in one second keep two files.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <png.h>

#include <fstream>

#include "gui/view/view_geometry.h"
#include "paths/paths.h"
#include "prefs/prefs.h"
#include "support/spawned_program.h"
#include "support/x11_capture.h"
#include "support/x11_fixture.h"

#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

namespace {

using namespace std::chrono_literals;
using support::SpawnedProgram;

constexpr auto STEP = 150ms;

struct Box {
    int x0 = 1 << 20, y0 = 1 << 20, x1 = -1, y1 = -1;
    int count = 0;
    int width() const { return x1 - x0; }
};

// The scope figure's cyan pixels inside a box, and their extent.
Box cyan_in(const test_support::Capture& c, int x0, int y0, int x1, int y1) {
    Box b;
    for (int y = y0; y < y1; ++y) {
        for (int x = x0; x < x1; ++x) {
            const std::uint32_t p = c.pixel(static_cast<std::uint32_t>(x), static_cast<std::uint32_t>(y));
            const int r = static_cast<int>(p >> 16) & 255;
            const int g = static_cast<int>(p >> 8) & 255;
            const int bl = static_cast<int>(p) & 255;
            if (bl > r + 60 && g > r + 30) {
                ++b.count;
                b.x0 = std::min(b.x0, x);
                b.x1 = std::max(b.x1, x);
                b.y0 = std::min(b.y0, y);
                b.y1 = std::max(b.y1, y);
            }
        }
    }
    return b;
}

// Gold of the dial in a box of the capture.
int gold_in(const test_support::Capture& c, int x0, int y0, int x1, int y1) {
    int n = 0;
    for (int y = y0; y < y1; ++y) {
        for (int x = x0; x < x1; ++x) {
            const std::uint32_t p = c.pixel(static_cast<std::uint32_t>(x), static_cast<std::uint32_t>(y));
            const int r = static_cast<int>(p >> 16) & 255;
            const int b = static_cast<int>(p) & 255;
            if (r > 110 && r > b + 50) ++n;
        }
    }
    return n;
}

class ViewStandaloneTest : public test_support::X11Fixture {
protected:
    void SetUp() override {
        X11Fixture::SetUp();
        if (HasFatalFailure()) return;
        home_ = std::filesystem::temp_directory_path() / ("tsl2_view_" + std::to_string(getpid()));
        std::filesystem::create_directories(home_);
        // No first-run tour or notice over the panel.
        const paths::ScopedTestRoots roots(paths::TestRoots{home_, home_ / "machine"});
        prefs::Prefs p;
        p.first_run_done = true;
        p.update_notice_shown = true;
        p.update_check = false;
        prefs::save(p);
    }
    void TearDown() override {
        X11Fixture::TearDown();
        if (!home_.empty()) std::filesystem::remove_all(home_);
    }

    std::vector<std::string> env() const {
        const char* asan = std::getenv("ASAN_OPTIONS");
        const std::string asan_options =
            (asan != nullptr && *asan != '\0' ? std::string(asan) + ":" : std::string()) + "detect_leaks=0";
        return {"XDG_DATA_HOME=" + home_.string(), "HOME=" + home_.string(),
                "JACK_DEFAULT_SERVER=tsl2-none-" + std::to_string(getpid()), "ASAN_OPTIONS=" + asan_options,
                "TSL2_SHAPE=square", "TSL2_QWERTY=1"};
    }

    std::optional<Window> find_window(std::chrono::milliseconds limit) const {
        const auto end = std::chrono::steady_clock::now() + limit;
        while (std::chrono::steady_clock::now() < end) {
            Window root = 0;
            Window parent = 0;
            Window* children = nullptr;
            unsigned count = 0;
            std::optional<Window> found;
            if (XQueryTree(display_, XDefaultRootWindow(display_), &root, &parent, &children, &count) != 0) {
                for (unsigned i = 0; i < count && !found; ++i) {
                    char* name = nullptr;
                    if (XFetchName(display_, children[i], &name) != 0 && name != nullptr) {
                        XWindowAttributes a{};
                        if (std::string(name) == "Tesselune V2" && XGetWindowAttributes(display_, children[i], &a) != 0 &&
                            a.map_state == IsViewable) {
                            found = children[i];
                        }
                        XFree(name);
                    }
                }
                if (children != nullptr) XFree(children);
            }
            if (found) return found;
            std::this_thread::sleep_for(50ms);
        }
        return std::nullopt;
    }

    // Each input gets a pass of its own, also on a loaded machine: the
    // toolkit reads buttons and modifiers once per pass.
    void move(int x, int y) {
        XTestFakeMotionEvent(display_, -1, x, y, CurrentTime);
        XSync(display_, False);
        std::this_thread::sleep_for(STEP);
    }
    void button(bool pressed) {
        XTestFakeButtonEvent(display_, 1, pressed ? True : False, CurrentTime);
        XSync(display_, False);
        std::this_thread::sleep_for(STEP);
    }
    void wheel_up(int steps) {
        for (int i = 0; i < steps; ++i) {
            XTestFakeButtonEvent(display_, 4, True, CurrentTime);
            XTestFakeButtonEvent(display_, 4, False, CurrentTime);
            XSync(display_, False);
            std::this_thread::sleep_for(STEP);
        }
    }
    void click(int x, int y) {
        move(x, y);
        button(true);
        button(false);
    }
    void key(KeySym k, bool pressed) {
        XTestFakeKeyEvent(display_, XKeysymToKeycode(display_, k), pressed ? True : False, CurrentTime);
        XSync(display_, False);
        std::this_thread::sleep_for(STEP);
    }
    test_support::Capture shot(Window w) {
        std::this_thread::sleep_for(300ms);
        auto c = test_support::capture_window(display_, w);
        EXPECT_TRUE(c.has_value());
        return c ? std::move(*c) : test_support::Capture{};
    }

    // The scope figure once it shows again (a slow build takes a while to
    // sound a key struck anew).
    Box figure_in(Window w, int cx, int cy) {
        Box b;
        for (int i = 0; i < 40; ++i) {
            b = cyan_in(shot(w), cx - 230, cy - 230, cx + 230, cy + 230);
            if (b.count > 40) break;
        }
        return b;
    }

    // Waits until the square plate's dial is drawn in its corner.
    bool wait_drawn(Window w, int cx, int cy) {
        for (int i = 0; i < 60; ++i) {
            if (gold_in(shot(w), cx - 200, cy - 200, cx - 170, cy - 170) > 20) return true;
        }
        return false;
    }

    std::filesystem::path home_;
};

struct Photo {
    std::uint32_t side = 0;
    std::vector<std::uint8_t> rgba;
};

Photo read_photo(const std::filesystem::path& path) {
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_file(&image, path.c_str()) || image.width != image.height) return {};
    image.format = PNG_FORMAT_RGBA;
    Photo out;
    out.rgba.resize(PNG_IMAGE_SIZE(image));
    if (!png_image_finish_read(&image, nullptr, out.rgba.data(), 0, nullptr)) return {};
    out.side = image.width;
    return out;
}

// The mean brightness (R + G + B) of the photo over the part of it that a
// screen rectangle of `size` points shows at (x, y) to (x + w, y + h).
double photo_mean(const Photo& p, double size, double x, double y, double w, double h) {
    const double k = p.side / size;
    const auto x0 = static_cast<std::uint32_t>(x * k), x1 = static_cast<std::uint32_t>((x + w) * k);
    const auto y0 = static_cast<std::uint32_t>(y * k), y1 = static_cast<std::uint32_t>((y + h) * k);
    double sum = 0.0;
    for (std::uint32_t v = y0; v < y1; ++v) {
        for (std::uint32_t u = x0; u < x1; ++u) {
            const std::uint8_t* q = &p.rgba[(std::size_t{v} * p.side + u) * 4];
            sum += q[0] + q[1] + q[2];
        }
    }
    return sum / (double(x1 - x0) * double(y1 - y0));
}

double screen_mean(const test_support::Capture& c, int x, int y, int w, int h) {
    double sum = 0.0;
    for (int v = y; v < y + h; ++v) {
        for (int u = x; u < x + w; ++u) {
            const std::uint32_t q = c.pixel(static_cast<std::uint32_t>(u), static_cast<std::uint32_t>(v));
            sum += ((q >> 16) & 255) + ((q >> 8) & 255) + (q & 255);
        }
    }
    return sum / (w * h);
}

std::vector<std::filesystem::path> photos_in(const std::filesystem::path& dir) {
    std::vector<std::filesystem::path> out;
    std::error_code ec;
    for (const auto& e : std::filesystem::directory_iterator(dir, ec)) {
        if (e.path().extension() == ".png") out.push_back(e.path());
    }
    std::sort(out.begin(), out.end());
    return out;
}

std::size_t lines_with(const std::filesystem::path& file, const std::string& text) {
    std::ifstream in(file);
    std::size_t n = 0;
    for (std::string line; std::getline(in, line);) n += line.starts_with(text) ? 1 : 0;
    return n;
}

TEST_F(ViewStandaloneTest, SnapshotAt1024WritesTheShownPictureAtFullSize) {
    {
        const paths::ScopedTestRoots roots(paths::TestRoots{home_, home_ / "machine"});
        prefs::Prefs p = prefs::load();
        p.photo_size = 1024;
        prefs::save(p);
    }
    const std::filesystem::path out = home_ / "stdout.txt";
    SpawnedProgram p(TSL2_STANDALONE_PROGRAM, {"--backend", "dummy"}, env(), out.string());
    ASSERT_TRUE(p.started());
    const std::optional<Window> window = find_window(20s);
    ASSERT_TRUE(window.has_value()) << p.err();
    std::this_thread::sleep_for(1500ms);
    int wx = 0;
    int wy = 0;
    Window child = 0;
    XTranslateCoordinates(display_, *window, XDefaultRootWindow(display_), 0, 0, &wx, &wy, &child);
    ASSERT_TRUE(wait_drawn(*window, 566, 406)) << "the square plate's dial";
    // A note draws a figure into the sand; after it the plate settles and
    // the picture stays still.
    move(wx + 1100, wy + 300);
    key(XK_a, true);
    std::this_thread::sleep_for(3s);
    key(XK_a, false);
    std::this_thread::sleep_for(5s);
    const test_support::Capture live = shot(*window);

    // SNAPSHOT, at the header's right edge.
    constexpr int SNAPSHOT_X = 845;
    constexpr int SNAPSHOT_Y = 97;
    click(wx + SNAPSHOT_X, wy + SNAPSHOT_Y);
    move(wx + 1100, wy + 300);
    const std::string saved = "Snapshot salvato: ";
    for (int i = 0; i < 600 && lines_with(out, saved) < 1; ++i) std::this_thread::sleep_for(100ms);
    const std::filesystem::path snapshots = home_ / "Orvenmark" / "Tesselune V2" / "Snapshots";
    std::vector<std::filesystem::path> photos = photos_in(snapshots);
    ASSERT_EQ(photos.size(), 1u) << p.err();
    const std::filesystem::path artefacts = TSL2_ARTEFACT_DIR;
    std::filesystem::create_directories(artefacts);
    std::filesystem::copy_file(photos[0], artefacts / "photo_1024.png",
                               std::filesystem::copy_options::overwrite_existing);
    (void)test_support::write_png(live, (artefacts / "photo_1024_live_window.png").string());

    const std::string check = "pngcheck -v '" + photos[0].string() + "' > '" + (home_ / "pngcheck.txt").string() + "' 2>&1";
    EXPECT_EQ(std::system(check.c_str()), 0) << "pngcheck passes the photo";
    std::ifstream report(home_ / "pngcheck.txt");
    const std::string text{std::istreambuf_iterator<char>(report), std::istreambuf_iterator<char>()};
    EXPECT_NE(text.find("1024 x 1024 image, 32-bit RGB+alpha, non-interlaced"), std::string::npos) << text;

    // Scaled to what the window shows, the photo is the live picture: the
    // mean of each 24-point block of the picture's middle agrees.
    const Photo photo = read_photo(photos[0]);
    ASSERT_EQ(photo.side, 1024u);
    const gui::Rect panel{{282.0f, 152.0f}, {858.0f, 664.0f}};
    const gui::Rect picture = gui::view_geometry(panel, true, false).picture;
    const double size = picture.width();
    int blocks = 0;
    double worst = 0.0;
    double spread = 0.0;
    double lowest = 1e9;
    double highest = -1e9;
    for (double by = 0.25 * size; by + 24.0 <= 0.75 * size; by += 24.0) {
        for (double bx = 0.25 * size; bx + 24.0 <= 0.75 * size; bx += 24.0) {
            const double a = photo_mean(photo, size, bx, by, 24.0, 24.0);
            const double b = screen_mean(live, static_cast<int>(std::lround(picture.min.x + bx)),
                                         static_cast<int>(std::lround(picture.min.y + by)), 24, 24);
            worst = std::max(worst, std::abs(a - b));
            lowest = std::min(lowest, b);
            highest = std::max(highest, b);
            ++blocks;
        }
    }
    spread = highest - lowest;
    EXPECT_GT(blocks, 20);
    EXPECT_GT(spread, 60.0) << "the figure gives the picture's blocks different brightness";
    EXPECT_LT(worst, 0.25 * spread) << "the photo's blocks agree with the live picture's";

    // Two more clicks within one second: two more photos, written one after
    // the other, neither replacing another.
    click(wx + SNAPSHOT_X, wy + SNAPSHOT_Y);
    std::this_thread::sleep_for(300ms);
    click(wx + SNAPSHOT_X, wy + SNAPSHOT_Y);
    move(wx + 1100, wy + 300);
    for (int i = 0; i < 900 && lines_with(out, saved) < 3; ++i) std::this_thread::sleep_for(100ms);
    photos = photos_in(snapshots);
    EXPECT_EQ(photos.size(), 3u) << p.err();
    EXPECT_EQ(lines_with(out, saved), 3u);
    for (const auto& photo_path : photos) EXPECT_EQ(read_photo(photo_path).side, 1024u) << photo_path;

    p.signal(SIGTERM);
    EXPECT_EQ(p.wait_exit(30s), 0) << p.err();
}

TEST_F(ViewStandaloneTest, CanvasDragTurnsThePlateAndCompactFillsTheWindow) {
    SpawnedProgram p(TSL2_STANDALONE_PROGRAM, {"--backend", "dummy"}, env());
    ASSERT_TRUE(p.started());
    const std::optional<Window> window = find_window(20s);
    ASSERT_TRUE(window.has_value()) << p.err();
    std::this_thread::sleep_for(1500ms);
    int wx = 0;
    int wy = 0;
    Window child = 0;
    XTranslateCoordinates(display_, *window, XDefaultRootWindow(display_), 0, 0, &wx, &wy, &child);
    move(wx + 1100, wy + 300);
    key(XK_a, true);  // a note sounds while the panel is driven

    // The picture square of the plate at this window size, and its corner.
    const int cx = 566;
    const int cy = 406;
    ASSERT_TRUE(wait_drawn(*window, cx, cy)) << "the square plate's dial";
    const test_support::Capture before = shot(*window);
    const int corner_before = gold_in(before, cx - 200, cy - 200, cx - 170, cy - 170);

    // A drag on the canvas around the centre by 45 degrees.
    move(wx + cx + 150, wy + cy);
    button(true);
    for (int i = 1; i <= 9; ++i) {
        const double a = i * 5.0 * 3.14159265 / 180.0;
        move(wx + cx + static_cast<int>(150.0 * std::cos(a)), wy + cy + static_cast<int>(150.0 * std::sin(a)));
    }
    button(false);
    move(wx + 1100, wy + 300);
    const test_support::Capture after = shot(*window);
    const int corner_after = gold_in(after, cx - 200, cy - 200, cx - 170, cy - 170);
    EXPECT_GT(corner_before, 20) << "the square dial's corner before the drag";
    EXPECT_LT(corner_after, corner_before / 3) << "the dial has turned away from the corner";

    // COMPACT: the top bar is gone; Escape brings it back.
    const std::uint32_t bar = after.pixel(700, 30);
    click(wx + 791, wy + 97);
    move(wx + 1100, wy + 300);
    const test_support::Capture compact = shot(*window);
    EXPECT_NE(compact.pixel(700, 30), bar) << "the panel fills the window";
    const std::filesystem::path artefacts = TSL2_ARTEFACT_DIR;
    std::filesystem::create_directories(artefacts);
    (void)test_support::write_png(compact, (artefacts / "view_standalone_compact.png").string());
    key(XK_Escape, true);
    key(XK_Escape, false);
    const test_support::Capture back = shot(*window);
    EXPECT_EQ(back.pixel(700, 30), bar) << "Escape returns to the layout";

    key(XK_a, false);
    p.signal(SIGTERM);
    EXPECT_EQ(p.wait_exit(20s), 0) << p.err();
}

TEST_F(ViewStandaloneTest, TheExciterHandleLeverAndWheel) {
    SpawnedProgram p(TSL2_STANDALONE_PROGRAM, {"--backend", "dummy"}, env());
    ASSERT_TRUE(p.started());
    const std::optional<Window> window = find_window(20s);
    ASSERT_TRUE(window.has_value()) << p.err();
    std::this_thread::sleep_for(1500ms);
    int wx = 0;
    int wy = 0;
    Window child = 0;
    XTranslateCoordinates(display_, *window, XDefaultRootWindow(display_), 0, 0, &wx, &wy, &child);
    ASSERT_TRUE(wait_drawn(*window, 566, 406)) << "the square plate's dial";
    key(XK_a, true);

    // The exciter's focus above 0 from its drawer row, then the drawer shut.
    click(wx + 430, wy + 125);
    move(wx + 420, wy + 289);
    button(true);
    move(wx + 421, wy + 289);
    button(false);
    click(wx + 430, wy + 125);
    move(wx + 1100, wy + 300);

    const int cx = 566;
    const int cy = 406;
    ASSERT_TRUE(wait_drawn(*window, cx, cy)) << "the square plate's dial";
    const test_support::Capture before = shot(*window);
    const int handle_before = gold_in(before, cx - 15, cy - 15, cx + 15, cy + 15);
    const int corner_before = gold_in(before, cx - 200, cy - 200, cx - 170, cy - 170);
    EXPECT_GT(handle_before, 10) << "the handle at the plate's centre";

    // A drag from the handle: the handle follows, the plate stays.
    move(wx + cx, wy + cy);
    button(true);
    for (int i = 1; i <= 6; ++i) move(wx + cx + 15 * i, wy + cy);
    button(false);
    move(wx + 1100, wy + 300);
    const test_support::Capture after = shot(*window);
    EXPECT_LT(gold_in(after, cx - 15, cy - 15, cx + 15, cy + 15), handle_before / 3) << "the handle left the centre";
    EXPECT_GT(gold_in(after, cx + 75, cy - 15, cx + 105, cy + 15), 10) << "the handle where the drag ended";
    EXPECT_NEAR(gold_in(after, cx - 200, cy - 200, cx - 170, cy - 170), corner_before, corner_before / 4 + 5)
        << "the plate did not turn";

    // The lever's right side: the scope figure.
    click(wx + 405, wy + 97);
    move(wx + 1100, wy + 300);
    const Box figure = figure_in(*window, cx, cy);
    EXPECT_GT(figure.count, 40) << "the Lissajous figure shows";

    // The plain wheel orbits: tilting the camera flattens the figure.
    const auto aspect = [](const Box& b) {
        return static_cast<double>(b.y1 - b.y0 + 1) / static_cast<double>(std::max(b.width() + 1, 1));
    };
    move(wx + cx + 120, wy + cy + 120);
    wheel_up(3);
    move(wx + 1100, wy + 300);
    std::this_thread::sleep_for(700ms);
    const Box tilted = figure_in(*window, cx, cy);
    ASSERT_GT(tilted.count, 40);
    EXPECT_LT(aspect(tilted), aspect(figure) * 0.85) << "the wheel turned the camera";

    // Ctrl + wheel up zooms in: the figure grows. Ctrl makes the letters
    // shortcuts, so the note is struck again afterwards.
    move(wx + cx + 120, wy + cy + 120);
    key(XK_a, false);
    key(XK_Control_L, true);
    std::this_thread::sleep_for(300ms);
    wheel_up(2);
    std::this_thread::sleep_for(300ms);
    key(XK_Control_L, false);
    key(XK_a, true);
    move(wx + 1100, wy + 300);
    // The note struck anew draws its figure over a few frames.
    (void)figure_in(*window, cx, cy);
    std::this_thread::sleep_for(1s);
    const Box zoomed = figure_in(*window, cx, cy);
    EXPECT_GT(zoomed.width(), tilted.width() * 3 / 2) << "Ctrl + wheel zooms in";

    key(XK_a, false);
    p.signal(SIGTERM);
    EXPECT_EQ(p.wait_exit(20s), 0) << p.err();
}

}  // namespace
