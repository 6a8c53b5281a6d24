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
#include "support/standalone_rig.h"


namespace {

using namespace std::chrono_literals;
using test_support::Capture;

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
    return test_support::pixels_where(c, x0, y0, x1, y1, [](int r, int, int b) { return r > 110 && r > b + 50; });
}

class ViewStandaloneTest : public test_support::StandaloneRig {
protected:
    // The picture square of the plate at this window size: its centre.
    static constexpr int CX = 566, CY = 406;

    void SetUp() override {
        StandaloneRig::SetUp();
        if (HasFatalFailure()) return;
        // No first-run tour or notice over the panel.
        ASSERT_NO_FATAL_FAILURE(write_prefs());
    }
    // The square plate, the computer keyboard playing; its dial drawn.
    std::unique_ptr<support::SpawnedProgram> start_view(const std::string& stdout_path = "/dev/null") {
        auto p = start({"TSL2_SHAPE=square", "TSL2_QWERTY=1"}, stdout_path);
        if (p) {
            EXPECT_GT(corner_gold(shot_until([](const Capture& c) { return corner_gold(c) > 20; })), 20)
                << "the square plate's dial";
        }
        return p;
    }
    // Gold of the square dial's corner.
    static int corner_gold(const Capture& c) { return gold_in(c, CX - 200, CY - 200, CX - 170, CY - 170); }
    // The scope figure once it shows (a slow build takes a while to sound
    // a key struck anew) and `holds` is true of it.
    template <class Holds>
    Box figure_when(Holds&& holds) const {
        const auto figure = [](const Capture& c) { return cyan_in(c, CX - 230, CY - 230, CX + 230, CY + 230); };
        return figure(shot_until([&](const Capture& c) {
            const Box b = figure(c);
            return b.count > 40 && holds(b);
        }));
    }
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

// The mean brightness of each 24-point block of a box, row by row.
std::vector<double> block_means(const Capture& c, int x0, int y0, int x1, int y1) {
    std::vector<double> out;
    for (int y = y0; y + 24 <= y1; y += 24) {
        for (int x = x0; x + 24 <= x1; x += 24) out.push_back(screen_mean(c, x, y, 24, 24));
    }
    return out;
}

TEST_F(ViewStandaloneTest, SnapshotAt1024WritesTheShownPictureAtFullSize) {
    {
        const paths::ScopedTestRoots scoped(roots());
        prefs::Prefs p = prefs::load();
        p.photo_size = 1024;
        prefs::save(p);
    }
    const std::filesystem::path out = home_ / "stdout.txt";
    const auto p = start_view(out.string());
    ASSERT_TRUE(p);
    const gui::Rect panel{{282.0f, 152.0f}, {858.0f, 664.0f}};
    const gui::Rect picture = gui::view_geometry(panel, true, false).picture;
    const double size = picture.width();
    // The brightest and the darkest 24-point block of the picture's middle,
    // as the window shows it.
    const auto block_spread = [&](const Capture& shown) {
        double lowest = 1e9;
        double highest = -1e9;
        for (double by = 0.25 * size; by + 24.0 <= 0.75 * size; by += 24.0) {
            for (double bx = 0.25 * size; bx + 24.0 <= 0.75 * size; bx += 24.0) {
                const double b = screen_mean(shown, static_cast<int>(std::lround(picture.min.x + bx)),
                                             static_cast<int>(std::lround(picture.min.y + by)), 24, 24);
                lowest = std::min(lowest, b);
                highest = std::max(highest, b);
            }
        }
        return highest - lowest;
    };
    // A held note draws a figure into the sand, as fast as the machine runs
    // the plate: the note is held until the figure shows. After it the plate
    // settles and the picture stays still: no block of it changes over a
    // second.
    move(1100, 300);
    key(XK_a, true);
    const bool figure = eventually([&] { return block_spread(shot()) > 80.0; }, 60s);
    key(XK_a, false);
    ASSERT_TRUE(figure) << "the held note draws a figure";
    Capture live = shot();
    EXPECT_TRUE(eventually([&] {
        std::this_thread::sleep_for(1s);
        Capture next = shot();
        const std::vector<double> a = block_means(live, CX - 200, CY - 200, CX + 200, CY + 200);
        const std::vector<double> b = block_means(next, CX - 200, CY - 200, CX + 200, CY + 200);
        live = std::move(next);
        for (std::size_t i = 0; i < a.size(); ++i) {
            if (std::abs(a[i] - b[i]) > 2.0) return false;
        }
        return true;
    })) << "the picture comes to rest";

    // SNAPSHOT, at the header's right edge.
    constexpr int SNAPSHOT_X = 845;
    constexpr int SNAPSHOT_Y = 97;
    click(SNAPSHOT_X, SNAPSHOT_Y);
    move(1100, 300);
    const std::string saved = "Snapshot salvato: ";
    EXPECT_TRUE(eventually([&] { return lines_with(out, saved) >= 1; }, 60s)) << p->err();
    const std::filesystem::path snapshots = home_ / "Orvenmark" / "Tesselune V2" / "Snapshots";
    std::vector<std::filesystem::path> photos = photos_in(snapshots);
    ASSERT_EQ(photos.size(), 1u) << p->err();
    const std::filesystem::path artefacts = TSL2_ARTEFACT_DIR;
    std::filesystem::create_directories(artefacts);
    std::filesystem::copy_file(photos[0], artefacts / "photo_1024.png",
                               std::filesystem::copy_options::overwrite_existing);
    keep(live, "photo_1024_live_window.png");

    const std::string check = "pngcheck -v '" + photos[0].string() + "' > '" + (home_ / "pngcheck.txt").string() + "' 2>&1";
    EXPECT_EQ(std::system(check.c_str()), 0) << "pngcheck passes the photo";
    std::ifstream report(home_ / "pngcheck.txt");
    const std::string text{std::istreambuf_iterator<char>(report), std::istreambuf_iterator<char>()};
    EXPECT_NE(text.find("1024 x 1024 image, 32-bit RGB+alpha, non-interlaced"), std::string::npos) << text;

    // Scaled to what the window shows, the photo is the live picture: the
    // mean of each 24-point block of the picture's middle agrees.
    const Photo photo = read_photo(photos[0]);
    ASSERT_EQ(photo.side, 1024u);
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
    click(SNAPSHOT_X, SNAPSHOT_Y);
    std::this_thread::sleep_for(300ms);  // a person's second click
    click(SNAPSHOT_X, SNAPSHOT_Y);
    move(1100, 300);
    EXPECT_TRUE(eventually([&] { return lines_with(out, saved) >= 3; }, 90s)) << p->err();
    photos = photos_in(snapshots);
    EXPECT_EQ(photos.size(), 3u) << p->err();
    EXPECT_EQ(lines_with(out, saved), 3u);
    for (const auto& photo_path : photos) EXPECT_EQ(read_photo(photo_path).side, 1024u) << photo_path;

    stop(*p);
}

TEST_F(ViewStandaloneTest, CanvasDragTurnsThePlateAndCompactFillsTheWindow) {
    const auto p = start_view();
    ASSERT_TRUE(p);
    move(1100, 300);
    key(XK_a, true);  // a note sounds while the panel is driven
    const int corner_before = corner_gold(shot());
    EXPECT_GT(corner_before, 20) << "the square dial's corner before the drag";

    // A drag on the canvas around the centre by 45 degrees.
    move(CX + 150, CY);
    std::this_thread::sleep_for(DRAG_REST);
    button(true);
    for (int i = 1; i <= 9; ++i) {
        const double a = i * 5.0 * 3.14159265 / 180.0;
        move(CX + static_cast<int>(150.0 * std::cos(a)), CY + static_cast<int>(150.0 * std::sin(a)));
        std::this_thread::sleep_for(DRAG_STEP - HOLD);
    }
    std::this_thread::sleep_for(DRAG_REST);
    button(false);
    move(1100, 300);
    const Capture after = shot_until([&](const Capture& c) { return corner_gold(c) < corner_before / 3; });
    EXPECT_LT(corner_gold(after), corner_before / 3) << "the dial has turned away from the corner";

    // COMPACT: the top bar is gone; Escape brings it back.
    const std::uint32_t bar = after.pixel(700, 30);
    click(791, 97);
    move(1100, 300);
    const Capture compact = shot_until([&](const Capture& c) { return c.pixel(700, 30) != bar; });
    EXPECT_NE(compact.pixel(700, 30), bar) << "the panel fills the window";
    keep(compact, "view_standalone_compact.png");
    tap(XK_Escape);
    EXPECT_EQ(shot_until([&](const Capture& c) { return c.pixel(700, 30) == bar; }).pixel(700, 30), bar)
        << "Escape returns to the layout";

    key(XK_a, false);
    stop(*p);
}

TEST_F(ViewStandaloneTest, TheExciterHandleLeverAndWheel) {
    const auto p = start_view();
    ASSERT_TRUE(p);
    key(XK_a, true);

    // The exciter's focus above 0 from its drawer row, then the drawer shut.
    // The open drawer pushes the plate down: its frame's left edge tells
    // the two layouts apart, and the dial is measured only once the plate
    // is back where the drawer found it (the open layout puts a slider's
    // gold track in the corner's box and the frame in the handle's).
    const auto drawer_open = [](const Capture& c) { return gold_in(c, 398, 500, 448, 520) > 100; };
    const auto drawer_shut = [](const Capture& c) { return gold_in(c, 336, 396, 376, 416) > 100; };
    click(430, 125);
    move(1100, 300);
    const Capture opened = shot_until(drawer_open);
    if (!drawer_open(opened)) keep(opened, "view_standalone_drawer_not_open.png");
    ASSERT_TRUE(drawer_open(opened)) << "MATERIA opens";
    move(420, 289);
    button(true);
    move(421, 289);
    button(false);
    click(430, 125);
    move(1100, 300);

    const auto handle = [](const Capture& c) { return gold_in(c, CX - 15, CY - 15, CX + 15, CY + 15); };
    const Capture before =
        shot_until([&](const Capture& c) { return drawer_shut(c) && handle(c) > 10 && corner_gold(c) > 20; });
    if (!drawer_shut(before)) keep(before, "view_standalone_drawer_not_shut.png");
    ASSERT_TRUE(drawer_shut(before)) << "MATERIA shuts";
    const int handle_before = handle(before);
    const int corner_before = corner_gold(before);
    EXPECT_GT(handle_before, 10) << "the handle at the plate's centre";

    // A drag from the handle: the handle follows, the plate stays.
    drag(CX, CY, CX + 90, CY, 6);
    move(1100, 300);
    const auto moved_handle = [](const Capture& c) { return gold_in(c, CX + 75, CY - 15, CX + 105, CY + 15); };
    const auto plate_kept = [&](const Capture& c) { return std::abs(corner_gold(c) - corner_before) <= corner_before / 4 + 5; };
    const Capture after = shot_until(
        [&](const Capture& c) { return handle(c) < handle_before / 3 && moved_handle(c) > 10 && plate_kept(c); });
    EXPECT_LT(handle(after), handle_before / 3) << "the handle left the centre";
    EXPECT_GT(moved_handle(after), 10) << "the handle where the drag ended";
    EXPECT_NEAR(corner_gold(after), corner_before, corner_before / 4 + 5) << "the plate did not turn";
    if (!plate_kept(after)) {
        keep(before, "view_standalone_handle_before.png");
        keep(after, "view_standalone_handle_after.png");
    }

    // The lever's right side: the scope figure.
    click(405, 97);
    move(1100, 300);
    const Box figure = figure_when([](const Box&) { return true; });
    EXPECT_GT(figure.count, 40) << "the Lissajous figure shows";

    // The plain wheel orbits: tilting the camera flattens the figure.
    const auto aspect = [](const Box& b) {
        return static_cast<double>(b.y1 - b.y0 + 1) / static_cast<double>(std::max(b.width() + 1, 1));
    };
    move(CX + 120, CY + 120);
    wheel(3);
    move(1100, 300);
    const Box tilted = figure_when([&](const Box& b) { return aspect(b) < aspect(figure) * 0.85; });
    ASSERT_GT(tilted.count, 40);
    EXPECT_LT(aspect(tilted), aspect(figure) * 0.85) << "the wheel turned the camera";

    // Ctrl + wheel up zooms in: the figure grows. Ctrl makes the letters
    // shortcuts, so the note is struck again afterwards. Ctrl is held a
    // moment before and after the wheel, as a hand does.
    move(CX + 120, CY + 120);
    key(XK_a, false);
    key(XK_Control_L, true);
    std::this_thread::sleep_for(300ms);
    wheel(2);
    std::this_thread::sleep_for(300ms);
    key(XK_Control_L, false);
    key(XK_a, true);
    move(1100, 300);
    const Box zoomed = figure_when([&](const Box& b) { return b.width() > tilted.width() * 3 / 2; });
    EXPECT_GT(zoomed.width(), tilted.width() * 3 / 2) << "Ctrl + wheel zooms in";

    key(XK_a, false);
    stop(*p);
}

}  // namespace
