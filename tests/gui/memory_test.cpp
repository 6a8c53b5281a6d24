// Stable ids and the id-keyed temporary memory.
#include "gui/memory.h"

#include <set>
#include <string>

#include <gtest/gtest.h>

namespace {

// The first check builds the same text once as a literal and once by joining two strings, so an id
// must depend on the characters and not on the type or address of the text.
TEST(Memory, IdsAreStableAndTellTextsIndicesAndBasesApart) {
    EXPECT_EQ(gui::make_id("knob_acc"), gui::make_id(std::string("knob_") + "acc"));
    EXPECT_EQ(gui::id_with(gui::make_id("osc"), "lever"), gui::id_with(gui::make_id("osc"), "lever"));

    struct Case {
        const char* name;
        ImGuiID id;
    };
    const ImGuiID base = gui::make_id("osc");
    // The index 2^32 has all its low 32 bits clear, so hashing only the low half of the index
    // would make it collide with #0.
    const Case cases[] = {
        {"knob_acc", gui::make_id("knob_acc")},
        {"lever", gui::make_id("lever")},
        {"empty text", gui::make_id("")},
        {"knob_acc #0", gui::make_id("knob_acc", 0)},
        {"knob_acc #1", gui::make_id("knob_acc", 1)},
        {"knob_acc #2^32", gui::make_id("knob_acc", std::uint64_t{1} << 32)},
        {"osc/lever", gui::id_with(base, "lever")},
        {"osc/#1", gui::id_with(base, std::uint64_t{1})},
        {"other base/lever", gui::id_with(gui::make_id("osc2"), "lever")},
        // A "###" must not restart the hash the way ImGui's labels do.
        {"a###tail", gui::make_id("a###tail")},
        {"b###tail", gui::make_id("b###tail")},
    };
    std::set<ImGuiID> seen;
    // The `second` of `insert` is false when the id is already in the set, so each case is checked
    // against all those before it, and the name printed is the later one of a colliding pair.
    for (const Case& c : cases) EXPECT_TRUE(seen.insert(c.id).second) << c.name << " collides";
}

TEST(Memory, ValuesAreKeyedByIdAndType) {
    gui::Memory memory;
    const ImGuiID id = gui::make_id("drawer_all");
    memory.insert_temp(id, 3.5f);
    memory.insert_temp(id, std::string("open"));
    // A failed ASSERT leaves the test here, before the next line would dereference a null pointer.
    ASSERT_NE(memory.get_temp<float>(id), nullptr);
    EXPECT_EQ(*memory.get_temp<float>(id), 3.5f);
    EXPECT_EQ(memory.get<std::string>(id), "open");
    EXPECT_FALSE(memory.get<int>(id).has_value()) << "another type under the same id is another value";
    EXPECT_FALSE(memory.get<float>(gui::make_id("other")).has_value());

    // The returned reference points into the memory, so the addition is stored: 3.5 + 1.0 = 4.5.
    // Had the default 0.0 replaced the value, the result would be 1.0.
    memory.get_or_insert(id, 0.0f) += 1.0f;
    EXPECT_EQ(memory.get<float>(id), 4.5f) << "get_or_insert keeps an existing value";
    memory.remove<float>(id);
    EXPECT_FALSE(memory.get<float>(id).has_value());
    EXPECT_EQ(memory.get<std::string>(id), "open");
    memory.clear();
    EXPECT_EQ(memory.size(), 0u);
}

}  // namespace
