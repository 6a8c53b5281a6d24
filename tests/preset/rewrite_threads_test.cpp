// Metadata edits and thumbnail stores racing on one file: neither may lose
// the other's change.
#include <gtest/gtest.h>

#include <stdlib.h>

#include <filesystem>
#include <thread>

#include "preset/base64.h"
#include "preset/load.h"
#include "preset/save.h"
#include "support/scratch.h"

namespace {

// Each round runs both rewriters of one file at once. Names and image bytes differ from round to
// round, so a change lost in this round shows up as the previous round's value.
TEST(PresetRewriteThreads, MetadataAndThumbnailNeverLoseEachOther) {
    const std::filesystem::path dir = test_support::scratch_dir("preset-race");
    const auto file = dir / "race.tsl2";
    preset::ContentPlaces places{std::nullopt, {}};
    ASSERT_TRUE(preset::save(audio::state::TesseluneState{}, std::nullopt, std::nullopt, std::nullopt, file, {}, places));
    for (int round = 0; round < 40; ++round) {
        const std::string name = "name " + std::to_string(round);
        const std::vector<std::uint8_t> png{static_cast<std::uint8_t>(round), 1, 2};
        std::jthread meta([&] {
            // The thumbnail stays unset, which tells update_meta to keep the one in the file.
            preset::PresetMeta m;
            m.name = name;
            EXPECT_TRUE(preset::update_meta(file, m));
        });
        std::jthread thumb([&] { EXPECT_TRUE(preset::embed_thumb(file, png)); });
        // Both threads must finish before the file is read, or the check could see only one of the
        // two changes.
        meta.join();
        thumb.join();
        auto peeked = preset::peek_meta(file);
        ASSERT_TRUE(peeked) << round;
        EXPECT_EQ(peeked->name, name) << round;
        // Whichever ran last, this round's image is in the file.
        EXPECT_EQ(peeked->thumb, preset::base64_encode(png)) << round;
    }
    std::filesystem::remove_all(dir);
}

}  // namespace
