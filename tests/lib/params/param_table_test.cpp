// The table of top-level parameters against the set it builds.
#include "lib/params/param_groups.h"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "lib/params/tesselune_params.h"

namespace {

using params::TesseluneParams;

// The set builds each top-level member from the row at its position; a
// member declared out of host order would carry another row's definition.
TEST(ParamTable, EveryRowBuildsTheMemberItNames) {
    TesseluneParams p;
    const std::vector<params::TopLevelRow>& rows = params::top_level_rows();
    ASSERT_EQ(rows.size(), params::TOP_LEVEL_COUNT);
    std::set<std::string> ids;
    std::set<std::string> names;
    for (const params::TopLevelRow& row : rows) {
        const framework::Param& member = p.*row.member;
        EXPECT_EQ(member.name(), row.definition.name) << row.id;
        EXPECT_EQ(member.default_plain(), row.definition.default_plain) << row.id;
        EXPECT_TRUE(ids.insert(row.id).second) << "repeated id " << row.id;
        EXPECT_TRUE(names.insert(row.definition.name).second) << "repeated name " << row.definition.name;
    }
}

}  // namespace
