// The CLAP adapter as a host sees it: test_plugin.clap, a small plug-in on
// the framework, loaded with dlopen and driven through entry, factory,
// params, state, ports, latency, render and audio blocks.
#include <gtest/gtest.h>

#include <clap/ext/audio-ports.h>
#include <clap/ext/latency.h>
#include <clap/ext/note-ports.h>
#include <clap/ext/params.h>
#include <clap/ext/state.h>

#include <atomic>
#include <cmath>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <memory>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "framework/clap_extensions.h"
#include "support/audio_thread_probe.h"
#include "support/clap_host.h"
#include "support/counting_observer.h"
#include "support/test_plugin_probe.h"

namespace {

using framework::NoteEvent;
using framework::ProcessMode;
using test_support::EventList;
using test_support::PluginInstance;
using test_support::TestHost;
using test_support::TestPluginProbe;

// Plays the host's part against one shared library and looks at the result from two sides: what
// the CLAP calls return, and what a probe inside the plug-in recorded, reached through a private
// extension. Instances go through init, activate, start_processing and process in that order, and
// most tests stop at the stage they need. The plug-in's output level follows the number of held
// notes, which makes the timing of events visible to the sample. State tests carry saved bytes
// from one instance to another. The last tests count allocations and locks on the audio thread and
// follow the editor's writes out to the host.
constexpr const char* PLUGIN_ID = "org.orvenmark.adapter-test";

// Host numbers of the test plug-in's ids: h = h * 31 + byte, top bit cleared.
constexpr clap_id GAIN = 3165055;
// Worked through for the bytes of "cutoff": the sum is 2945903597, which has the top bit set, and
// taking off 2147483648 leaves this number. Hosts refer to parameters by these numbers in saved
// automation, so a change here would break existing projects.
constexpr clap_id CUTOFF = 798419949;
constexpr clap_id VOICES = 1336493441;
constexpr clap_id SHAPE = 109399969;
constexpr clap_id ENABLED = 537889601;
constexpr clap_id DETUNE = 1063343468;

constexpr std::uint32_t AUTOMATABLE = CLAP_PARAM_IS_AUTOMATABLE;
constexpr std::uint32_t STEPPED = CLAP_PARAM_IS_AUTOMATABLE | CLAP_PARAM_IS_STEPPED;

// The library is opened on first use and then shared by the tests until the process ends, so
// instances cannot outlive its code. Failure aborts, because no test could go on without it and
// the function has to return a reference.
const test_support::ClapLibrary& library() {
    static const auto opened = [] {
        auto lib = test_support::ClapLibrary::open(TSL2_TEST_PLUGIN);
        if (!lib) {
            ADD_FAILURE() << lib.error();
            std::abort();
        }
        return std::move(*lib);
    }();
    return *opened;
}

const clap_plugin_factory_t& factory() { return *library().factory(); }

// Gives direct access to the plug-in's recordings, past the CLAP interface. The reference belongs
// to the instance and must not be used once that is destroyed.
TestPluginProbe& probe_of(const PluginInstance& instance) {
    const auto* handle = instance.extension<test_support::TestProbeHandle>(test_support::TEST_PROBE_EXTENSION);
    if (handle == nullptr) std::abort();
    return *handle->probe;
}

// GoogleTest builds a new fixture for each test, so the host's counters of requests and
// notifications start afresh. The host is a member and the instances are locals of the test body,
// so the instances are gone before the host they point to.
class AdapterHost : public ::testing::Test {
protected:
    // A failed creation aborts because callers dereference the result at once. EXPECT is used for
    // init since the ASSERT macros return without a value and do not compile in a function that
    // returns one.
    std::unique_ptr<PluginInstance> make(TestHost& h) {
        auto instance = PluginInstance::create(factory(), h, PLUGIN_ID);
        if (instance == nullptr) std::abort();
        EXPECT_TRUE(instance->init());
        return instance;
    }
    std::unique_ptr<PluginInstance> make() { return make(host); }
    // Active and processing at 48 kHz, blocks of up to 4096.
    std::unique_ptr<PluginInstance> make_running() {
        auto instance = make();
        EXPECT_TRUE(instance->activate(48'000.0, 1, 4096));
        EXPECT_TRUE(instance->start_processing());
        return instance;
    }

    TestHost host;
};

// Half-open, so neighbouring segments such as 0 to 10 and 10 to 20 meet without sharing or missing
// a sample.
struct Segment {
    std::uint32_t from;
    std::uint32_t to;  // exclusive
    float value;
};

// Compares exactly and stops at the first wrong sample, so a shifted event gives one message
// instead of thousands. Samples outside the segments are not looked at, and the last segment must
// end within the vector.
void expect_segments(const std::vector<float>& samples, const std::vector<Segment>& segments, const char* what) {
    for (const Segment& seg : segments) {
        for (std::uint32_t s = seg.from; s < seg.to; ++s) {
            if (samples[s] != seg.value) {
                ADD_FAILURE() << what << ": sample " << s << " is " << samples[s] << ", expected " << seg.value;
                return;
            }
        }
    }
}

NoteEvent event(NoteEvent::Kind kind, std::uint8_t channel, std::uint8_t number, float value, std::uint32_t timing) {
    NoteEvent e;
    e.kind = kind;
    e.channel = channel;
    e.number = number;
    e.value = value;
    e.timing = timing;
    return e;
}

// Drops the block number the probe keeps with each event, leaving what the tests can compare with
// a plain list; the test of the empty block checks that number itself.
std::vector<NoteEvent> received(const TestPluginProbe& probe) {
    std::vector<NoteEvent> out;
    for (const auto& e : probe.events()) out.push_back(e.event);
    return out;
}

// --- Entry and factory ---------------------------------------------------------

TEST_F(AdapterHost, EntryReportsVersionOneTwoTwo) {
    const clap_version_t v = library().entry().clap_version;
    EXPECT_EQ(v.major, 1u);
    EXPECT_EQ(v.minor, 2u);
    EXPECT_EQ(v.revision, 2u);
}

TEST_F(AdapterHost, FactoryIsGivenOnlyForItsExactId) {
    // One character less and one more catch a comparison that accepts a prefix, whichever of the
    // two texts is taken as the shorter.
    const struct {
        const char* name;
        const char* id;
        bool found;
    } cases[] = {
        {"exact", "clap.plugin-factory", true},
        {"one character shorter", "clap.plugin-factor", false},
        {"one character longer", "clap.plugin-factoryx", false},
        {"trailing space", "clap.plugin-factory ", false},
        {"other case", "CLAP.PLUGIN-FACTORY", false},
        {"preset discovery factory", "clap.preset-discovery-factory/2", false},
        {"invalidation factory", "clap.plugin-invalidation-factory", false},
        {"empty", "", false},
        {"null", nullptr, false},
    };
    for (const auto& c : cases) {
        const void* f = library().entry().get_factory(c.id);
        EXPECT_EQ(f != nullptr, c.found) << c.name;
    }
}

TEST_F(AdapterHost, FactoryOffersExactlyOnePlugin) {
    const clap_plugin_factory_t& f = factory();
    EXPECT_EQ(f.get_plugin_count(&f), 1u);
    const clap_plugin_descriptor_t* first = f.get_plugin_descriptor(&f, 0);
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(f.get_plugin_descriptor(&f, 1), nullptr);
    // The largest index would turn into -1 as a signed number, or wrap to 0 if one were added, and
    // so slip past a careless range check.
    EXPECT_EQ(f.get_plugin_descriptor(&f, std::numeric_limits<std::uint32_t>::max()), nullptr);

    auto a = make();
    auto b = make();
    EXPECT_EQ(f.get_plugin_count(&f), 1u) << "with instances alive";
    EXPECT_EQ(f.get_plugin_descriptor(&f, 0), first) << "the descriptor is made once";
    EXPECT_EQ(a->clap()->desc, first);
}

TEST_F(AdapterHost, DescriptorHoldsTheRegisteredIdentity) {
    const clap_plugin_descriptor_t& d = *factory().get_plugin_descriptor(&factory(), 0);
    EXPECT_EQ(d.clap_version.major, 1u);
    EXPECT_EQ(d.clap_version.minor, 2u);
    EXPECT_EQ(d.clap_version.revision, 2u);
    EXPECT_STREQ(d.id, "org.orvenmark.adapter-test");
    EXPECT_STREQ(d.name, "Adapter Test");
    EXPECT_STREQ(d.vendor, "Orvenmark");
    EXPECT_STREQ(d.url, "https://orvenmark.example/adapter-test");
    EXPECT_STREQ(d.manual_url, "https://orvenmark.example/adapter-test/manual");
    EXPECT_STREQ(d.support_url, "https://orvenmark.example/support");
    EXPECT_STREQ(d.version, "0.3.1t");
    EXPECT_STREQ(d.description, "Shows what the framework hands a plug-in");
    ASSERT_NE(d.features, nullptr);
    EXPECT_STREQ(d.features[0], "instrument");
    EXPECT_STREQ(d.features[1], "synthesizer");
    EXPECT_STREQ(d.features[2], "stereo");
    EXPECT_EQ(d.features[3], nullptr);
}

TEST_F(AdapterHost, CreatingRefusesEveryIdButTheExactOne) {
    const struct {
        const char* name;
        const char* id;
    } refused[] = {
        {"trailing characters", "org.orvenmark.adapter-testx"},
        {"trailing space", "org.orvenmark.adapter-test "},
        {"one character shorter", "org.orvenmark.adapter-tes"},
        {"other case", "ORG.ORVENMARK.ADAPTER-TEST"},
        {"empty", ""},
        {"null", nullptr},
    };
    for (const auto& c : refused) {
        EXPECT_EQ(factory().create_plugin(&factory(), host.clap(), c.id), nullptr) << c.name;
    }
}

TEST_F(AdapterHost, EachCreationGivesAnIndependentInstance) {
    auto a = make();
    auto b = make();
    ASSERT_NE(a->clap(), b->clap());
    EXPECT_NE(&probe_of(*a), &probe_of(*b));

    EventList set_gain;
    set_gain.param(0, GAIN, 0.25);
    a->flush(set_gain);
    // The memo is plug-in state outside the parameters, so this covers both kinds of data that two
    // instances could share by mistake.
    probe_of(*a).set_memo("only a");
    EXPECT_EQ(a->param_value(GAIN), 0.25);
    EXPECT_EQ(b->param_value(GAIN), 0.5) << "b keeps its default";
    EXPECT_EQ(probe_of(*b).memo(), "");

    // Destroying one instance must leave the other usable; b is read and activated afterwards to
    // show that it did not depend on a.
    a.reset();  // destroys a
    EXPECT_EQ(b->param_value(GAIN), 0.5);
    EXPECT_TRUE(b->activate(44'100.0, 1, 512));
}

// --- Parameters ----------------------------------------------------------------

TEST_F(AdapterHost, ParameterInfoShowsNormalisedFloatsAndStepIndices) {
    // Continuous parameters appear to the host as 0 to 1 and stepped ones as an index from 0. The
    // 16 voices thus run from 0 to 15 with 8 voices at index 7, and a gain of 1 in its range of 0
    // to 2 is 0.5. The rows stand in index order, which is checked too.
    const struct {
        clap_id id;
        const char* name;
        const char* module;
        std::uint32_t flags;
        double max;
        double default_value;
    } expected[] = {
        {GAIN, "Gain", "", AUTOMATABLE, 1.0, 0.5},
        {CUTOFF, "Cutoff", "", AUTOMATABLE, 1.0, 0.470606203750988},  // ((1000-20)/19980)^0.25
        {VOICES, "Voices", "", STEPPED, 15.0, 7.0},
        {SHAPE, "Shape", "", STEPPED, 2.0, 1.0},
        {ENABLED, "Enabled", "", STEPPED, 1.0, 1.0},
        {DETUNE, "Detune", "Osc 2", AUTOMATABLE, 1.0, 0.5},
    };
    auto instance = make();
    ASSERT_EQ(instance->param_count(), std::size(expected));
    for (std::uint32_t i = 0; i < std::size(expected); ++i) {
        const auto& e = expected[i];
        const auto info = instance->param_info(i);
        ASSERT_TRUE(info) << e.name;
        EXPECT_EQ(info->id, e.id) << e.name;
        EXPECT_STREQ(info->name, e.name);
        EXPECT_STREQ(info->module, e.module) << e.name;
        EXPECT_EQ(info->flags, e.flags) << e.name;
        EXPECT_EQ(info->min_value, 0.0) << e.name;
        EXPECT_EQ(info->max_value, e.max) << e.name;
        EXPECT_NEAR(info->default_value, e.default_value, 1e-6) << e.name;
        EXPECT_NEAR(*instance->param_value(e.id), e.default_value, 1e-6) << e.name << " starts at its default";
    }
    EXPECT_FALSE(instance->param_info(static_cast<std::uint32_t>(std::size(expected))));
}

TEST_F(AdapterHost, HostValuesAndTextsConvertBothWays) {
    // Each text must also lead back to its value, so the rows use values that their printed digits
    // give exactly. Gain 0.25 is 0.5 on the scale of 0 to 2, and voices index 3 is 4 voices
    // because index 0 is one voice.
    const struct {
        const char* name;
        clap_id id;
        double value;
        const char* text;
    } cases[] = {
        {"gain quarter", GAIN, 0.25, "0.50"},
        {"gain top", GAIN, 1.0, "2.00"},
        {"cutoff bottom", CUTOFF, 0.0, "20.0 Hz"},
        {"cutoff top", CUTOFF, 1.0, "20000.0 Hz"},
        {"cutoff 0.25^0.25", CUTOFF, 0.7071067811865476, "5015.0 Hz"},  // 20 + 19980 x 0.25
        {"voices index 3", VOICES, 3.0, "4"},
        {"voices last index", VOICES, 15.0, "16"},
        {"shape index 2", SHAPE, 2.0, "Square"},
        {"shape index 0", SHAPE, 0.0, "Sine"},
        {"switch off", ENABLED, 0.0, "Off"},
        {"switch on", ENABLED, 1.0, "On"},
        {"detune three quarters", DETUNE, 0.75, "0.5 st"},
        {"detune bottom", DETUNE, 0.0, "-1 st"},
    };
    auto instance = make();
    for (const auto& c : cases) {
        EXPECT_EQ(instance->value_to_text(c.id, c.value), c.text) << c.name;
        const auto back = instance->text_to_value(c.id, c.text);
        ASSERT_TRUE(back) << c.name;
        // The tolerance leaves room for rounding in the conversion, such as the fourth root that
        // turns a frequency back into a cutoff value.
        EXPECT_NEAR(*back, c.value, 1e-6) << c.name;
    }
    // Stepped values go to their step by truncation, as CLAP defines it.
    EXPECT_EQ(instance->value_to_text(SHAPE, 1.99), "Saw");
    EXPECT_EQ(instance->value_to_text(VOICES, 99.0), "16");
    EXPECT_EQ(instance->text_to_value(VOICES, "40"), 15.0) << "typed values are clamped";
}

TEST_F(AdapterHost, TextsThatDoNotParseAndUnknownIdsAreRefused) {
    auto instance = make();
    EXPECT_FALSE(instance->text_to_value(GAIN, "loud"));
    EXPECT_FALSE(instance->text_to_value(SHAPE, "Triangle"));
    EXPECT_FALSE(instance->text_to_value(SHAPE, "saw")) << "choice names are case-sensitive";
    // A typed fraction is refused for a stepped parameter, unlike a fractional value sent by the
    // host, which is cut down to its step.
    EXPECT_FALSE(instance->text_to_value(VOICES, "4.5"));
    EXPECT_FALSE(instance->text_to_value(12345, "1"));
    EXPECT_FALSE(instance->value_to_text(12345, 0.5));
    EXPECT_FALSE(instance->param_value(12345));
    EXPECT_FALSE(instance->value_to_text(GAIN, std::nan("")));
}

TEST_F(AdapterHost, ValueTextIsCutToTheHostsBuffer) {
    auto instance = make();
    // The size includes the terminating zero: 4 bytes hold "200" of "20000.0 Hz", and 1 byte holds
    // an empty text, which still counts as success. With 0 bytes not even the terminator fits, so
    // the call fails.
    EXPECT_EQ(instance->value_to_text(CUTOFF, 1.0, 4), "200");
    EXPECT_EQ(instance->value_to_text(SHAPE, 2.0, 1), "");
    EXPECT_FALSE(instance->value_to_text(SHAPE, 2.0, 0));
}

TEST_F(AdapterHost, ParameterEventsSetValuesWithTruncationAndSaturation) {
    // Out-of-range values must be limited before they become an integer, since converting 1e300 or
    // an infinity to one is undefined in C++. NaN has no nearest step, so the event is ignored and
    // the default stays: 0.5 for gain, 7 for voices.
    const struct {
        const char* name;
        clap_id id;
        double sent;
        double expected;
    } cases[] = {
        {"float inside", GAIN, 0.75, 0.75},
        {"float above", GAIN, 1.5, 1.0},
        {"float below", GAIN, -0.2, 0.0},
        {"float NaN keeps the value", GAIN, std::nan(""), 0.5},
        {"step truncated", VOICES, 7.9, 7.0},
        {"step below", VOICES, -3.0, 0.0},
        {"step far above", VOICES, 1e300, 15.0},
        {"step infinite", VOICES, -std::numeric_limits<double>::infinity(), 0.0},
        {"step NaN keeps the value", VOICES, std::nan(""), 7.0},
        {"choice", SHAPE, 2.0, 2.0},
        {"switch off", ENABLED, 0.0, 0.0},
    };
    for (const auto& c : cases) {
        // A new instance for each case, so the rows that keep the value can name the default as
        // the expected result.
        auto instance = make();
        EventList events;
        events.param(0, c.id, c.sent);
        instance->flush(events);
        EXPECT_EQ(instance->param_value(c.id), c.expected) << c.name;
    }
}

TEST_F(AdapterHost, CookieOfAnotherParameterOrInstanceIsNotTrusted) {
    auto a = make();
    auto b = make();
    // A cookie is a pointer the plug-in gives out with a parameter and the host may send back to
    // save a lookup. The event's id has to win when the two disagree, as the mismatched cookies
    // below show.
    void* a_gain_cookie = a->param_info_by_id(GAIN)->cookie;
    void* a_voices_cookie = a->param_info_by_id(VOICES)->cookie;
    ASSERT_NE(a_gain_cookie, nullptr);

    EventList events;
    events.param(0, GAIN, 0.125, a_gain_cookie);     // a's own cookie
    events.param(0, SHAPE, 2.0, a_voices_cookie);    // a cookie naming another parameter
    a->flush(events);
    EXPECT_EQ(a->param_value(GAIN), 0.125);
    EXPECT_EQ(a->param_value(SHAPE), 2.0);
    // Voices still at its default proves that the event carrying its cookie did not land there.
    EXPECT_EQ(a->param_value(VOICES), 7.0);

    EventList foreign;
    foreign.param(0, GAIN, 0.75, a_gain_cookie);  // a's cookie sent to b
    b->flush(foreign);
    EXPECT_EQ(b->param_value(GAIN), 0.75);
    EXPECT_EQ(a->param_value(GAIN), 0.125) << "b's event must not reach a";
}

// --- State ---------------------------------------------------------------------

// Every parameter away from its default and a memo.
void change_everything(PluginInstance& instance) {
    EventList events;
    events.param(0, GAIN, 0.3);
    events.param(0, CUTOFF, 0.9);
    events.param(0, VOICES, 12.0);
    events.param(0, SHAPE, 2.0);
    events.param(0, ENABLED, 0.0);
    events.param(0, DETUNE, 0.1);
    instance.flush(events);
    // The quotes have to be escaped in JSON and the last two bytes are one UTF-8 character, so the
    // memo comes back intact only if both survive writing and parsing.
    probe_of(instance).set_memo("a memo with \"quotes\" and \xc3\xa9");
}

std::vector<double> values_of(const PluginInstance& instance) {
    std::vector<double> values;
    for (clap_id id : {GAIN, CUTOFF, VOICES, SHAPE, ENABLED, DETUNE}) values.push_back(*instance.param_value(id));
    return values;
}

TEST_F(AdapterHost, SaveLoadSaveGivesIdenticalBytesInAFreshInstance) {
    auto source = make();
    change_everything(*source);
    const auto blob = source->save_state();
    ASSERT_TRUE(blob);
    ASSERT_GE(blob->size(), 8u);
    std::uint64_t length = 0;
    // Byte i carries bits 8i and up, so the bytes 44 and 1 followed by zeros mean 44 + 256 = 300.
    // The cast to unsigned char matters where char is signed: a byte above 127 would otherwise be
    // negative and set all the higher bits.
    for (int i = 0; i < 8; ++i) length |= std::uint64_t{static_cast<unsigned char>((*blob)[i])} << (8 * i);
    EXPECT_EQ(length, blob->size() - 8) << "little-endian length of the JSON that follows";
    EXPECT_NE(blob->find("\"version\":\"0.3.1t\""), std::string::npos);

    auto fresh = make();
    ASSERT_TRUE(fresh->load_state(*blob));
    // Identical bytes ask more than equal values: key order and number texts must come out the
    // same after a round trip through the parser.
    EXPECT_EQ(fresh->save_state(), blob);
    EXPECT_EQ(values_of(*fresh), values_of(*source));
    EXPECT_EQ(probe_of(*fresh).memo(), probe_of(*source).memo());
}

TEST_F(AdapterHost, StreamsMovingOneBytePerCallStillWork) {
    auto source = make();
    change_everything(*source);
    const auto blob = source->save_state();
    ASSERT_TRUE(blob);
    // A CLAP stream may move fewer bytes than asked for, so the adapter has to repeat its calls
    // until everything is through, in the 8-byte length as well as in the text.
    EXPECT_EQ(source->save_state(1), blob) << "a host stream taking one byte per write";

    auto fresh = make();
    ASSERT_TRUE(fresh->load_state(*blob, 1)) << "a host stream giving one byte per read";
    EXPECT_EQ(fresh->save_state(), blob);
}

TEST_F(AdapterHost, BrokenStreamsFailAndChangeNothing) {
    auto source = make();
    change_everything(*source);
    const std::string blob = *source->save_state();

    // The fixed seed gives the same bytes on each run, so a failure can be repeated.
    std::mt19937 random(20240611);
    std::string noise(1 << 20, '\0');
    for (char& c : noise) c = static_cast<char>(random() & 0xff);
    // Noise behind a length that matches it: the JSON parse must refuse it.
    std::string framed_noise = noise;
    // The length does not count its own 8 bytes: 1048576 - 8 = 1048568. With any other number the
    // load could fail on the length before the noise reached the parser.
    const std::uint64_t framed_length = noise.size() - 8;
    for (int i = 0; i < 8; ++i) framed_noise[i] = static_cast<char>((framed_length >> (8 * i)) & 0xff);

    const struct {
        const char* name;
        std::string data;
        std::size_t fail_after;  // the stream reports an error from here on
    } cases[] = {
        {"empty stream", "", SIZE_MAX},
        {"half a length", blob.substr(0, 4), SIZE_MAX},
        {"length only", blob.substr(0, 8), SIZE_MAX},
        {"last byte missing", blob.substr(0, blob.size() - 1), SIZE_MAX},
        {"half the text", blob.substr(0, blob.size() / 2), SIZE_MAX},
        {"read error in the text", blob, blob.size() - 10},
        {"read error at once", blob, 0},
        {"1 MiB of random bytes", noise, SIZE_MAX},
        {"1 MiB of framed random bytes", framed_noise, SIZE_MAX},
    };
    for (const auto& c : cases) {
        auto instance = make();
        // The starting point differs from the defaults, so a load that first clears the instance
        // and then fails is caught as well as one that applies half of the data.
        EventList events;
        events.param(0, VOICES, 2.0);
        instance->flush(events);
        probe_of(*instance).set_memo("before");
        const auto before = instance->save_state();
        // SIZE_MAX marks the rows whose stream simply ends; the others report a read error after
        // the given number of bytes, which is a different path through the reading code.
        const bool loaded = c.fail_after == SIZE_MAX ? instance->load_state(c.data)
                                                     : instance->load_state_failing(c.data, c.fail_after);
        EXPECT_FALSE(loaded) << c.name;
        EXPECT_EQ(instance->save_state(), before) << c.name;
        EXPECT_EQ(probe_of(*instance).memo(), "before") << c.name;
    }
}

TEST_F(AdapterHost, LoadWhileInactiveLeavesTheRestoreToTheNextActivation) {
    auto source = make();
    change_everything(*source);
    const std::string blob = *source->save_state();

    auto instance = make();
    ASSERT_TRUE(instance->load_state(blob));
    TestPluginProbe& probe = probe_of(*instance);
    // The restore hook is for a plug-in that is already active. Here the values wait in the
    // parameters, and the initialisation that comes with activation is early enough to pick them
    // up.
    EXPECT_EQ(probe.restore_calls(), 0u);
    EXPECT_EQ(probe.initialize_calls(), 0u);

    ASSERT_TRUE(instance->activate(48'000.0, 1, 512));
    ASSERT_TRUE(instance->start_processing());
    instance->process(16, EventList{});
    EXPECT_EQ(probe.restore_calls(), 0u);
    EXPECT_FLOAT_EQ(probe.last_block()->gain_seen, 0.6f) << "host value 0.3 of 0..2";
}

TEST_F(AdapterHost, LoadWhileActiveRunsOnlyTheRestoreHook) {
    auto source = make();
    change_everything(*source);
    const std::string blob = *source->save_state();

    auto instance = make_running();
    instance->process(64, EventList{});
    TestPluginProbe& probe = probe_of(*instance);
    // Activation and start_processing have already raised both counters, so the load is measured
    // against these values and not against zero.
    const auto initialized = probe.initialize_calls();
    const auto resets = probe.reset_calls();

    ASSERT_TRUE(instance->load_state(blob));
    EXPECT_EQ(probe.restore_calls(), 1u);
    EXPECT_EQ(probe.initialize_calls(), initialized) << "no initialisation behind the audio thread's back";
    EXPECT_EQ(probe.reset_calls(), resets);
    EXPECT_EQ(host.restart_requests(), 0);

    instance->process(64, EventList{});
    EXPECT_EQ(probe.last_block()->restores_seen, 1u);
    EXPECT_FLOAT_EQ(probe.last_block()->gain_seen, 0.6f);

    // Twenty bytes are the whole length and 12 bytes of text, so the load breaks off inside the
    // JSON.
    EXPECT_FALSE(instance->load_state(blob.substr(0, 20)));
    EXPECT_EQ(probe.restore_calls(), 1u) << "a failed load restores nothing";

    instance->stop_processing();
    // The instance is stopped but not deactivated, so a restore cannot be left to a later
    // activation and the hook has to run again.
    ASSERT_TRUE(instance->load_state(blob));
    EXPECT_EQ(probe.restore_calls(), 2u) << "active but not processing is still active";
}

TEST_F(AdapterHost, RestoreHookCanAskTheHostForARestart) {
    auto source = make();
    // This memo is what makes the plug-in's restore hook ask for a restart; the memo in the test
    // before leaves the host's count at 0. It travels inside the saved state, so the hook meets it
    // just after the load.
    probe_of(*source).set_memo("restart");
    const std::string blob = *source->save_state();

    auto instance = make_running();
    ASSERT_TRUE(instance->load_state(blob));
    EXPECT_EQ(host.restart_requests(), 1);
}

TEST_F(AdapterHost, StateCallsOnTheHostsAudioThreadAreRefused) {
    auto source = make();
    change_everything(*source);
    const std::string blob = *source->save_state();

    auto instance = make_running();
    const auto before = instance->save_state();
    {
        // While this object lives, the host's thread check answers that the current thread is the
        // audio thread. No second thread is involved, and after the closing brace the same calls
        // work again.
        const test_support::AudioThreadScope audio;
        EXPECT_FALSE(instance->load_state(blob));
        EXPECT_FALSE(instance->save_state());
    }
    EXPECT_EQ(instance->save_state(), before);
    EXPECT_EQ(probe_of(*instance).restore_calls(), 0u);
}

TEST_F(AdapterHost, StateLoadsFromAnyThreadWhenTheHostOffersNoThreadCheck) {
    // Without the thread-check extension the plug-in cannot ask which thread it is on, so it has
    // to accept the call. Refusing in doubt would make state unusable in such hosts.
    TestHost plain_host({.offers_thread_check = false, .offers_latency = true});
    auto source = make(plain_host);
    change_everything(*source);
    const std::string blob = *source->save_state();

    auto instance = make(plain_host);
    const test_support::AudioThreadScope audio;
    EXPECT_TRUE(instance->load_state(blob));
    EXPECT_EQ(instance->save_state(), blob);
}

// --- Activation, latency, render -------------------------------------------------

TEST_F(AdapterHost, LatencyIsReportedAtEachActivation) {
    // The first activation sends no notification, and neither does a repeat at the same rate: the
    // host hears of a latency only when it differs from that of the activation before. The counts
    // add up because all steps share one instance.
    const struct {
        double rate;
        std::uint32_t latency;  // the test plug-in reports one sample per 1000 Hz
        int changes;            // host notifications so far
    } steps[] = {
        {44'100.0, 44, 0}, {48'000.0, 48, 1}, {48'000.0, 48, 1}, {96'000.0, 96, 2}, {8'000.0, 8, 3},
    };
    auto instance = make();
    for (const auto& s : steps) {
        ASSERT_TRUE(instance->activate(s.rate, 1, 256)) << s.rate;
        EXPECT_EQ(instance->latency(), s.latency) << s.rate;
        EXPECT_EQ(host.latency_changes(), s.changes) << s.rate;
        // CLAP activates only an inactive plug-in, so the round has to end here before the next
        // rate can be tried.
        instance->deactivate();
    }
}

TEST_F(AdapterHost, RefusedConfigurationLeavesThePluginInactive) {
    auto instance = make();
    EXPECT_FALSE(instance->activate(500.0, 1, 256)) << "the plug-in refuses rates below 1 kHz";
    // NaN fails every ordered comparison, so a test for "zero or less" would let it through; the
    // rate has to be required to be above zero.
    EXPECT_FALSE(instance->activate(std::nan(""), 1, 256));
    EXPECT_FALSE(instance->activate(0.0, 1, 256));
    EXPECT_FALSE(instance->activate(-48'000.0, 1, 256));
    EXPECT_EQ(probe_of(*instance).initialize_calls(), 1u) << "only 500 Hz reached the plug-in";
    EXPECT_FALSE(instance->start_processing());
    // Processing without an activation is answered with an error, and the block count below shows
    // that the plug-in's own code was not entered.
    EXPECT_EQ(instance->process(16, EventList{}), CLAP_PROCESS_ERROR);
    EXPECT_EQ(probe_of(*instance).blocks(), 0u);

    // An earlier refusal leaves nothing behind: the same instance activates and runs with a good
    // rate.
    EXPECT_TRUE(instance->activate(48'000.0, 1, 256));
    EXPECT_TRUE(instance->start_processing());
    EXPECT_EQ(instance->process(16, EventList{}), CLAP_PROCESS_CONTINUE);
}

TEST_F(AdapterHost, ActivationHandsOverRateBufferSizesAndLayout) {
    auto instance = make();
    ASSERT_TRUE(instance->activate(88'200.0, 32, 1024));
    const auto config = probe_of(*instance).last_config();
    ASSERT_TRUE(config);
    // The host's rate is a double and the plug-in's a float; 88200 is exact in both, so equality
    // is a fair test.
    EXPECT_EQ(config->sample_rate, 88'200.0f);
    EXPECT_EQ(config->min_buffer_size, 32u);
    EXPECT_EQ(config->max_buffer_size, 1024u);
    EXPECT_EQ(config->process_mode, ProcessMode::Realtime);
    const auto layout = probe_of(*instance).last_layout();
    ASSERT_TRUE(layout);
    EXPECT_EQ(layout->main_input_channels, 0u);
    EXPECT_EQ(layout->main_output_channels, 2u);
    EXPECT_FALSE(layout->has_main_input());
}

TEST_F(AdapterHost, RenderModeReachesInitialisationAndEveryBlock) {
    auto instance = make();
    const auto* render = instance->extension<clap_plugin_render_t>(CLAP_EXT_RENDER);
    ASSERT_NE(render, nullptr);
    EXPECT_FALSE(render->has_hard_realtime_requirement(instance->clap()));
    EXPECT_FALSE(render->set(instance->clap(), 7)) << "unknown modes are refused";

    // Set before activation, because the configuration takes the mode at that moment, while blocks
    // report the mode in force when they run.
    ASSERT_TRUE(render->set(instance->clap(), CLAP_RENDER_OFFLINE));
    ASSERT_TRUE(instance->activate(48'000.0, 1, 512));
    ASSERT_TRUE(instance->start_processing());
    TestPluginProbe& probe = probe_of(*instance);
    EXPECT_EQ(probe.last_config()->process_mode, ProcessMode::Offline);
    instance->process(32, EventList{});
    EXPECT_EQ(probe.last_block()->mode, ProcessMode::Offline);

    // A switch while active shows in the next block; the configuration of the
    // running activation stays what it was.
    ASSERT_TRUE(render->set(instance->clap(), CLAP_RENDER_REALTIME));
    instance->process(32, EventList{});
    EXPECT_EQ(probe.last_block()->mode, ProcessMode::Realtime);
    EXPECT_EQ(probe.last_config()->process_mode, ProcessMode::Offline);
}

TEST_F(AdapterHost, SmoothingTimesFollowTheActivationRate) {
    // A glide of 1 ms takes 48 samples at 48 kHz, 96 at 96 kHz and 24 at 24 kHz. After 24 samples
    // it is therefore at 0.5, 0.25 and 1. A smoother still set up for another rate would miss
    // these values.
    const struct {
        double rate;
        float after_24_samples;  // 1 ms glide from 0 to 1: 24 of rate/1000 steps
    } cases[] = {{48'000.0, 0.5f}, {96'000.0, 0.25f}, {24'000.0, 1.0f}};
    for (const auto& c : cases) {
        auto instance = make();
        ASSERT_TRUE(instance->activate(c.rate, 1, 512));
        ASSERT_TRUE(instance->start_processing());
        // One block at the default, which is plain 0, gives the glide its starting point before
        // the target jumps to 1.
        instance->process(8, EventList{});
        EventList to_top;
        to_top.param(0, DETUNE, 1.0);  // plain 1
        instance->process(24, to_top);
        EXPECT_NEAR(probe_of(*instance).last_block()->detune_smoothed, c.after_24_samples, 1e-5) << c.rate;
    }
}

TEST_F(AdapterHost, StartingToProcessAndResetReachThePlugin) {
    auto instance = make();
    TestPluginProbe& probe = probe_of(*instance);
    ASSERT_TRUE(instance->activate(48'000.0, 1, 512));
    // Activation alone does not reset the plug-in. The reset comes with start_processing, so
    // stopping and starting again begins without old notes.
    EXPECT_EQ(probe.reset_calls(), 0u);
    ASSERT_TRUE(instance->start_processing());
    EXPECT_EQ(probe.reset_calls(), 1u);

    EventList notes;
    notes.note_on(0, 60, 1.0);
    instance->process(8, notes);
    EXPECT_EQ(instance->output(1)[7], 1.0f) << "a note is held";
    instance->reset();
    EXPECT_EQ(probe.reset_calls(), 2u);
    instance->process(8, EventList{});
    EXPECT_EQ(instance->output(1)[0], 0.0f) << "the reset let go of it";
}

// --- Audio blocks ----------------------------------------------------------------

TEST_F(AdapterHost, NoteEventsSoundFromTheirSample) {
    auto instance = make_running();
    EventList events;
    // CLAP notes and raw MIDI go into the same block and must come out as one ordered stream. MIDI
    // status 0x90 is a note on for channel 0, and its velocity 127 becomes 1.0. The level steps by
    // a whole 1 per held note whatever its velocity.
    events.note_on(10, 60, 0.5);
    events.midi(20, 0x90, 64, 127);
    events.note_off(40, 60, 0.25);
    ASSERT_EQ(instance->process(64, events), CLAP_PROCESS_CONTINUE);

    expect_segments(instance->output(0), {{0, 10, 0.0f}, {10, 20, 1.0f}, {20, 40, 2.0f}, {40, 64, 1.0f}}, "left");
    expect_segments(instance->output(1), {{0, 10, 0.0f}, {10, 20, 1.0f}, {20, 40, 2.0f}, {40, 64, 1.0f}}, "right");
    const std::vector<NoteEvent> expected = {
        event(NoteEvent::Kind::NoteOn, 0, 60, 0.5f, 10),
        event(NoteEvent::Kind::NoteOn, 0, 64, 1.0f, 20),
        event(NoteEvent::Kind::NoteOff, 0, 60, 0.25f, 40),
    };
    EXPECT_EQ(received(probe_of(*instance)), expected);
}

TEST_F(AdapterHost, MidiMessagesArriveAsNormalisedEvents) {
    using K = NoteEvent::Kind;
    // The high half of the status byte is the kind and the low half the channel, so 0x93 is a note
    // on for channel 3; with velocity 0 MIDI defines it as a note off. A bend has 14 bits, low
    // part first: 0x40 x 128 + 0 = 8192, divided by 16383. The centre is therefore slightly above
    // 0.5, and full range still reaches 1. An empty expected value means that no event arrives.
    const struct {
        const char* name;
        std::uint8_t bytes[3];
        std::optional<NoteEvent> expected;  // timing filled in below
    } cases[] = {
        {"note on", {0x93, 60, 100}, event(K::NoteOn, 3, 60, 100.0f / 127.0f, 0)},
        {"note on with velocity 0", {0x93, 60, 0}, event(K::NoteOff, 3, 60, 0.0f, 0)},
        {"note off", {0x82, 61, 64}, event(K::NoteOff, 2, 61, 64.0f / 127.0f, 0)},
        {"poly pressure", {0xa1, 62, 127}, event(K::PolyPressure, 1, 62, 1.0f, 0)},
        {"mod wheel", {0xb0, 1, 127}, event(K::ControlChange, 0, 1, 1.0f, 0)},
        {"any controller", {0xbf, 74, 0}, event(K::ControlChange, 15, 74, 0.0f, 0)},
        {"channel pressure", {0xd5, 127, 0}, event(K::ChannelPressure, 5, 0, 1.0f, 0)},
        {"bend centre", {0xe0, 0x00, 0x40}, event(K::PitchBend, 0, 0, 8192.0f / 16383.0f, 0)},
        {"bend top", {0xe0, 0x7f, 0x7f}, event(K::PitchBend, 0, 0, 1.0f, 0)},
        {"bend bottom", {0xe4, 0, 0}, event(K::PitchBend, 4, 0, 0.0f, 0)},
        {"program change", {0xc0, 5, 0}, std::nullopt},
        {"clock", {0xf8, 0, 0}, std::nullopt},
        {"data byte above 127", {0x90, 200, 10}, std::nullopt},
        {"running status", {0x40, 64, 0}, std::nullopt},
    };
    for (const auto& c : cases) {
        // A new instance for each message, since the probe keeps collecting and earlier events
        // would show up in the list.
        auto instance = make_running();
        EventList events;
        events.midi(5, c.bytes[0], c.bytes[1], c.bytes[2]);
        instance->process(16, events);
        std::vector<NoteEvent> expected;
        if (c.expected) {
            expected.push_back(*c.expected);
            expected.back().timing = 5;
        }
        EXPECT_EQ(received(probe_of(*instance)), expected) << c.name;
    }
}

TEST_F(AdapterHost, ClapNoteKindsArriveAsEvents) {
    using K = NoteEvent::Kind;
    auto instance = make_running();
    EventList events;
    events.note_on(1, 70, 0.75, 9);
    events.note_expression(2, CLAP_NOTE_EXPRESSION_PRESSURE, 70, 0.5, 9);
    events.note_expression(3, CLAP_NOTE_EXPRESSION_VOLUME, 70, 2.0, 9);  // not taken
    events.note_choke(4, 70, 9);
    events.note_on(5, -1, 1.0);   // wildcard key: no single note
    events.note_on(6, 128, 1.0);  // no such key
    events.note_on(7, 30, 1.7);   // velocity beyond the range
    events.note_off(8, 30, std::nan(""));
    instance->process(16, events);

    // Five of the eight events arrive. Pressure for a note becomes poly pressure, and a choke
    // becomes a note off with value 0. Volume is skipped, and so are keys outside 0 to 127.
    // Velocity 1.7 is limited to 1, and a NaN velocity becomes 0, so the note off still gets
    // through and the note cannot hang.
    const std::vector<NoteEvent> expected = {
        event(K::NoteOn, 9, 70, 0.75f, 1),  event(K::PolyPressure, 9, 70, 0.5f, 2), event(K::NoteOff, 9, 70, 0.0f, 4),
        event(K::NoteOn, 0, 30, 1.0f, 7),   event(K::NoteOff, 0, 30, 0.0f, 8),
    };
    EXPECT_EQ(received(probe_of(*instance)), expected);
}

TEST_F(AdapterHost, EventsAreSortedAndKeptInsideTheBlock) {
    using K = NoteEvent::Kind;
    auto instance = make_running();
    EventList events;
    events.note_on(30, 40, 1.0);
    events.note_on(5, 41, 1.0);
    events.midi(5, 0xb0, 64, 127);  // same timing: host order kept
    events.note_on(200, 42, 1.0);   // beyond the 64-frame block
    events.note_on(63, 43, 1.0);
    instance->process(64, events);

    // Sorting has to be stable, as the two events at sample 5 stay in the order sent. The event at
    // 200 is moved to 63, the last frame, and not lost; it was sent before key 43 and stays ahead
    // of it. Both start at 63, so the level goes from 2 to 4 there.
    const std::vector<NoteEvent> expected = {
        event(K::NoteOn, 0, 41, 1.0f, 5),  event(K::ControlChange, 0, 64, 1.0f, 5), event(K::NoteOn, 0, 40, 1.0f, 30),
        event(K::NoteOn, 0, 42, 1.0f, 63), event(K::NoteOn, 0, 43, 1.0f, 63),
    };
    EXPECT_EQ(received(probe_of(*instance)), expected);
    expect_segments(instance->output(1), {{0, 5, 0.0f}, {5, 30, 1.0f}, {30, 63, 2.0f}, {63, 64, 4.0f}}, "held");
}

TEST_F(AdapterHost, EventsOfAnEmptyBlockArriveAtTheStartOfTheNext) {
    using K = NoteEvent::Kind;
    auto instance = make_running();
    TestPluginProbe& probe = probe_of(*instance);
    EventList empty_block;
    empty_block.note_on(0, 50, 1.0);
    empty_block.note_off(3, 51, 0.0);
    // A block without frames has no sample to place an event on, yet losing a note off would leave
    // a note sounding. The events are kept back, so the plug-in sees this block with none.
    ASSERT_EQ(instance->process(0, empty_block), CLAP_PROCESS_CONTINUE);
    EXPECT_EQ(probe.last_block()->frames, 0u);
    EXPECT_EQ(probe.last_block()->events, 0u);

    EventList next;
    next.note_on(0, 52, 1.0);
    instance->process(8, next);
    // Events kept back come first and at timing 0, even the one sent for sample 3, because their
    // own block is over. The new block's events follow.
    const std::vector<NoteEvent> expected = {
        event(K::NoteOn, 0, 50, 1.0f, 0),
        event(K::NoteOff, 0, 51, 0.0f, 0),
        event(K::NoteOn, 0, 52, 1.0f, 0),
    };
    EXPECT_EQ(received(probe), expected);
    // Blocks are counted from 0 and the empty one was number 0, so the three events belong to the
    // second.
    for (const auto& e : probe.events()) EXPECT_EQ(e.block, 1u);

    instance->process(8, EventList{});
    EXPECT_EQ(probe.events().size(), 3u) << "carried once, not again";
}

TEST_F(AdapterHost, ParameterChangesApplyFromTheStartOfTheBlock) {
    auto instance = make_running();
    EventList events;
    events.note_on(0, 60, 1.0);
    events.param(32, GAIN, 0.25);  // plain 0.5
    instance->process(64, events);
    // The change was sent for sample 32 but already holds at sample 0: parameters are taken once
    // per block, unlike notes. One held note times a gain of 0.5 gives 0.5 throughout.
    expect_segments(instance->output(0), {{0, 64, 0.5f}}, "left");
    EXPECT_EQ(instance->param_value(GAIN), 0.25);
}

TEST_F(AdapterHost, HostTempoReachesTheBlockOnlyWhenGiven) {
    // A missing tempo and a tempo of 0 are different answers, which is why the field is optional.
    // The plug-in has to be ready for 0 before it divides by the tempo.
    const struct {
        const char* name;
        std::optional<test_support::TransportInfo> transport;
        std::optional<double> tempo;
        bool playing;
    } cases[] = {
        {"no transport", std::nullopt, std::nullopt, false},
        {"transport without tempo", test_support::TransportInfo{std::nullopt, true}, std::nullopt, true},
        {"tempo, stopped", test_support::TransportInfo{133.5, false}, 133.5, false},
        {"tempo, playing", test_support::TransportInfo{87.25, true}, 87.25, true},
        {"tempo of 0 is still handed over", test_support::TransportInfo{0.0, true}, 0.0, true},
    };
    // One instance runs through the cases in order, so a playing flag left over from the second
    // block would show in the third.
    auto instance = make_running();
    for (const auto& c : cases) {
        instance->process(16, EventList{}, c.transport);
        const auto block = probe_of(*instance).last_block();
        EXPECT_EQ(block->tempo_bpm, c.tempo) << c.name;
        EXPECT_EQ(block->is_playing, c.playing) << c.name;
    }
}

TEST_F(AdapterHost, NarrowerOutputGetsTheChannelsThatFit) {
    auto instance = make();
    // The port declares two channels, but this host brings a buffer for one. The adapter must go
    // by the buffers it is given, since writing the second channel would leave valid memory.
    instance->set_output_channels(1);
    ASSERT_TRUE(instance->activate(48'000.0, 1, 64));
    ASSERT_TRUE(instance->start_processing());
    EventList events;
    events.note_on(0, 60, 1.0);
    instance->process(64, events);
    EXPECT_EQ(probe_of(*instance).last_block()->channels, 1u);
    expect_segments(instance->output(0), {{0, 64, 1.0f}}, "mono");
}

TEST_F(AdapterHost, EveryOutputSampleOfTheBlockIsWritten) {
    auto instance = make_running();
    for (std::uint32_t frames : {1u, 17u, 256u, 512u, 2027u, 4096u}) {
        instance->process(frames, EventList{});
        for (int c = 0; c < 2; ++c) {
            // Silence has to be written as real zeros. A plug-in that skipped its output when
            // nothing sounds would leave the host's old buffer contents to be heard.
            expect_segments(instance->output(c), {{0, frames, 0.0f}}, "silence");
            // At 4096 frames the block fills the buffer and there is no sample behind it to
            // inspect.
            if (frames < 4096) {
                EXPECT_EQ(instance->output(c)[frames], PluginInstance::UNWRITTEN) << "nothing past the block";
            }
        }
        EXPECT_EQ(probe_of(*instance).last_block()->frames, frames);
    }
}

TEST_F(AdapterHost, EventsBeyondTheBlockCapacityAreDropped) {
    auto instance = make_running();
    EventList events;
    // The remainders keep timings inside the block and data bytes within MIDI's 0 to 127, so that
    // capacity alone can be the reason for a lost event.
    for (std::uint32_t i = 0; i < 5000; ++i) events.midi(i % 4096, 0xb0, 1, static_cast<std::uint8_t>(i % 128));
    // Of 5000 events 4096 arrive and 904 are dropped. Growing the list would mean allocating on
    // the audio thread, which a later test forbids.
    instance->process(4096, events);
    EXPECT_EQ(probe_of(*instance).last_block()->events, 4096u);
}

// --- Ports -----------------------------------------------------------------------

TEST_F(AdapterHost, AudioPortsAreOneStereoOutputAndNoInput) {
    auto instance = make();
    const auto* ports = instance->extension<clap_plugin_audio_ports_t>(CLAP_EXT_AUDIO_PORTS);
    ASSERT_NE(ports, nullptr);
    // The flag asks for inputs when true and outputs when false, here and in the get calls below.
    EXPECT_EQ(ports->count(instance->clap(), true), 0u);
    ASSERT_EQ(ports->count(instance->clap(), false), 1u);
    clap_audio_port_info_t info{};
    ASSERT_TRUE(ports->get(instance->clap(), 0, false, &info));
    EXPECT_EQ(info.id, 0u);
    EXPECT_STREQ(info.name, "Output");
    EXPECT_EQ(info.flags, static_cast<std::uint32_t>(CLAP_AUDIO_PORT_IS_MAIN));
    EXPECT_EQ(info.channel_count, 2u);
    EXPECT_STREQ(info.port_type, CLAP_PORT_STEREO);
    // In-place processing pairs an output with an input, and this plug-in has no input to name.
    EXPECT_EQ(info.in_place_pair, CLAP_INVALID_ID);
    EXPECT_FALSE(ports->get(instance->clap(), 1, false, &info));
    EXPECT_FALSE(ports->get(instance->clap(), 0, true, &info));
}

TEST_F(AdapterHost, NotePortIsOneInputPreferringClapNotes) {
    auto instance = make();
    const auto* ports = instance->extension<clap_plugin_note_ports_t>(CLAP_EXT_NOTE_PORTS);
    ASSERT_NE(ports, nullptr);
    EXPECT_EQ(ports->count(instance->clap(), false), 0u);
    ASSERT_EQ(ports->count(instance->clap(), true), 1u);
    clap_note_port_info_t info{};
    ASSERT_TRUE(ports->get(instance->clap(), 0, true, &info));
    EXPECT_EQ(info.id, 0u);
    // Both dialects are offered, which is why the block tests may mix CLAP notes with raw MIDI in
    // one event list.
    EXPECT_EQ(info.supported_dialects, static_cast<std::uint32_t>(CLAP_NOTE_DIALECT_CLAP | CLAP_NOTE_DIALECT_MIDI));
    EXPECT_EQ(info.preferred_dialect, static_cast<std::uint32_t>(CLAP_NOTE_DIALECT_CLAP));
    EXPECT_GT(std::strlen(info.name), 0u);
    EXPECT_FALSE(ports->get(instance->clap(), 1, true, &info));
    EXPECT_FALSE(ports->get(instance->clap(), 0, false, &info));
}

TEST_F(AdapterHost, ExtensionsThePluginDoesNotOfferAreNull) {
    auto instance = make();
    // The last names are near misses of "clap.params", longer and shorter, to catch a comparison
    // by prefix.
    for (const char* id : {"clap.gui", "clap.timer-support", "clap.tail", "clap.params.x", "clap.param", ""}) {
        EXPECT_EQ(instance->extension<void>(id), nullptr) << id;
    }
    EXPECT_EQ(instance->clap()->get_extension(instance->clap(), nullptr), nullptr);
    for (const char* id : {CLAP_EXT_PARAMS, CLAP_EXT_STATE, CLAP_EXT_AUDIO_PORTS, CLAP_EXT_NOTE_PORTS,
                           CLAP_EXT_LATENCY, CLAP_EXT_RENDER}) {
        EXPECT_NE(instance->extension<void>(id), nullptr) << id;
    }
}

// --- The audio thread --------------------------------------------------------------

using test_support::CountingObserver;

// Keeps the optimiser from removing an allocation whose memory is unused.
void escape(void* p) { asm volatile("" : : "r"(p) : "memory"); }

// The two threads hand over through stage: the other one waits for 1, allocates and then sets 2,
// while this thread stays armed until it sees 2. The foreign allocation thus falls inside the
// counted stretch and would raise the counts if the probe were not tied to one thread.
TEST(AudioThreadProbe, CountsOnlyTheArmedThread) {
    // Both waits are bounded, so a thread that never answers fails the test
    // instead of hanging it.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    const auto waiting = [&deadline] { return std::chrono::steady_clock::now() < deadline; };
    std::atomic<int> stage{0};
    // Started before the probe is armed, because creating a thread allocates on the creating
    // thread.
    std::thread other([&stage, &waiting] {
        while (stage.load() == 0 && waiting()) {
        }
        auto* q = new int(4);
        escape(q);
        delete q;
        stage.store(2);
    });

    test_support::arm_audio_thread_probe();
    auto* p = new int(3);
    escape(p);
    delete p;
    void* m = std::malloc(16);
    escape(m);
    // Growing a block counts as one allocation and not also as a free, even if the memory moves.
    // That is how the totals below come to 3 and 2.
    m = std::realloc(m, 64);
    escape(m);
    std::free(m);
    std::mutex mutex;
    mutex.lock();
    mutex.unlock();
    stage.store(1);
    while (stage.load() != 2 && waiting()) {
    }
    const auto counts = test_support::disarm_audio_thread_probe();
    // Joined before the first ASSERT, since returning early with the thread still joinable would
    // end the whole program.
    other.join();
    ASSERT_EQ(stage.load(), 2) << "the other thread did not run in time";
    EXPECT_EQ(counts.allocations, 3u);  // new, malloc, realloc; not the other thread's
    EXPECT_EQ(counts.frees, 2u);        // delete, free
    EXPECT_EQ(counts.locks, 1u);

    auto* after = new int(5);
    escape(after);
    delete after;
    EXPECT_EQ(test_support::disarm_audio_thread_probe(), counts) << "nothing counted once disarmed";
}

TEST_F(AdapterHost, ProcessAllocatesNothingAndTakesNoLock) {
    auto source = make();
    change_everything(*source);
    const std::string blob = *source->save_state();

    auto instance = make();
    ASSERT_TRUE(instance->activate(48'000.0, 1, 4096));
    // Armed after activate, which may allocate, and before the two calls that run on the audio
    // thread.
    test_support::arm_audio_thread_probe();
    ASSERT_TRUE(instance->start_processing());
    instance->reset();
    const auto startup = test_support::disarm_audio_thread_probe();
    EXPECT_EQ(startup, test_support::AudioThreadCounts{}) << "start_processing and reset";

    CountingObserver observer;
    // The observer does the counting around the plug-in's process call, so the memory that the
    // test's own event lists take in this loop is left out.
    instance->set_process_observer(&observer);
    void* gain_cookie = instance->param_info_by_id(GAIN)->cookie;
    std::uint32_t block = 0;
    for (std::uint32_t frames : {1u, 17u, 256u, 512u, 0u, 2027u, 4096u, 64u}) {
        EventList events;
        // Without the check an empty block would make frames - 1 wrap to 4294967295 and put the
        // events far outside the block.
        const std::uint32_t last = frames > 0 ? frames - 1 : 0;
        events.note_on(0, static_cast<std::int16_t>(40 + block), 0.8);
        // With a cookie here and without one in the next line, both ways of finding a parameter
        // are run under the count.
        events.param(0, GAIN, 0.1 * block, gain_cookie);
        events.param(last / 2, VOICES, block, nullptr);
        events.midi(last / 3, 0xb0, 1, 90);
        events.midi(last / 2, 0xe0, 0x10, 0x50);
        events.midi(last / 2, 0xd0, 40, 0);
        events.note_expression(last, CLAP_NOTE_EXPRESSION_PRESSURE, 40, 0.3);
        events.note_off(last, static_cast<std::int16_t>(40 + block), 0.0);
        const test_support::TransportInfo transport{120.0 + block, block % 2 == 0};
        EXPECT_EQ(instance->process(frames, events, transport), CLAP_PROCESS_CONTINUE);
        // Loading in the middle of the run makes the following blocks take over restored values,
        // so that path is covered by the count too. The load itself is on the main thread and may
        // allocate.
        if (block == 3) {
            ASSERT_TRUE(instance->load_state(blob));  // main thread, between blocks
        }

        EventList flushed;
        flushed.param(0, SHAPE, block % 3);
        test_support::arm_audio_thread_probe();
        {
            const test_support::AudioThreadScope audio;
            instance->flush(flushed);  // an active plug-in is flushed on the audio thread
        }
        const auto flush_counts = test_support::disarm_audio_thread_probe();
        EXPECT_EQ(flush_counts, test_support::AudioThreadCounts{}) << "flush in block " << block;
        ++block;
    }
    // One call for each of the eight sizes, the empty block included; a lower number would mean
    // that some block went uncounted.
    EXPECT_EQ(observer.calls, 8);
    EXPECT_EQ(observer.total.allocations, 0u);
    EXPECT_EQ(observer.total.frees, 0u);
    EXPECT_EQ(observer.total.locks, 0u);
    // Each round sends six note events besides its two parameter changes, so 8 x 6 = 48 can
    // arrive. The bound keeps the zero counts above from being reached by blocks that did no work.
    EXPECT_GT(probe_of(*instance).events().size(), 40u) << "the blocks did carry events";
}

// --- Parameter writes of the editor -------------------------------------------

// Each write one gesture: begin, the value, end, in the order written.
void expect_gain_gestures(const std::vector<PluginInstance::OutputEvent>& events, std::uint32_t gestures) {
    // Checked with ASSERT first, because the loop indexes three events per gesture and would run
    // past the end of a shorter list.
    ASSERT_EQ(events.size(), std::size_t{gestures} * 3);
    for (std::uint32_t i = 0; i < gestures; ++i) {
        const auto& b = events[i * 3];
        const auto& v = events[i * 3 + 1];
        const auto& e = events[i * 3 + 2];
        ASSERT_EQ(b.type, CLAP_EVENT_PARAM_GESTURE_BEGIN) << i;
        ASSERT_EQ(v.type, CLAP_EVENT_PARAM_VALUE) << i;
        ASSERT_EQ(e.type, CLAP_EVENT_PARAM_GESTURE_END) << i;
        ASSERT_TRUE(b.param_id == GAIN && v.param_id == GAIN && e.param_id == GAIN) << i;
        // Write number i carries i % 100 hundredths, so write 250 is 0.50. A lost or swapped write
        // puts the values out of step. The tolerance covers the rounding of a float.
        ASSERT_NEAR(v.value, static_cast<double>(i % 100) / 100.0, 1e-6) << i;
    }
}

TEST_F(AdapterHost, EditorWritesReachTheHostAndABurstIsNeverDropped) {
    // 600 gestures are 1800 events, more than the audio side's ring holds.
    constexpr std::uint32_t BURST = 600;
    auto idle = make();
    ASSERT_TRUE(probe_of(*idle).editor_writes(BURST));
    EXPECT_GT(host.flush_requests(), 0);
    // The last write is number 599, and 599 % 100 gives 0.99. The plug-in's own value is current
    // before the host has collected a single event.
    ASSERT_NEAR(*idle->param_value(GAIN), 0.99, 1e-6) << "the value changed at once";
    idle->flush(EventList{});  // main thread, inactive: everything goes out now
    expect_gain_gestures(idle->output_events(), BURST);

    auto running = make_running();
    // The fixture's host is shared with the idle instance, so the increase is measured from here.
    const int callbacks = host.callback_requests();
    ASSERT_TRUE(probe_of(*running).editor_writes(BURST));
    EXPECT_GT(host.callback_requests(), callbacks) << "what waits asks for the main thread";
    const EventList none;
    // The ring cannot hold the burst at once, so the work alternates: a block empties the ring
    // into the host's output list, and the main-thread callback refills it with what is still
    // waiting. The final check covers order as well as number, so later writes must not overtake
    // those kept back.
    for (int round = 0; round < 4; ++round) {
        running->process(64, none);
        running->on_main_thread();
    }
    expect_gain_gestures(running->output_events(), BURST);
}

}  // namespace
