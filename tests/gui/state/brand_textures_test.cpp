// Loading the brand images into the editor state: the table's sizes, the
// GUI-memory entries, loading once, reloading after a reset, damaged images
// that are retried without piling up textures, and the embedded images
// decoded once per process for every window.
#include "gui/state/brand_textures.h"

#include <algorithm>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "gui/context.h"
#include "gui/memory.h"
#include "assets/assets.h"
#include "gui/png_encode.h"
#include "gui/state/gui_state.h"
#include "paths/paths.h"

namespace {

using gui::GuiState;
using gui::StripLayout;
using gui::TextureHandle;
using gui::TextureId;
using Bytes = std::vector<std::uint8_t>;

// The pointer to member lets one loop visit handles that are separate fields of GuiState. The name
// is both the key the image is looked up by and the name its texture must carry.
struct Field {
    const char* name;
    TextureHandle GuiState::*member;
    std::uint32_t width, height;  // texture size of the table
};

// The screws are missing here because they live in a vector, not in fields of their own; tests
// that cover every image handle them in a second loop.
const std::vector<Field> FIELDS = {
    {"knob_strip", &GuiState::tex_knob_strip, 100, 8000},
    {"knob_strip_mb", &GuiState::tex_knob_strip_mb, 100, 8000},
    {"brushed_metal", &GuiState::tex_brushed_metal, 512, 512},
    {"bordo_sfondo", &GuiState::tex_border, 1483, 1425},
    {"bordo_lissajous", &GuiState::tex_border_lissajous, 1440, 1435},
    {"brand_orvenmark_symbol", &GuiState::tex_brand_symbol, 96, 96},
    {"brand_orvenmark_wordmark", &GuiState::tex_brand_wordmark, 560, 193},
};
constexpr std::size_t IMAGE_COUNT = 11;  // the seven above and four screws

class BrandTextures : public ::testing::Test {
protected:
    // A new context may already hold textures and pending uploads of its own. The pending ones are
    // taken away and the live ones counted, so the tests see only what the brand loader adds.
    void SetUp() override {
        (void)context.textures().take_delta();
        live_before = context.textures().live_count();
    }
    std::size_t live() { return context.textures().live_count() - live_before; }
    template <class T>
    std::optional<T> remembered(ImGuiID key) {
        // Entries are found by type and key together, so an id and a layout are asked for
        // separately. The result is empty when there is no such entry.
        return context.memory().get<T>(key);
    }

    // No home folder: the editor state starts from default preferences, not
    // from whatever the machine's user saved.
    paths::ScopedTestRoots roots{paths::TestRoots{std::nullopt, "/nonexistent-machine"}};
    gui::Context context;
    // Members are built in declaration order and destroyed in reverse, so the test roots above are
    // in force before the state is made and until it is gone. Moving this above them would let the
    // state see the real home folder.
    GuiState state;
    std::size_t live_before = 0;
};

TEST_F(BrandTextures, FirstCallLoadsEveryImageAtTheTableSize) {
    // Without a lookup argument the images come from those embedded in the program.
    gui::ensure_brand_textures(context, state);

    for (const Field& f : FIELDS) {
        const TextureHandle& h = state.*f.member;
        ASSERT_TRUE(h) << f.name;
        EXPECT_EQ(h.name(), f.name) << f.name;
        EXPECT_EQ(h.width(), f.width) << f.name;
        EXPECT_EQ(h.height(), f.height) << f.name;
    }
    ASSERT_EQ(state.tex_screws.size(), 4u);
    // The screw number ties three things together: the position in the vector, the suffix of the
    // name and the number mixed into the memory key.
    for (std::size_t n = 0; n < 4; ++n) {
        const std::string name = "screw_" + std::to_string(n);
        EXPECT_EQ(state.tex_screws[n].name(), name);
        EXPECT_EQ(state.tex_screws[n].width(), 96u) << name;
        EXPECT_EQ(state.tex_screws[n].height(), 96u) << name;
        EXPECT_EQ(remembered<TextureId>(gui::make_id("screw_tex", n)), state.tex_screws[n].id()) << name;
    }
    EXPECT_EQ(live(), IMAGE_COUNT);

    EXPECT_EQ(remembered<TextureId>(gui::make_id("knob_strip_tex")), state.tex_knob_strip.id());
    // 80 is the number of pictures stacked in the strip: 8000 / 100 = 80 squares of 100 x 100. The
    // extra parentheses are needed because the preprocessor would otherwise split the braces at
    // the comma into two macro arguments.
    EXPECT_EQ(remembered<StripLayout>(gui::make_id("knob_strip_layout")), (StripLayout{80, false}));
    EXPECT_EQ(remembered<TextureId>(gui::make_id("knob_strip_tex_mb")), state.tex_knob_strip_mb.id());
    EXPECT_EQ(remembered<StripLayout>(gui::make_id("knob_strip_layout_mb")), (StripLayout{80, false}));
    EXPECT_EQ(remembered<TextureId>(gui::brushed_metal_key()), state.tex_brushed_metal.id());

    // Linear everywhere; only the brushed metal repeats.
    const gui::TexturesDelta delta = context.textures().take_delta();
    // Gathers the seven fields and the four screws so that one loop checks all eleven. The
    // pointers stay valid because the state is not changed while they are in use.
    std::vector<const TextureHandle*> handles;
    for (const Field& f : FIELDS) handles.push_back(&(state.*f.member));
    for (const TextureHandle& h : state.tex_screws) handles.push_back(&h);
    for (const TextureHandle* h : handles) {
        // Uploads are matched by texture id, so this test does not depend on the order in which
        // the images are registered.
        const auto up = std::find_if(delta.set.begin(), delta.set.end(), [&](const auto& u) { return u.id == h->id(); });
        ASSERT_NE(up, delta.set.end()) << h->name();
        const auto wrap = h->name() == "brushed_metal" ? gui::TextureWrap::Repeat : gui::TextureWrap::ClampToEdge;
        EXPECT_EQ(up->options, (gui::TextureOptions{gui::TextureFilter::Linear, gui::TextureFilter::Linear, wrap}))
            << h->name();
        EXPECT_EQ(up->width, h->width()) << h->name();
    }
}

TEST_F(BrandTextures, LaterCallsLoadNothingButRepublishTheStrips) {
    gui::ensure_brand_textures(context, state);
    (void)context.textures().take_delta();
    const TextureId strip = state.tex_knob_strip.id();
    const TextureId symbol = state.tex_brand_symbol.id();
    // Takes one id and one layout out of the GUI memory, each from a different strip. The next
    // call must put both back although the textures themselves are still loaded.
    context.memory().remove<TextureId>(gui::make_id("knob_strip_tex"));
    context.memory().remove<StripLayout>(gui::make_id("knob_strip_layout_mb"));

    gui::ensure_brand_textures(context, state);

    // An empty delta means the second call neither uploaded nor freed a texture; the unchanged ids
    // below say the same of the handles.
    EXPECT_TRUE(context.textures().take_delta().empty());
    EXPECT_EQ(state.tex_knob_strip.id(), strip);
    EXPECT_EQ(state.tex_brand_symbol.id(), symbol);
    EXPECT_EQ(state.tex_screws.size(), 4u);
    EXPECT_EQ(live(), IMAGE_COUNT);
    EXPECT_EQ(remembered<TextureId>(gui::make_id("knob_strip_tex")), strip);
    EXPECT_EQ(remembered<StripLayout>(gui::make_id("knob_strip_layout_mb")), (StripLayout{80, false}));
}

TEST_F(BrandTextures, ResetDropsEveryTextureAndTheNextCallLoadsThemAgain) {
    gui::ensure_brand_textures(context, state);
    // The ids are copied out now because the reset below empties the handles they come from.
    std::vector<TextureId> old_ids;
    for (const Field& f : FIELDS) old_ids.push_back((state.*f.member).id());

    state.reset_texture_caches();
    for (const Field& f : FIELDS) {
        EXPECT_FALSE(state.*f.member) << f.name;
    }
    EXPECT_TRUE(state.tex_screws.empty());
    // The count falls to zero as soon as the handles are dropped. The GUI memory stores bare ids,
    // which keep no texture alive.
    EXPECT_EQ(live(), 0u);

    gui::ensure_brand_textures(context, state);
    for (std::size_t i = 0; i < FIELDS.size(); ++i) {
        ASSERT_TRUE(state.*FIELDS[i].member) << FIELDS[i].name;
        EXPECT_NE((state.*FIELDS[i].member).id(), old_ids[i]) << FIELDS[i].name << " is a new texture";
    }
    ASSERT_EQ(state.tex_screws.size(), 4u);
    for (std::size_t n = 0; n < 4; ++n) {
        // The entries must name the new screws: an id left over from before the reset would point
        // at a texture that no longer exists.
        EXPECT_EQ(remembered<TextureId>(gui::make_id("screw_tex", n)), state.tex_screws[n].id()) << n;
    }
    EXPECT_EQ(live(), IMAGE_COUNT);
}

// Small stand-ins for the embedded images, one of which may be damaged.
struct FakeImages {
    // std::less<> lets find take the string_view of a request directly, without building a string
    // first.
    std::map<std::string, Bytes, std::less<>> files;
    // Counts every request by name, including names that have no file, so a test can tell a retry
    // from a group that is done.
    std::map<std::string, int, std::less<>> requests;

    // The strips keep the proportion of the real ones, 800 / 10 = 80 squares, so the same layout
    // of 80 is expected from them. The metal is plain RGB with three bytes a pixel, 8 * 8 * 3 =
    // 192.
    FakeImages() {
        files["knob_strip"] = test_png::solid_rgba(10, 800, 0x808080FFu);
        files["knob_strip_mb"] = test_png::solid_rgba(10, 800, 0x404040FFu);
        files["brushed_metal"] = test_png::encode({8, 8, PNG_COLOR_TYPE_RGB, 8, false, Bytes(8 * 8 * 3, 120), {}});
        files["bordo_sfondo"] = test_png::solid_rgba(12, 12, 0x10203080u);
        files["bordo_lissajous"] = test_png::solid_rgba(12, 12, 0x10203080u);
        for (int n = 0; n < 4; ++n) files["screw_" + std::to_string(n)] = test_png::solid_rgba(4, 4, 0xA08060FFu);
        files["brand_orvenmark_symbol"] = test_png::solid_rgba(4, 4, 0xD0A040FFu);
        files["brand_orvenmark_wordmark"] = test_png::solid_rgba(8, 3, 0xD0A040FFu);
    }
    // The returned function refers to this object and its spans point into files, so the object
    // must outlive both. The map is read at each call: bytes replaced later are what the same
    // lookup returns next time.
    gui::ImageLookup lookup() {
        return [this](std::string_view name) -> std::span<const std::uint8_t> {
            ++requests[std::string(name)];
            const auto it = files.find(name);
            return it == files.end() ? std::span<const std::uint8_t>{} : std::span<const std::uint8_t>(it->second);
        };
    }
};

TEST_F(BrandTextures, DamagedImageIsAbsentAndRetriedWithoutPilingUpTextures) {
    // Starts like the PNG signature but breaks off after the fourth byte, so decoding has to fail.
    const Bytes garbage = {0x89, 'P', 'N', 'G', 1, 2, 3, 4, 5, 6, 7, 8};
    // A valid PNG with one byte per pixel, 8 * 8 = 64. Unlike the garbage it decodes, and so it
    // tests a failure that comes after decoding.
    const Bytes gray_metal = test_png::encode({8, 8, PNG_COLOR_TYPE_GRAY, 8, false, Bytes(64, 120), {}});
    struct Case {
        const char* name;
        const char* image;
        Bytes damaged;
        // Screws have no field of their own, so their case is judged by the count in the vector
        // instead.
        TextureHandle GuiState::*absent;  // null: a screw
        std::size_t screws;
        // Whether the group is tried again (only a group's key image makes it so).
        bool retried;
    };
    const std::vector<Case> cases = {
        {"knob strip", "knob_strip", garbage, &GuiState::tex_knob_strip, 4, true},
        {"symbol", "brand_orvenmark_symbol", garbage, &GuiState::tex_brand_symbol, 4, true},
        {"one screw", "screw_2", garbage, nullptr, 3, false},
        {"brushed metal", "brushed_metal", garbage, &GuiState::tex_brushed_metal, 4, false},
        // The loader takes gray, the repeating second registration does not.
        {"brushed metal in gray", "brushed_metal", gray_metal, &GuiState::tex_brushed_metal, 4, false},
    };
    for (const Case& c : cases) {
        // Each case has its own context and state, so neither textures nor the progress of retries
        // carry over.
        gui::Context ctx;
        GuiState st;
        st.reset_texture_caches();
        const std::size_t base = ctx.textures().live_count();
        FakeImages images;
        // Copied before the damage is done, to be put back for the repair at the end of the loop.
        const Bytes good = images.files[c.image];
        images.files[c.image] = c.damaged;
        const gui::ImageLookup lookup = images.lookup();

        gui::ensure_brand_textures(ctx, st, lookup);
        // A null pointer to member must not be applied to the state, so the screw case skips this
        // check.
        if (c.absent) {
            EXPECT_FALSE(st.*c.absent) << c.name;
        }
        EXPECT_EQ(st.tex_screws.size(), c.screws) << c.name;
        // Exactly one texture is missing: a damaged image must not hold back the other ten,
        // whether or not they belong to its group.
        EXPECT_EQ(ctx.textures().live_count() - base, IMAGE_COUNT - 1) << c.name;
        if (std::string(c.image) == "screw_2") {
            // The memory keys keep the image's own number although the vector is one shorter, so
            // key 2 stays empty and is not given to another screw.
            EXPECT_FALSE(ctx.memory().get<TextureId>(gui::make_id("screw_tex", 2))) << c.name;
        }
        if (std::string(c.image) == "knob_strip") {
            EXPECT_FALSE(ctx.memory().get<TextureId>(gui::make_id("knob_strip_tex"))) << c.name;
            // The layout must be missing together with the texture, so that nobody finds a layout
            // with no strip to go with it.
            EXPECT_FALSE(ctx.memory().get<StripLayout>(gui::make_id("knob_strip_layout"))) << c.name;
        }
        if (std::string(c.image) == "brushed_metal") {
            EXPECT_FALSE(ctx.memory().get<TextureId>(gui::brushed_metal_key())) << c.name;
        }

        constexpr int FRAMES = 400;
        // The highest values over all the frames are kept, not the last ones, so a surplus that
        // appears and vanishes again is caught too.
        std::size_t most_live = 0, most_screws = 0;
        for (int i = 0; i < FRAMES; ++i) {
            gui::ensure_brand_textures(ctx, st, lookup);
            (void)ctx.textures().take_delta();
            most_live = std::max(most_live, ctx.textures().live_count() - base);
            most_screws = std::max(most_screws, st.tex_screws.size());
        }
        EXPECT_LE(most_live, IMAGE_COUNT - 1) << c.name;
        EXPECT_LE(most_screws, c.screws) << c.name;
        // The count includes the first call, so there were 401 chances to ask. A retried image
        // must be requested at least twice but fewer than 200 times, which means the retries are
        // spaced out.
        const int attempts = images.requests[c.image];
        if (c.retried) {
            EXPECT_GT(attempts, 1) << c.name << ": tried again";
            EXPECT_LT(attempts, FRAMES / 2) << c.name << ": not reloaded on every frame";
        } else {
            EXPECT_EQ(attempts, 1) << c.name << ": its group's key image loaded, so the group is done";
        }

        // Repaired (as a test of the retry): a retried group loads it.
        if (!c.retried) continue;
        images.files[c.image] = good;
        // Retries are spaced out, so one call may not be enough. The loop stops once the handle is
        // filled, and the limit of 1000 ends it if that never happens.
        for (int i = 0; i < 1000 && !(st.*c.absent); ++i) gui::ensure_brand_textures(ctx, st, lookup);
        EXPECT_TRUE(st.*c.absent) << c.name;
        EXPECT_EQ(ctx.textures().live_count() - base, IMAGE_COUNT) << c.name;
        // The retry loads its group while other images are already there. Still four screws, not
        // eight, shows that it replaces them and does not append.
        ASSERT_EQ(st.tex_screws.size(), 4u) << c.name;
        for (std::size_t n = 0; n < 4; ++n) {
            EXPECT_EQ(ctx.memory().get<TextureId>(gui::make_id("screw_tex", n)), st.tex_screws[n].id()) << c.name;
        }
        EXPECT_EQ(ctx.memory().get<StripLayout>(gui::make_id("knob_strip_layout")), (StripLayout{80, false})) << c.name;
    }
}

TEST(EmbeddedImages, DecodedOnceAsTheLoaderWouldMakeThem) {
    const std::vector<std::string> names = {"knob_strip", "knob_strip_mb", "brushed_metal", "bordo_sfondo",
                                            "bordo_lissajous", "screw_0", "screw_1", "screw_2", "screw_3",
                                            "brand_orvenmark_symbol", "brand_orvenmark_wordmark"};
    // Windows of two threads ask at once: both get the one decoded image.
    std::vector<const gui::ImageRgba*> other_thread(names.size());
    std::thread racer([&] {
        for (std::size_t i = 0; i < names.size(); ++i) other_thread[i] = gui::embedded_texture_image(names[i]);
    });
    std::vector<const gui::ImageRgba*> here(names.size());
    for (std::size_t i = 0; i < names.size(); ++i) here[i] = gui::embedded_texture_image(names[i]);
    // The other thread's results may be read only after the join; until then it may still be
    // writing them.
    racer.join();

    for (std::size_t i = 0; i < names.size(); ++i) {
        const gui::ImageRgba* image = here[i];
        ASSERT_NE(image, nullptr) << names[i];
        // Compares addresses, not pixels: a second decode would give equal pixels at another
        // address and has to fail here.
        EXPECT_EQ(other_thread[i], image) << names[i];
        EXPECT_EQ(gui::embedded_texture_image(names[i]), image) << names[i] << " is not decoded again";
        // Builds the expected picture independently, by the two steps of decoding the embedded
        // bytes and reducing the image, and compares the shared one with it byte for byte.
        std::optional<gui::DecodedPng> fresh = gui::decode_png(assets::image(names[i]));
        ASSERT_TRUE(fresh) << names[i];
        const gui::ImageRgba expected = gui::reduce_image(std::move(fresh->image));
        EXPECT_EQ(image->width, expected.width) << names[i];
        EXPECT_EQ(image->height, expected.height) << names[i];
        EXPECT_TRUE(image->pixels == expected.pixels) << names[i];
    }
    // An unknown name is answered with null and is not an error.
    EXPECT_EQ(gui::embedded_texture_image("no_such_image"), nullptr);
}

TEST_F(BrandTextures, EveryWindowRegistersTheEmbeddedImagesAgainWithTheSamePixels) {
    gui::ensure_brand_textures(context, state);
    const gui::TexturesDelta first = context.textures().take_delta();

    // A second window: its own context and a reset state, as a reopened editor.
    gui::Context second;
    (void)second.textures().take_delta();
    // The state still holds the first window's handles. Without the reset it would count as
    // loaded, as the test of later calls shows, and the second context would receive no uploads.
    state.reset_texture_caches();
    gui::ensure_brand_textures(second, state);
    const gui::TexturesDelta again = second.textures().take_delta();

    ASSERT_EQ(again.set.size(), IMAGE_COUNT);
    ASSERT_EQ(first.set.size(), again.set.size());
    // The two lists are compared position by position, so the order of registration has to be the
    // same for each window as well.
    for (std::size_t i = 0; i < first.set.size(); ++i) {
        EXPECT_EQ(again.set[i].name, first.set[i].name);
        EXPECT_EQ(again.set[i].width, first.set[i].width) << first.set[i].name;
        EXPECT_EQ(again.set[i].height, first.set[i].height) << first.set[i].name;
        EXPECT_EQ(again.set[i].options, first.set[i].options) << first.set[i].name;
        EXPECT_TRUE(again.set[i].premultiplied == first.set[i].premultiplied) << first.set[i].name;
    }
}

// The process-wide images stand for the program's own bytes only: other
// bytes under the same names are decoded as they are, even once the
// embedded ones were decoded.
TEST_F(BrandTextures, OtherBytesUnderAnEmbeddedNameAreNotTakenFromTheDecodedImages) {
    // Both images are decoded up front. Otherwise the shared images might not exist yet, and the
    // checks below would pass without testing anything.
    ASSERT_NE(gui::embedded_texture_image("knob_strip"), nullptr);
    ASSERT_NE(gui::embedded_texture_image("screw_0"), nullptr);

    FakeImages images;
    gui::ensure_brand_textures(context, state, images.lookup());
    // The embedded strip is 100 x 8000 and the embedded screw 96 x 96, so sizes of 10 x 800 and 4
    // x 4 can only come from the fake bytes.
    EXPECT_EQ(state.tex_knob_strip.width(), 10u);
    EXPECT_EQ(state.tex_knob_strip.height(), 800u);
    ASSERT_EQ(state.tex_screws.size(), 4u);
    EXPECT_EQ(state.tex_screws[0].width(), 4u);

    // The embedded image with its first row made white, loaded under the
    // embedded name: a cache keyed by the name alone would hand back the
    // program's picture.
    std::optional<gui::DecodedPng> decoded = gui::decode_png(assets::image("screw_0"));
    ASSERT_TRUE(decoded);
    gui::ImageRgba changed = decoded->image;
    // A row is the width times four bytes, red, green, blue and alpha. The same length picks out
    // the first row of the uploaded pixels at the end.
    const auto row_end = changed.pixels.begin() + std::ptrdiff_t{changed.width} * 4;
    const auto is_white = [](std::uint8_t b) { return b == 255; };
    ASSERT_FALSE(std::all_of(changed.pixels.begin(), row_end, is_white)) << "the change must show";
    // Sets alpha to 255 along with the colours, so premultiplying leaves the row as it is and it
    // can be compared without rounding.
    std::fill(changed.pixels.begin(), row_end, std::uint8_t{255});
    const Bytes changed_png =
        test_png::encode({changed.width, changed.height, PNG_COLOR_TYPE_RGB_ALPHA, 8, false, changed.pixels, {}});

    (void)context.textures().take_delta();
    const auto handle = gui::load_png_texture(context, "screw_0", changed_png);
    ASSERT_TRUE(handle);
    const gui::TexturesDelta delta = context.textures().take_delta();
    ASSERT_EQ(delta.set.size(), 1u);
    const std::vector<std::uint8_t>& got = delta.set[0].premultiplied;  // white stays white
    // Equal sizes are asserted first because the next line walks a whole row of the uploaded data
    // and must not run past its end.
    ASSERT_EQ(got.size(), changed.pixels.size());
    EXPECT_TRUE(std::all_of(got.begin(), got.begin() + std::ptrdiff_t{changed.width} * 4, is_white));
}

}  // namespace
