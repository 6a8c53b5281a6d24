// Every factory preset loaded as the editor applies it and saved again as
// SAVE PRESET writes it, nothing changed in between, twice over: every value
// the file stores comes back the same, to the bit.
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <unistd.h>
#include <vector>

#include "framework/param_setter.h"
#include "gui/presets/save_window.h"
#include "gui/shell/frame.h"
#include "gui/state/gui_state.h"
#include "preset/load.h"
#include "preset/preset_file.h"
#include "preset/save.h"
#include "record/json_value.h"
#include "support/env_guard.h"

namespace {

namespace fs = std::filesystem;

const fs::path PACKAGE = TSL2_FACTORY_PRESETS;
const fs::path TABLES = TSL2_FACTORY_WAVETABLES_CONTENT;

preset::ContentPlaces places() {
    preset::ContentPlaces p;
    p.wavetables = TABLES;
    return p;
}

std::vector<fs::path> factory_files() {
    std::vector<fs::path> out;
    for (const auto& e : fs::recursive_directory_iterator(PACKAGE / "content")) {
        if (e.is_regular_file() && e.path().extension() == ".tsl2") out.push_back(e.path());
    }
    std::sort(out.begin(), out.end());
    return out;
}

// Loads `from` into fresh parameters the way the editor applies a preset
// (engine state, look, host values through the editor's own writer) and
// saves the sound under the file's own metadata to `to`.
record::Status load_and_save(gui::GuiState& state, const fs::path& from, const fs::path& to) {
    auto loaded = preset::load(from, places());
    if (!loaded) return std::unexpected(loaded.error());
    params::TesseluneParams params;
    params.state.replace(loaded->engine.clone());
    if (loaded->visual) params.visual_settings.replace(*loaded->visual);
    framework::DirectParamSetter setter;
    if (loaded->host) gui::write_host_snapshot(setter, params, state, *loaded->host);
    state.save_name = loaded->meta.name;
    auto payload = gui::prepare_save(state, params, to.parent_path());
    if (!payload) return std::unexpected(std::string("nothing to save"));
    return preset::save(payload->engine, payload->visual, payload->host, loaded->liquid_lab, to, loaded->meta,
                        places());
}

// The file's value, every object's members in key order: the order they
// are written in is no stored value.
record::Result<record::Value> parsed(const fs::path& path) {
    auto text = preset::read_text_file(path);
    if (!text) return std::unexpected(text.error());
    auto value = record::parse(*text);
    if (value) preset::sort_members(*value);
    return value;
}

// Every place where `b` holds something else than `a`; the save's date and
// program version are the save's own.
void differences(const record::Value& a, const record::Value& b, const std::string& at, std::vector<std::string>& out) {
    if (at == "/meta/created" || at == "/meta/app_version") return;
    if (a.kind != b.kind) {
        out.push_back(at + ": another kind of value");
        return;
    }
    switch (a.kind) {
        case record::Value::Kind::Float:
            if (!(a.number == b.number)) out.push_back(at + ": " + a.text + " became " + b.text);
            return;
        case record::Value::Kind::Integer:
        case record::Value::Kind::Unsigned:
            if (a.integer != b.integer || a.unsigned_integer != b.unsigned_integer) out.push_back(at + ": changed");
            return;
        case record::Value::Kind::Bool:
        case record::Value::Kind::String:
            if (a.boolean != b.boolean || a.text != b.text) out.push_back(at + ": changed");
            return;
        case record::Value::Kind::Null: return;
        case record::Value::Kind::Array:
        case record::Value::Kind::Object:
            if (a.items.size() != b.items.size() || a.keys != b.keys) {
                std::string keys;
                for (const std::string& k : a.keys) keys += " " + k;
                keys += " /";
                for (const std::string& k : b.keys) keys += " " + k;
                out.push_back(at + ": " + std::to_string(a.items.size()) + " members became " +
                              std::to_string(b.items.size()) + ":" + keys);
                return;
            }
            for (std::size_t i = 0; i < a.items.size(); ++i) {
                differences(a.items[i], b.items[i], at + "/" + (a.keys.empty() ? std::to_string(i) : a.keys[i]), out);
            }
            return;
    }
}

TEST(FactoryRoundTrip, EveryPresetSavedUnchangedKeepsEveryStoredValue) {
    const fs::path scratch = fs::temp_directory_path() / ("tsl2_round_trip_" + std::to_string(::getpid()));
    fs::create_directories(scratch);
    test_support::EnvGuard env;
    env.set("HOME", (scratch / "home").string());
    env.set("XDG_DATA_HOME", (scratch / "home" / "data").string());
    env.set("XDG_CONFIG_HOME", (scratch / "home" / "config").string());
    const std::vector<fs::path> files = factory_files();
    ASSERT_GE(files.size(), 100u);
    // The state's package sync writes into the home until the state ends,
    // so it ends before the home goes.
    auto state_owner = std::make_unique<gui::GuiState>();
    gui::GuiState& state = *state_owner;
    for (const fs::path& original : files) {
        SCOPED_TRACE(original.filename().string());
        const fs::path once = scratch / "once.tsl2", twice = scratch / "twice.tsl2";
        const auto first = load_and_save(state, original, once);
        ASSERT_TRUE(first) << first.error();
        const auto second = load_and_save(state, once, twice);
        ASSERT_TRUE(second) << second.error();
        const auto a = parsed(original), b = parsed(once), c = parsed(twice);
        ASSERT_TRUE(a && b && c);
        for (const record::Value* saved : {&*b, &*c}) {
            std::vector<std::string> changed;
            differences(*a, *saved, "", changed);
            EXPECT_TRUE(changed.empty()) << (saved == &*b ? "saved once: " : "saved twice: ") << changed.size()
                                         << " values moved, the first " << changed.front();
        }
    }
    state_owner.reset();
    std::error_code ec;
    fs::remove_all(scratch, ec);
}

}  // namespace
