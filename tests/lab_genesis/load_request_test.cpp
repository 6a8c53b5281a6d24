/*
 * Checks the one-place mailbox for preset loads: a take empties it, the latest request wins, and a
 * request may come from another thread.
 */
#include "lab_genesis/load_request.h"

#include <gtest/gtest.h>

#include <thread>

namespace lab_genesis {
namespace {

TEST(LoadRequest, TakenOnceAndALaterRequestReplacesAnUnreadOne) {
    // Empties what an earlier test may have left, as the mailbox is shared by the whole process.
    while (take_load_request()) {
    }
    EXPECT_EQ(take_load_request(), std::nullopt);
    request_preset_load("/presets/a.tslp");
    request_preset_load("/presets/b.tslp");
    EXPECT_EQ(take_load_request(), std::filesystem::path("/presets/b.tslp"));
    EXPECT_EQ(take_load_request(), std::nullopt);
    // From another thread.
    std::thread([] { request_preset_load("/presets/c.tslp"); }).join();
    EXPECT_EQ(take_load_request(), std::filesystem::path("/presets/c.tslp"));
    EXPECT_EQ(take_load_request(), std::nullopt);
}

}  // namespace
}  // namespace lab_genesis
