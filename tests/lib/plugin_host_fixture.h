// The built libtesselune_v2.clap as the host tests see it: one opened
// library per process, isolated preferences, a fixture that makes instances,
// rendering in host-sized blocks, and edits of a saved state blob.
#pragma once

#include <gtest/gtest.h>

#include <unistd.h>

#include <array>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "paths/paths.h"
#include "support/clap_host.h"
#include "support/scratch.h"

namespace test_support {

inline constexpr const char* PLUGIN_ID = "com.orvenmark.tesselune-v2";
inline constexpr double HOST_RATE = 48'000.0;
inline constexpr std::uint32_t HOST_BLOCK = 512;

// The host number of a parameter id: h = h x 31 + byte, top bit cleared.
inline clap_id host_id(std::string_view id) {
    std::uint32_t h = 0;
    for (const char c : id) h = h * 31u + static_cast<unsigned char>(c);
    return h & 0x7fffffffu;
}

// The plug-in file the host opens: the one this build made, or an installed
// copy named by TSL2_HOST_TEST_PLUGIN (run under a scratch HOME, whose data
// folder the install filled).
inline std::filesystem::path installed_plugin() {
    const char* path = std::getenv("TSL2_HOST_TEST_PLUGIN");
    return path != nullptr && *path == '/' ? std::filesystem::path(path) : std::filesystem::path();
}
inline std::filesystem::path plugin_under_test() {
    const std::filesystem::path installed = installed_plugin();
    return installed.empty() ? std::filesystem::path(TSL2_PLUGIN_CLAP) : installed;
}

// Preferences of the instances under test live in a folder of their own,
// with the update check off, so no test reads a user's files or the network.
// An installed plug-in keeps the user's data folder (HOME's, as when
// XDG_DATA_HOME is unset), where its install put the factory library.
inline void isolate_preferences() {
    static const bool done = [] {
        if (!installed_plugin().empty()) {
            const char* home = std::getenv("HOME");
            const std::filesystem::path data = std::filesystem::path(home != nullptr ? home : "/") / ".local" / "share";
            const auto dir = data / paths::COMPANY_FOLDER / paths::PRODUCT_FOLDER;
            std::filesystem::create_directories(dir);
            std::ofstream(dir / "preferences.json") << R"({"update_check":false,"bend_range":2})";
            ::setenv("XDG_DATA_HOME", data.c_str(), 1);
            return true;
        }
        const auto root = test_support::scratch_path("tsl2-plugin-test");
        const auto dir = root / paths::COMPANY_FOLDER / paths::PRODUCT_FOLDER;
        std::filesystem::create_directories(dir);
        std::ofstream(dir / "preferences.json") << R"({"update_check":false,"bend_range":2})";
        ::setenv("XDG_DATA_HOME", root.c_str(), 1);
        // No factory library beside the built plug-in unless a test asks for it.
        ::setenv("TSL2_FACTORY_DIR", "", 1);
        // Registered before the library opens, so it runs after the library
        // has been closed at exit.
        static std::filesystem::path folder = root;
        std::atexit([] {
            std::error_code ec;
            std::filesystem::remove_all(folder, ec);
        });
        return true;
    }();
    (void)done;
}

inline const ClapLibrary& library() {
    static const auto opened = [] {
        isolate_preferences();
        auto lib = ClapLibrary::open(plugin_under_test().string());
        if (!lib) {
            ADD_FAILURE() << lib.error();
            std::abort();
        }
        return std::move(*lib);
    }();
    return *opened;
}

inline const clap_plugin_factory_t& factory() { return *library().factory(); }

class PluginHost : public ::testing::Test {
protected:
    std::unique_ptr<PluginInstance> make() {
        auto instance = PluginInstance::create(factory(), host, PLUGIN_ID);
        if (instance == nullptr || !instance->init()) std::abort();
        return instance;
    }
    std::unique_ptr<PluginInstance> make_running(double rate = HOST_RATE, std::uint32_t max_frames = 4096) {
        auto instance = make();
        EXPECT_TRUE(instance->activate(rate, 1, max_frames));
        EXPECT_TRUE(instance->start_processing());
        return instance;
    }

    TestHost host;
};

using Stereo = std::array<std::vector<float>, 2>;

// Renders `seconds` of both channels at 48 kHz in blocks of 512 (whole blocks,
// rounded up), `first` in the first block, appended to `out`.
inline void render_into(Stereo& out, PluginInstance& instance, double seconds, const EventList& first,
                        std::optional<TransportInfo> transport = std::nullopt) {
    const auto total = static_cast<std::size_t>(seconds * HOST_RATE);
    const EventList none;
    for (std::size_t done = 0; done < total; done += HOST_BLOCK) {
        instance.process(HOST_BLOCK, done == 0 ? first : none, transport);
        for (std::size_t ch = 0; ch < 2; ++ch) {
            out[ch].insert(out[ch].end(), instance.output(ch).begin(), instance.output(ch).begin() + HOST_BLOCK);
        }
    }
}

inline Stereo render(PluginInstance& instance, double seconds, const EventList& first,
                     std::optional<TransportInfo> transport = std::nullopt) {
    Stereo out;
    render_into(out, instance, seconds, first, transport);
    return out;
}

// A saved blob with its JSON body opened: the body, and the engine state
// record ("plugin-state") parsed, to edit and put back with `blob_with`.
inline nlohmann::json blob_body(const std::string& blob) {
    return nlohmann::json::parse(blob.substr(8));
}

inline std::string blob_of(const nlohmann::json& body) {
    const std::string text = body.dump();
    std::string blob(8, '\0');
    std::uint64_t n = text.size();
    for (std::size_t i = 0; i < 8; ++i) blob[i] = static_cast<char>((n >> (8 * i)) & 0xffu);
    return blob + text;
}

// `blob` with its engine state record changed by `edit`.
inline std::string blob_with_engine_state(const std::string& blob, const std::function<void(nlohmann::json&)>& edit) {
    nlohmann::json body = blob_body(blob);
    nlohmann::json state = nlohmann::json::parse(body["fields"]["plugin-state"].get<std::string>());
    edit(state);
    body["fields"]["plugin-state"] = state.dump();
    return blob_of(body);
}

// A route object as the engine state record writes it.
inline nlohmann::json route(int source, int dest, double depth, bool enabled = true, int pol = 0) {
    return {{"source", source}, {"dest", dest}, {"depth", depth}, {"enabled", enabled}, {"pol", pol}};
}

}  // namespace test_support
