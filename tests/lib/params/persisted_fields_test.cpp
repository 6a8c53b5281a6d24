// The three records the host keeps beside the parameters: their texts, which
// entries a restore takes, and the whole blob of the real parameter set.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <map>
#include <string>
#include <string_view>
#include <utility>

#include "framework/state_blob.h"
#include "lib/params/tesselune_params.h"
#include "record/json_value.h"
#include "record/json_writer.h"

namespace params {
namespace {

using audio::state::TesseluneState;
using Size = std::pair<std::uint32_t, std::uint32_t>;

std::string text_of(const VisualSettings& v) { return record::to_json(v, record::Style::Compact); }
std::string text_of(const TesseluneState& s) { return record::to_json(s, record::Style::Compact); }

// `json` rebuilt with `key` left out, or with its value replaced by `raw`.
std::string edit_member(std::string_view json, std::string_view key, std::string_view raw = {}) {
    const record::Value root = record::parse(json).value();
    record::Writer w(record::Style::Compact);
    w.begin_object();
    for (std::size_t i = 0; i < root.keys.size(); ++i) {
        if (root.keys[i] == key && raw.empty()) continue;
        w.key(root.keys[i]);
        w.value(root.keys[i] == key ? record::parse(raw).value() : root.items[i]);
    }
    w.end_object();
    return w.take();
}

Size size_of(const TesseluneParams& p) { return {p.editor_state->width(), p.editor_state->height()}; }

framework::StreamRead reader_of(const std::string& bytes, std::size_t& pos) {
    return [&bytes, &pos](void* buffer, std::uint64_t size) -> std::int64_t {
        const std::size_t n = std::min<std::uint64_t>(size, bytes.size() - pos);
        std::memcpy(buffer, bytes.data() + pos, n);
        pos += n;
        return static_cast<std::int64_t>(n);
    };
}

// A parameter set whose three records all differ from their defaults, and the
// texts of a second, different set of records to restore from.
class PersistedFieldsTest : public ::testing::Test {
protected:
    void SetUp() override {
        p.editor_state->set_size(900, 500);
        p.state.with_write([](TesseluneState& s) {
            s.base_freq = 440.0;
            s.base_note = 60;
        });
        p.visual_settings.with_write([](VisualSettings& v) {
            v.caustics = 0.9f;
            v.conus_rays = false;
        });
        before_state = p.state.read();
        before_visual = p.visual_settings.read();

        new_state.base_freq = 220.5;
        new_state.lfo_mode = {1, 2, 4};
        new_visual.exposure = 0.125f;
        new_visual.show_geometry = true;
    }

    PersistedFields good_entries() const {
        return {{"editor-state", R"({"size":[640,480]})"},
                {"plugin-state", text_of(new_state)},
                {"visual-settings", text_of(new_visual)}};
    }

    TesseluneParams p;
    TesseluneState before_state;
    VisualSettings before_visual;
    TesseluneState new_state;
    VisualSettings new_visual;
};

TEST_F(PersistedFieldsTest, DefaultFieldsAreTheThreeRecordsInKeyOrder) {
    TesseluneParams fresh;
    const PersistedFields fields = fresh.serialize_fields();
    ASSERT_EQ(fields.size(), 3u);
    auto it = fields.begin();
    EXPECT_EQ(it->first, "editor-state");
    EXPECT_EQ(it->second, R"({"size":[1180,760]})");
    ++it;
    EXPECT_EQ(it->first, "plugin-state");
    EXPECT_EQ(it->second, text_of(TesseluneState{}));
    ++it;
    EXPECT_EQ(it->first, "visual-settings");
    EXPECT_EQ(it->second, text_of(VisualSettings{}));
}

TEST_F(PersistedFieldsTest, SavingTwiceGivesTheSameTexts) {
    EXPECT_EQ(p.serialize_fields(), p.serialize_fields());
}

TEST_F(PersistedFieldsTest, MapWithOnlyVisualSettingsRestoresOnlyThem) {
    p.deserialize_fields({{"visual-settings", text_of(new_visual)}});
    EXPECT_EQ(p.visual_settings.read(), new_visual);
    EXPECT_EQ(size_of(p), Size(900, 500));
    EXPECT_EQ(p.state.read(), before_state);
}

TEST_F(PersistedFieldsTest, AllThreeEntriesAreRestored) {
    p.deserialize_fields(good_entries());
    EXPECT_EQ(size_of(p), Size(640, 480));
    EXPECT_EQ(p.state.read(), new_state);
    EXPECT_EQ(p.visual_settings.read(), new_visual);
}

TEST_F(PersistedFieldsTest, VisualSettingsWithoutCausticsRestoreNothingOfThem) {
    p.deserialize_fields({{"visual-settings", edit_member(text_of(new_visual), "caustics")}});
    EXPECT_EQ(p.visual_settings.read(), before_visual);
}

TEST_F(PersistedFieldsTest, VisualSettingsWithoutConusRaysRestoreWithRaysOn) {
    new_visual.conus_rays = false;
    p.deserialize_fields({{"visual-settings", edit_member(text_of(new_visual), "conus_rays")}});
    VisualSettings expected = new_visual;
    expected.conus_rays = true;
    EXPECT_EQ(p.visual_settings.read(), expected);
}

TEST_F(PersistedFieldsTest, KeysOtherThanTheThreeChangeNothing) {
    struct Case {
        const char* key;
        std::string text;
    };
    const Case cases[] = {
        {"Visual-Settings", text_of(new_visual)},
        {"VISUAL-SETTINGS", text_of(new_visual)},
        {"visual-settings ", text_of(new_visual)},
        {"visual_settings", text_of(new_visual)},
        {"visual-settings_2", text_of(new_visual)},
        {"Editor-State", R"({"size":[640,480]})"},
        {"editor-state_1", R"({"size":[640,480]})"},
        {"plugin-state_4", text_of(new_state)},
        {"osc-on_1", "false"},
        {"osc-on_1", R"({"size":[640,480]})"},
        {"", text_of(new_visual)},
    };
    const PersistedFields fields_before = p.serialize_fields();
    const bool osc1_on_before = p.osc[0].on.is_on();
    for (const Case& c : cases) {
        p.deserialize_fields({{c.key, c.text}});
        EXPECT_EQ(p.serialize_fields(), fields_before) << "key \"" << c.key << "\"";
        EXPECT_EQ(p.osc[0].on.is_on(), osc1_on_before) << "key \"" << c.key << "\"";
    }
}

TEST_F(PersistedFieldsTest, EntryThatFailsKeepsItsRecordWhileTheOthersApply) {
    struct Case {
        const char* name;
        const char* key;
        std::string text;
    };
    const std::string state_text = text_of(new_state);
    const std::string visual_text = text_of(new_visual);
    const Case cases[] = {
        {"editor state without size", "editor-state", R"({"width":640,"height":480})"},
        {"editor size of one number", "editor-state", R"({"size":[640]})"},
        {"editor size of three numbers", "editor-state", R"({"size":[640,480,1]})"},
        {"editor width negative", "editor-state", R"({"size":[-1,480]})"},
        {"editor width above 32 bits", "editor-state", R"({"size":[4294967296,480]})"},
        {"editor width with a fraction", "editor-state", R"({"size":[640.5,480]})"},
        {"editor size as text", "editor-state", R"({"size":"640x480"})"},
        {"editor size of no window", "editor-state", R"({"size":[4294967295,0]})"},
        {"editor width zero", "editor-state", R"({"size":[0,480]})"},
        {"editor height above any window", "editor-state", R"({"size":[640,32768]})"},
        {"editor size given twice", "editor-state", R"({"size":[640,480],"size":[641,481]})"},
        {"editor state followed by text", "editor-state", R"({"size":[640,480]} x)"},
        {"editor state not JSON", "editor-state", "size=640x480"},
        {"editor state empty", "editor-state", ""},
        {"engine state not JSON", "plugin-state", "{"},
        {"engine state without base_freq", "plugin-state", edit_member(state_text, "base_freq")},
        {"engine state without quick", "plugin-state", edit_member(state_text, "quick")},
        {"engine base_note above u8", "plugin-state", edit_member(state_text, "base_note", "300")},
        {"engine base_freq as text", "plugin-state", edit_member(state_text, "base_freq", R"("432")")},
        {"engine state followed by a bracket", "plugin-state", state_text + "]"},
        {"visual settings without caustics", "visual-settings", edit_member(visual_text, "caustics")},
        {"visual caustics as text", "visual-settings", edit_member(visual_text, "caustics", R"("bright")")},
        {"visual photo_mode null", "visual-settings", edit_member(visual_text, "photo_mode", "null")},
        {"visual key given twice", "visual-settings",
         visual_text.substr(0, visual_text.size() - 1) + R"(,"exposure":0.5})"},
        {"visual settings as null", "visual-settings", "null"},
    };
    for (const Case& c : cases) {
        TesseluneParams q;
        q.editor_state->set_size(900, 500);
        q.state.replace(before_state);
        q.visual_settings.replace(before_visual);
        auto entries = good_entries();
        entries[c.key] = c.text;
        q.deserialize_fields(entries);

        const std::string_view key = c.key;
        EXPECT_EQ(size_of(q), key == "editor-state" ? Size(900, 500) : Size(640, 480)) << c.name;
        EXPECT_EQ(q.state.read(), key == "plugin-state" ? before_state : new_state) << c.name;
        EXPECT_EQ(q.visual_settings.read(), key == "visual-settings" ? before_visual : new_visual) << c.name;
    }
}

TEST_F(PersistedFieldsTest, EditorStateIgnoresOtherKeysAndSurroundingSpace) {
    struct Case {
        const char* name;
        const char* text;
        Size size;
    };
    const Case cases[] = {
        {"other keys", R"({"open":true,"size":[640,480],"scale":2})", {640, 480}},
        {"surrounding white space", " \n{\"size\":[640,480]}\t ", {640, 480}},
        // No window has these sides: the size stays as it was.
        {"largest sizes", R"({"size":[4294967295,4294967295]})", {900, 500}},
        {"zero size", R"({"size":[0,0]})", {900, 500}},
    };
    for (const Case& c : cases) {
        p.editor_state->set_size(900, 500);
        p.deserialize_fields({{"editor-state", c.text}});
        EXPECT_EQ(size_of(p), c.size) << c.name;
    }
}

TEST_F(PersistedFieldsTest, NullSizeElementReadsAsTheDefaultSize) {
    p.deserialize_fields({{"editor-state", R"({"size":[null,480]})"}});
    EXPECT_EQ(size_of(p), Size(1180, 480));
}

TEST_F(PersistedFieldsTest, NonFiniteFloatIsSavedAsNullAndReadsBackAsTheDefault) {
    TesseluneParams source;
    source.visual_settings.with_write([](VisualSettings& v) {
        v.caustics = std::numeric_limits<float>::quiet_NaN();
        v.exposure = 0.125f;
    });
    source.state.with_write([](TesseluneState& s) {
        s.base_freq = std::numeric_limits<double>::infinity();
        s.base_note = 57;
    });
    const PersistedFields saved = source.serialize_fields();
    EXPECT_NE(saved.at("visual-settings").find(R"("caustics":null)"), std::string::npos);
    EXPECT_NE(saved.at("plugin-state").find(R"("base_freq":null)"), std::string::npos);

    p.deserialize_fields(saved);
    EXPECT_EQ(p.visual_settings.read().caustics, 0.37f);
    EXPECT_EQ(p.visual_settings.read().exposure, 0.125f);
    EXPECT_EQ(p.state.read().base_freq, 432.0);
    EXPECT_EQ(p.state.read().base_note, 57);
}

TEST_F(PersistedFieldsTest, RestoreLeavesTheStateRevisionAlone) {
    p.state_revision.store(7);
    p.deserialize_fields(good_entries());
    EXPECT_EQ(p.state_revision.load(), 7u);
}

// --- The whole blob of the real set ---------------------------------------

TEST(PersistedBlob, DefaultBlobListsEveryParameterByKind) {
    TesseluneParams p;
    const std::string blob = framework::save_state(p, "2.2.4b");
    const auto root = record::parse(std::string_view(blob).substr(8));
    ASSERT_TRUE(root) << root.error();
    ASSERT_EQ(root->keys, (std::vector<std::string>{"version", "params", "fields"}));
    EXPECT_EQ(root->items[0].text, "2.2.4b");

    const record::Value& params = root->items[1];
    ASSERT_EQ(params.keys.size(), 187u);
    std::map<std::string, int> tags;
    std::map<std::string, std::string> entries;
    for (std::size_t i = 0; i < params.keys.size(); ++i) {
        if (i > 0) {
            EXPECT_LT(params.keys[i - 1], params.keys[i]) << "byte order at " << params.keys[i];
        }
        record::Writer w(record::Style::Compact);
        w.value(params.items[i]);
        entries[params.keys[i]] = w.take();
        if (params.items[i].keys.size() == 1) ++tags[params.items[i].keys[0]];
    }
    // 121 floats, 37 switches, 15 integers and 14 choices.
    EXPECT_EQ(tags, (std::map<std::string, int>{{"bool", 37}, {"f32", 121}, {"i32", 29}}));

    const std::pair<const char*, const char*> expected[] = {
        {"osc-on_1", R"({"bool":true})"},
        {"osc-on_2", R"({"bool":false})"},
        {"osc-gain_1", R"({"f32":0.5})"},
        {"osc-octave_2", R"({"i32":0})"},
        {"osc-uni-voices_4", R"({"i32":1})"},
        {"osc-uni-detune_3", R"({"f32":12.0})"},
        {"volume", R"({"f32":1.0})"},
        {"lfo2-rate", R"({"f32":0.35})"},
        {"lfo3-shape", R"({"i32":1})"},
        {"lfo1-den", R"({"i32":4})"},
        {"filter-kind", R"({"i32":0})"},
        {"fx-bypass", R"({"bool":false})"},
        {"reverb-mix", R"({"f32":0.25})"},
    };
    for (const auto& [id, text] : expected) {
        ASSERT_TRUE(entries.contains(id)) << id;
        EXPECT_EQ(entries[id], text) << id;
    }

    const record::Value& fields = root->items[2];
    ASSERT_EQ(fields.keys, (std::vector<std::string>{"editor-state", "plugin-state", "visual-settings"}));
    EXPECT_EQ(fields.items[0].text, R"({"size":[1180,760]})");
}

TEST(PersistedBlob, SaveLoadSaveIsByteIdenticalAfterManyChanges) {
    TesseluneParams source;
    const std::string default_blob = framework::save_state(source, "2.2.4b");
    const auto map = source.param_map();
    for (std::size_t i = 0; i < map.size(); ++i) {
        // Spread over the range, away from most defaults.
        map[i].param->set_normalized(std::fmod(0.1372f * static_cast<float>(i + 3), 1.0f));
    }
    source.editor_state->set_size(1600, 1000);
    source.state.with_write([](TesseluneState& s) {
        s.base_freq = 440.125;
        s.base_note = 57;
        s.lfo_mode = {4, 3, 2};
        s.tuning_label[1] = "just \"fifths\"";
    });
    source.visual_settings.with_write([](VisualSettings& v) {
        v.lissajous_color = {0.1f, 0.2f, 0.3f};
        v.caustics = 0.123456f;
        v.conus_rays = false;
        v.conus_directrix = 3;
    });
    const std::string blob = framework::save_state(source, "2.2.4b");
    ASSERT_NE(blob, default_blob);

    TesseluneParams restored;
    restored.state_revision.store(3);
    std::size_t pos = 0;
    const record::Status s = framework::load_state(restored, reader_of(blob, pos));
    ASSERT_TRUE(s) << s.error();
    EXPECT_EQ(pos, blob.size());
    EXPECT_EQ(framework::save_state(restored, "2.2.4b"), blob);

    const auto restored_map = restored.param_map();
    int changed = 0;
    for (std::size_t i = 0; i < map.size(); ++i) {
        EXPECT_EQ(restored_map[i].param->plain(), map[i].param->plain()) << map[i].id;
        if (map[i].param->plain() != map[i].param->default_plain()) ++changed;
    }
    EXPECT_GT(changed, 150);
    EXPECT_EQ(size_of(restored), Size(1600, 1000));
    EXPECT_EQ(restored.state.read(), source.state.read());
    EXPECT_EQ(restored.visual_settings.read(), source.visual_settings.read());
    EXPECT_EQ(restored.state_revision.load(), 3u);
}

TEST(PersistedBlob, RefusedBlobLeavesTheRealSetAlone) {
    TesseluneParams source;
    source.volume.set_plain(0.5f);
    source.editor_state->set_size(1600, 1000);
    const std::string blob = framework::save_state(source, "2.2.4b");

    TesseluneParams target;
    const std::string cut = blob.substr(0, blob.size() - 2);
    std::size_t pos = 0;
    EXPECT_FALSE(framework::load_state(target, reader_of(cut, pos)));
    EXPECT_EQ(target.volume.plain(), 1.0f);
    EXPECT_EQ(size_of(target), Size(1180, 760));
}

}  // namespace
// The largest and smallest sides a window can have are restored as given.
TEST(EditorWindowSize, SidesFromOneToTheLargestWindowAreRestored) {
    for (const Size& size : {Size{32767, 1}, Size{1, 32767}, Size{1180, 760}}) {
        EditorWindowState w;
        w.set_size(900, 500);
        const std::string text =
            R"({"size":[)" + std::to_string(size.first) + "," + std::to_string(size.second) + "]}";
        ASSERT_TRUE(w.restore(text)) << text;
        EXPECT_EQ(Size(w.width(), w.height()), size) << text;
    }
}

}  // namespace params
