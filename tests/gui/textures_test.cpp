// Texture handles, premultiplying at upload and the delta the renderer sees.
#include "gui/textures.h"

#include <atomic>
#include <set>
#include <thread>

#include <gtest/gtest.h>

namespace {

using gui::ImageRgba;
using gui::TextureHandle;
using gui::TextureManager;
using gui::TexturesDelta;

// Follows textures from allocation to what the renderer is told: alloc returns a counted handle,
// and take_delta hands over the uploads and frees gathered since the previous call. Dropping the
// last handle queues the free, so the tests take a delta first whenever they want the upload out
// of the way. The font atlas goes through the same delta, but under a fixed id and without a
// handle. This helper doesn't check the buffer against the size, which lets the tests build
// malformed images too.
ImageRgba image(std::uint32_t w, std::uint32_t h, std::vector<std::uint8_t> pixels) { return {w, h, std::move(pixels)}; }

TEST(TextureBookkeeping, UploadCarriesPremultipliedPixelsAndOptions) {
    auto manager = TextureManager::create();
    // The two filters differ, so swapping them on the way would show in the comparison below.
    const gui::TextureOptions nearest_repeat{gui::TextureFilter::Nearest, gui::TextureFilter::Linear,
                                             gui::TextureWrap::Repeat};
    // Opaque, half-covered white, the plaque's faint tint, fully transparent.
    const TextureHandle handle = manager->alloc(
        "metal", image(2, 2, {10, 20, 30, 255, 255, 255, 255, 128, 72, 68, 60, 9, 200, 100, 50, 0}), nearest_repeat);
    ASSERT_TRUE(handle);
    EXPECT_GT(handle.id(), gui::FONT_TEXTURE_ID);
    EXPECT_EQ(handle.width(), 2u);
    EXPECT_EQ(handle.height(), 2u);
    EXPECT_EQ(handle.name(), "metal");

    const TexturesDelta delta = manager->take_delta();
    ASSERT_EQ(delta.set.size(), 1u);
    const auto& up = delta.set[0];
    EXPECT_EQ(up.id, handle.id());
    EXPECT_EQ(up.name, "metal");
    EXPECT_EQ(up.options, nearest_repeat);
    // Colour is multiplied by alpha in linear light and then encoded as sRGB again: white at alpha
    // 128 is 0.502 linear, which encodes to 188, not 128. The faint tint's 72 at alpha 9 becomes
    // 8, where a plain product would give 3. Alpha itself stays as it was.
    const std::vector<std::uint8_t> expected = {10, 20, 30, 255, 188, 188, 188, 128, 8, 7, 5, 9, 0, 0, 0, 0};
    EXPECT_EQ(up.premultiplied, expected);
    EXPECT_TRUE(delta.free.empty());
    EXPECT_TRUE(manager->take_delta().empty()) << "a delta is handed out once";
}

TEST(TextureBookkeeping, MalformedImagesAreRefused) {
    struct Case {
        const char* name;
        ImageRgba image;
    };
    // A 1 x 1 image needs exactly 4 bytes, so 3 and 8 are both refused. The zero-sized images have
    // buffers of the matching length, 0, and must be refused for their size alone.
    const Case cases[] = {
        {"zero width", image(0, 2, {})},
        {"zero height", image(2, 0, {})},
        {"buffer one byte short", image(1, 1, {1, 2, 3})},
        {"buffer one pixel long", image(1, 1, {1, 2, 3, 4, 5, 6, 7, 8})},
    };
    for (const Case& c : cases) {
        auto manager = TextureManager::create();
        const TextureHandle handle = manager->alloc("bad", c.image, {});
        EXPECT_FALSE(handle) << c.name;
        EXPECT_EQ(handle.id(), 0u) << c.name;
        EXPECT_TRUE(manager->take_delta().empty()) << c.name;
        EXPECT_EQ(manager->live_count(), 0u) << c.name;
    }
}

TEST(TextureBookkeeping, TextureIsFreedWhenItsLastHandleGoes) {
    auto manager = TextureManager::create();
    TextureHandle first = manager->alloc("a", image(1, 1, {1, 2, 3, 255}), {});
    TextureHandle other = manager->alloc("b", image(1, 1, {1, 2, 3, 255}), {});
    // Equal pixels don't make two allocations share a texture.
    EXPECT_NE(first.id(), other.id());
    // Kept apart because both handles to this texture are emptied before the free is checked.
    const gui::TextureId id = first.id();
    (void)manager->take_delta();
    EXPECT_EQ(manager->live_count(), 2u);

    TextureHandle copy = first;
    first = {};
    EXPECT_TRUE(manager->take_delta().free.empty()) << "a copy still refers to it";
    EXPECT_EQ(copy.id(), id);
    copy = {};
    const TexturesDelta delta = manager->take_delta();
    EXPECT_EQ(delta.free, std::vector<gui::TextureId>{id});
    EXPECT_EQ(manager->live_count(), 1u);
}

TEST(TextureBookkeeping, TextureDroppedBeforeUploadNeverReachesTheRenderer) {
    auto manager = TextureManager::create();
    { const TextureHandle h = manager->alloc("short-lived", image(1, 1, {1, 2, 3, 255}), {}); }
    // The waiting upload is withdrawn with the texture, so the delta holds neither a set nor a
    // free.
    EXPECT_TRUE(manager->take_delta().empty());
    EXPECT_EQ(manager->live_count(), 0u);
}

TEST(TextureBookkeeping, HandleOutlivingItsManagerFreesNothing) {
    // Declared outside the block, so it is still alive when the manager's pointer goes.
    TextureHandle survivor;
    {
        auto manager = TextureManager::create();
        survivor = manager->alloc("orphan", image(1, 1, {9, 9, 9, 255}), {});
        ASSERT_TRUE(survivor);
    }
    // The name can still be read through the handle after its manager has gone.
    EXPECT_EQ(survivor.name(), "orphan");
    survivor = {};  // must not touch the gone manager (the sanitizer run checks)
    SUCCEED();
}

TEST(TextureBookkeeping, FontAtlasBecomesPremultipliedWhiteUnderItsFixedId) {
    auto manager = TextureManager::create();
    const std::uint8_t coverage_a[] = {0, 128, 255};
    const std::uint8_t coverage_b[] = {7, 7, 7};
    manager->set_font_atlas(3, 1, coverage_a);
    manager->set_font_atlas(3, 1, coverage_b);
    EXPECT_EQ(manager->live_count(), 1u) << "the atlas counts once however often it changes";

    const TexturesDelta delta = manager->take_delta();
    ASSERT_EQ(delta.set.size(), 1u) << "an atlas replaced before upload is sent once";
    EXPECT_EQ(delta.set[0].id, gui::FONT_TEXTURE_ID);
    // Three pixels of four bytes, all from the second coverage; nothing of the first is left.
    EXPECT_EQ(delta.set[0].premultiplied, (std::vector<std::uint8_t>(12, 7)));
    const gui::TextureOptions linear_clamp{};
    EXPECT_EQ(delta.set[0].options, linear_clamp);

    manager->set_font_atlas(3, 1, coverage_a);
    const TexturesDelta again = manager->take_delta();
    ASSERT_EQ(again.set.size(), 1u);
    // Coverage goes into all four channels unchanged: 128 stays 128 here, unlike the half-covered
    // white of an ordinary image, which becomes 188.
    const std::vector<std::uint8_t> white = {0, 0, 0, 0, 128, 128, 128, 128, 255, 255, 255, 255};
    EXPECT_EQ(again.set[0].premultiplied, white);
}

// The painting thread takes deltas while the editor thread allocates and
// drops: every free must name an id uploaded in an earlier delta, once.
TEST(TextureBookkeeping, DeltasTakenFromAnotherThreadStayConsistent) {
    auto manager = TextureManager::create();
    std::atomic<bool> done{false};
    // The sets and the two flags have no lock. Only the painter touches them until the join, and
    // this thread reads them after it.
    std::set<gui::TextureId> uploaded;
    std::set<gui::TextureId> freed;
    bool free_before_upload = false;
    bool freed_twice = false;
    std::jthread painter([&] {
        const auto apply = [&](const TexturesDelta& d) {
            for (const auto& up : d.set) uploaded.insert(up.id);
            for (gui::TextureId id : d.free) {
                // The uploads of this delta are recorded first, so a free that arrives together
                // with its own upload passes.
                if (!uploaded.contains(id)) free_before_upload = true;
                if (!freed.insert(id).second) freed_twice = true;
            }
        };
        while (!done.load()) apply(manager->take_delta());
        // One more take after the flag is seen, for what was queued since the loop's last one.
        // Without it a final free could be missed and the two sets would differ.
        apply(manager->take_delta());
    });
    for (int i = 0; i < 3000; ++i) {
        // The handle dies at the end of each pass, so the painter may see the upload and the free
        // together, in separate deltas, or not at all.
        TextureHandle h = manager->alloc("t", image(1, 1, {1, 2, 3, 4}), {});
        if (i % 3 == 0) std::this_thread::yield();
    }
    // Set before the join, or the painter would loop forever.
    done = true;
    painter.join();
    EXPECT_FALSE(free_before_upload);
    EXPECT_FALSE(freed_twice);
    // A texture dropped before its upload is in neither set, so the sets match however the threads
    // interleave.
    EXPECT_EQ(uploaded, freed);
    EXPECT_EQ(manager->live_count(), 0u);
}

}  // namespace
