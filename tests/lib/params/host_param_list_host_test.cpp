// What a host keeps of the instrument, held against fixtures written down
// from the built plug-in: every parameter's info and texts
// (tests/data/host_param_list.tsv) and a fresh instance's saved state
// (tests/data/fresh_state.json). Ids, names, ranges, defaults and texts are
// what hosts store in projects and automation, so they never drift.
// On a mismatch the actual text is written beside the build for diffing.
#include <gtest/gtest.h>

#include <charconv>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "lib/plugin_host_fixture.h"
#include "support/clap_host.h"

namespace {

using test_support::PluginHost;
using test_support::PluginInstance;

std::string read_file(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        ADD_FAILURE() << "cannot open " << path;
        return {};
    }
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Writes `actual` under the artefact folder and says where, for `diff`.
std::string keep_actual(const std::string& name, const std::string& actual) {
    const std::filesystem::path dir(TSL2_ARTEFACT_DIR);
    std::filesystem::create_directories(dir);
    const std::filesystem::path path = dir / name;
    std::ofstream(path, std::ios::binary) << actual;
    return path.string();
}

// Shortest text that reads back to the same double: exact, so a value that
// moves by one bit shows.
std::string exact(double x) {
    char buf[64];
    const auto [end, ec] = std::to_chars(buf, buf + sizeof buf, x);
    (void)ec;
    return {buf, end};
}

// The text of `value`, with the host value that text reads back to.
std::string text_and_readback(const PluginInstance& instance, clap_id id, double value) {
    const std::optional<std::string> text = instance.value_to_text(id, value);
    if (!text) return "no text";
    const std::optional<double> back = instance.text_to_value(id, text->c_str());
    return "\"" + *text + "\"=" + (back ? exact(*back) : std::string("refused"));
}

// One line per parameter in host order: host id, name, module, flags,
// min, max, default, then text and read-back at min, the quarters, max and
// the default.
std::string describe_parameters(const PluginInstance& instance) {
    std::ostringstream out;
    out << "# host id\tname\tmodule\tflags\tmin\tmax\tdefault\t"
           "text=read back at min, 1/4, 1/2, 3/4, max, default\n";
    for (std::uint32_t i = 0; i < instance.param_count(); ++i) {
        const std::optional<clap_param_info_t> info = instance.param_info(i);
        if (!info) {
            out << "no info at " << i << "\n";
            continue;
        }
        out << info->id << '\t' << info->name << '\t' << info->module << '\t' << info->flags << '\t'
            << exact(info->min_value) << '\t' << exact(info->max_value) << '\t' << exact(info->default_value);
        const double span = info->max_value - info->min_value;
        for (const double at : {0.0, 0.25, 0.5, 0.75, 1.0}) {
            out << '\t' << text_and_readback(instance, info->id, info->min_value + at * span);
        }
        out << '\t' << text_and_readback(instance, info->id, info->default_value) << '\n';
    }
    return out.str();
}

TEST_F(PluginHost, ParameterListIsTheOneHostsAlreadyKnow) {
    auto instance = make();
    const std::string actual = describe_parameters(*instance);
    const std::string expected = read_file(std::filesystem::path(TSL2_TEST_DATA) / "host_param_list.tsv");
    EXPECT_EQ(instance->param_count(), 187u);
    if (actual != expected) {
        ADD_FAILURE() << "the parameter list differs from tests/data/host_param_list.tsv; actual written to "
                      << keep_actual("host_param_list.tsv", actual);
    }
}

TEST_F(PluginHost, FreshStateIsByteForByteTheOneHostsAlreadyKeep) {
    auto instance = make();
    const std::optional<std::string> blob = instance->save_state();
    ASSERT_TRUE(blob);
    ASSERT_GE(blob->size(), 8u);
    const std::string body = blob->substr(8);
    std::uint64_t length = 0;
    for (std::size_t i = 0; i < 8; ++i) length |= std::uint64_t{static_cast<unsigned char>((*blob)[i])} << (8 * i);
    EXPECT_EQ(length, body.size()) << "the length field counts the JSON text";
    const std::string expected = read_file(std::filesystem::path(TSL2_TEST_DATA) / "fresh_state.json");
    if (body != expected) {
        ADD_FAILURE() << "a fresh instance's state differs from tests/data/fresh_state.json; actual written to "
                      << keep_actual("fresh_state.json", body);
    }
}

}  // namespace
