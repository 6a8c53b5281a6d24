// The instrument as a host sees it: the built libtesselune_v2.clap loaded
// with dlopen and driven through entry, factory, latency, state and blocks.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <clap/ext/latency.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <span>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "lib/plugin_host_fixture.h"
#include "support/audio_thread_probe.h"
#include "support/bounded_child.h"
#include "support/clap_host.h"
#include "support/counting_observer.h"
#include "support/performance.h"
#include "support/signal_probe.h"
#include "support/scratch.h"

namespace {

using test_support::EventList;
using test_support::factory;
using test_support::host_id;
using test_support::library;
using test_support::PLUGIN_ID;
using test_support::PluginHost;
using test_support::PluginInstance;
using test_support::render;

// Every sample of both channels is a finite number and no subnormal.
void expect_clean_output(const PluginInstance& instance, std::uint32_t frames, const std::string& what) {
    for (std::size_t ch = 0; ch < 2; ++ch) {
        const std::vector<float>& out = instance.output(ch);
        for (std::uint32_t s = 0; s < frames; ++s) {
            const int kind = std::fpclassify(out[s]);
            // Zero passes because silence is valid output. What is left to fail is NaN, infinity
            // and subnormals.
            if (kind != FP_ZERO && kind != FP_NORMAL) {
                // ADD_FAILURE records and goes on, so the return ends the scan at the first bad
                // sample: one broken block gives one message and not thousands, and the calling
                // test still runs its later blocks.
                ADD_FAILURE() << what << ": channel " << ch << " sample " << s << " is " << out[s];
                return;
            }
        }
    }
}

// --- Entry, factory, descriptor ---------------------------------------------------

TEST_F(PluginHost, FactoryAnswersOnlyItsExactId) {
    // The near misses catch a comparison by prefix: one that looked at the first 19 characters
    // would accept the id with the extra full stop. The null id must come back as not found,
    // without being read.
    const struct {
        const char* name;
        const char* id;
        bool found;
    } cases[] = {
        {"exact", "clap.plugin-factory", true},
        {"one character shorter", "clap.plugin-factor", false},
        {"one character longer", "clap.plugin-factory.", false},
        {"another factory", "clap.preset-discovery-factory", false},
        {"null", nullptr, false},
    };
    for (const auto& c : cases) EXPECT_EQ(library().entry().get_factory(c.id) != nullptr, c.found) << c.name;
    const clap_version_t v = library().entry().clap_version;
    EXPECT_EQ((std::vector<std::uint32_t>{v.major, v.minor, v.revision}), (std::vector<std::uint32_t>{1, 2, 2}));
}

TEST_F(PluginHost, DescriptorNamesTheInstrument) {
    const clap_plugin_factory_t& f = factory();
    EXPECT_EQ(f.get_plugin_count(&f), 1u);
    // Index 1 is one past the single plug-in, so the factory has to check the index before it
    // answers.
    EXPECT_EQ(f.get_plugin_descriptor(&f, 1), nullptr);
    const clap_plugin_descriptor_t* d = f.get_plugin_descriptor(&f, 0);
    ASSERT_NE(d, nullptr);
    EXPECT_EQ((std::vector<std::uint32_t>{d->clap_version.major, d->clap_version.minor, d->clap_version.revision}),
              (std::vector<std::uint32_t>{1, 2, 2}));
    EXPECT_STREQ(d->id, PLUGIN_ID);
    EXPECT_STREQ(d->name, "Tesselune V2");
    EXPECT_STREQ(d->vendor, "Orvenmark");
    EXPECT_STREQ(d->version, "2.2.4b");
    EXPECT_STREQ(d->description, "Tesselune V2 wavetable synthesizer with cymatics visualization");
    EXPECT_STREQ(d->url, d->manual_url);
    EXPECT_STREQ(d->url, d->support_url);
    // The two comparisons above would also hold for three empty strings; the size rules that out.
    EXPECT_GT(std::string_view(d->url).size(), 0u);
    ASSERT_NE(d->features, nullptr);
    std::vector<std::string> features;
    // The feature list carries no count. It ends at a null pointer, and the loop relies on that
    // end.
    for (const char* const* p = d->features; *p != nullptr; ++p) features.emplace_back(*p);
    EXPECT_EQ(features, (std::vector<std::string>{"instrument", "synthesizer", "stereo"}));
}

TEST_F(PluginHost, OnlyTheExactPluginIdCreatesInstances) {
    // The list holds a longer id, one with a trailing space, a shorter one, an empty one and null.
    // The cast gives null the same type as the literals, without which the braced list has no
    // common element type.
    for (const char* id : {"com.orvenmark.tesselune-v2x", "com.orvenmark.tesselune-v2 ", "com.orvenmark.tesselune-v",
                           "", static_cast<const char*>(nullptr)}) {
        EXPECT_EQ(factory().create_plugin(&factory(), host.clap(), id), nullptr) << (id ? id : "null");
    }
    auto a = make();
    auto b = make();
    ASSERT_NE(a->clap(), b->clap());
    EventList set_volume;
    set_volume.param(0, host_id("volume"), 0.125);
    a->flush(set_volume);
    EXPECT_NEAR(*a->param_value(host_id("volume")), 0.125, 1e-6);
    // Only a received the change, so b still reports its default. The check works as long as the
    // default volume stays more than 0.01 away from 0.125.
    EXPECT_GT(std::fabs(*b->param_value(host_id("volume")) - 0.125), 0.01) << "instances share no parameters";
}

// --- Activation -----------------------------------------------------------------

TEST_F(PluginHost, LatencyIsTheLookAheadLessOneSample) {
    // The expected values fit a look-ahead of 2 ms: 48 000 × 0.002 = 96 samples, less one is 95.
    // At 44 100 the product is 88.2, cut to 88, which gives 87.
    const struct {
        double rate;
        std::uint32_t latency;
    } cases[] = {{44'100.0, 87}, {48'000.0, 95}, {96'000.0, 191}};
    auto instance = make();
    // One instance goes through all three rates, so a latency worked out once and kept from the
    // first activation would fail at the second.
    for (const auto& c : cases) {
        ASSERT_TRUE(instance->activate(c.rate, 1, 512)) << c.rate;
        EXPECT_EQ(instance->latency(), c.latency) << c.rate;
        // CLAP allows activate only on a deactivated plug-in, so each round has to end here before
        // the next rate.
        instance->deactivate();
    }
}

// --- Blocks -----------------------------------------------------------------------

EventList& busy_events(EventList& events, std::uint32_t frames, std::uint32_t seed) {
    // Without the guard an empty block would wrap 0 - 1 to 4294967295. With it, blocks of 0 and 1
    // frames both put every event at time 0.
    const std::uint32_t last = frames > 0 ? frames - 1 : 0;
    // Keys run from 36 to 95, so the second note, seven semitones higher, reaches 102 at most and
    // stays within MIDI's 127.
    const auto key = static_cast<std::int16_t>(36 + seed % 60);
    events.note_on(0, key, 1.0);
    // This note gets no note-off here and is still held when the next block starts. Seed 0 leaves
    // key 43 held, and seed 7, whose first key is 36 + 7 = 43, is the one that releases it.
    events.note_on(last / 3, static_cast<std::int16_t>(key + 7), 0.6);
    events.param(last / 4, host_id("osc-gain_1"), 0.2 + 0.1 * (seed % 7));
    events.param(last / 4, host_id("filter-cutoff"), 0.1 * (seed % 10));
    events.midi(last / 2, 0xe0, 0x7f, 0x7f);  // bend fully up
    // Controller 64 is the sustain pedal: down on even seeds, up on odd ones. The note-off below
    // therefore meets a held pedal in every other block.
    events.midi(last / 2, 0xb0, 64, seed % 2 == 0 ? 127 : 0);
    events.midi(last / 2, 0xd0, 100, 0);
    events.note_off(last, key, 0.0);
    return events;
}

TEST_F(PluginHost, OutputStaysCleanForAnyBlockSizeAndRate) {
    // The last two rates are not whole numbers, which catches code that takes the rate for an
    // integer.
    for (const double rate : {8'000.0, 22'050.0, 44'100.0, 48'000.0, 88'200.0, 96'000.0, 192'000.0, 384'000.0,
                              44'099.5, 47'999.99}) {
        auto instance = make_running(rate);
        std::uint32_t seed = 0;
        auto run = [&](std::uint32_t frames, const std::string& what) {
            EventList events;
            // The seed moves on with each call, so successive blocks differ in keys, gain, cutoff
            // and pedal. For a block of 0 frames there are no samples to look at, and the returned
            // status is the whole check.
            EXPECT_EQ(instance->process(frames, busy_events(events, frames, seed++)), CLAP_PROCESS_CONTINUE) << what;
            expect_clean_output(*instance, frames, what);
        };
        for (const std::uint32_t frames : {1u, 17u, 256u, 512u, 2027u, 4096u, 0u}) {
            run(frames, "rate " + std::to_string(rate) + " block " + std::to_string(frames));
        }
        // The seed is the rate cut to an integer, so a failing run of block sizes can be repeated.
        // 44 099.5 gives 44099 and so draws other sizes than 44 100.
        std::mt19937 random(static_cast<std::uint32_t>(rate));
        for (int i = 0; i < 20; ++i) {
            run(std::uniform_int_distribution<std::uint32_t>(0, 4096)(random),
                "rate " + std::to_string(rate) + " random block " + std::to_string(i));
        }
        // The reset comes while notes from the blocks before are still held, and the instance must
        // process again without a new activation.
        instance->reset();
        run(512, "after reset at " + std::to_string(rate));
        // CLAP fixes this order: processing stops before deactivate, and starts again only after
        // activate.
        instance->stop_processing();
        instance->deactivate();
        ASSERT_TRUE(instance->activate(rate, 1, 4096));
        ASSERT_TRUE(instance->start_processing());
        run(512, "after re-activation at " + std::to_string(rate));
    }
}

using test_support::CountingObserver;

TEST_F(PluginHost, ProcessAllocatesNothingFreesNothingAndTakesNoLock) {
    // The state to restore comes from a second instance with its own gain and volume, so loading
    // it changes values in the instance under test.
    auto source = make();
    EventList changes;
    changes.param(0, host_id("osc-gain_1"), 0.3);
    changes.param(0, host_id("volume"), 0.4);
    source->flush(changes);
    const std::string blob = *source->save_state();

    auto instance = make_running();
    CountingObserver observer;
    // The observer is attached once the instance is running, which keeps the allocations of
    // creation and activation out of the counts.
    instance->set_process_observer(&observer);
    std::uint32_t seed = 0;
    for (int round = 0; round < 3; ++round) {
        for (const std::uint32_t frames : {1u, 17u, 256u, 512u, 0u, 2027u, 4096u, 64u}) {
            EventList events;
            instance->process(frames, busy_events(events, frames, seed++));
            // The seed has already moved on, so restores follow the 5th, 10th, 15th and 20th
            // blocks. The block after each one runs with a freshly loaded state, still under the
            // zero counts.
            if (seed % 5 == 0) {
                ASSERT_TRUE(instance->load_state(blob));  // main thread, between blocks
            }
        }
    }
    // Three rounds of eight sizes make 24 calls, empty blocks included. Without this check an
    // observer that was never called would leave the zeros below true for no reason.
    EXPECT_EQ(observer.calls, 24);
    EXPECT_EQ(observer.total.allocations, 0u);
    EXPECT_EQ(observer.total.frees, 0u);
    EXPECT_EQ(observer.total.locks, 0u);
}

// The heaviest patch a host can set: four oscillators of seven unison voices
// each under sixteen held keys, with every effect on, pitch bent and keys
// moving while it plays.
TEST_F(PluginHost, ThickPatchAllocatesNothingFreesNothingAndTakesNoLock) {
    auto instance = make_running();
    EventList settings;
    for (int n = 1; n <= 4; ++n) {
        settings.param(0, host_id("osc-on_" + std::to_string(n)), 1.0);
        settings.param(0, host_id("osc-uni-voices_" + std::to_string(n)), 7.0);
    }
    // These ids must match the plug-in's own spelling: chorus_on has an underscore where the
    // others have a hyphen.
    for (const char* id : {"filter-on", "tone-on", "chorus_on", "delay-on", "reverb-on", "viva-on"}) {
        settings.param(0, host_id(id), 1.0);
    }
    // The settings go in with a block before the observer is attached, so switching the patch on
    // is not part of what is counted.
    instance->process(512, settings);

    CountingObserver observer;
    instance->set_process_observer(&observer);
    EventList keys;
    // One key starts on each of the first 16 frames, from key 40 in whole tones up to 70. With
    // four oscillators of seven voices that asks for 16 × 4 × 7 = 448 unison voices.
    for (std::int16_t k = 0; k < 16; ++k) keys.note_on(static_cast<std::uint32_t>(k), static_cast<std::int16_t>(40 + 2 * k), 0.8);
    instance->process(512, keys);
    std::uint32_t seed = 0;
    for (const std::uint32_t frames : {512u, 1u, 17u, 256u, 2027u, 4096u, 64u, 512u}) {
        EventList events;
        instance->process(frames, busy_events(events, frames, seed++));
    }
    // Then held without events, long enough for the voices to settle and
    // render whole runs through the settled read.
    const EventList none;
    for (int block = 0; block < 3; ++block) instance->process(4096, none);
    // One block with the keys, eight busy ones and three held ones; the settings block came before
    // the observer.
    EXPECT_EQ(observer.calls, 12);
    EXPECT_EQ(observer.total.allocations, 0u);
    EXPECT_EQ(observer.total.frees, 0u);
    EXPECT_EQ(observer.total.locks, 0u);
}

std::uint32_t host_id_of(const std::string& id) { return host_id(id); }

// The played performance of the engine benchmark (chords struck and released
// inside blocks, bend and mod wheel every block, the cutoff automated, drift
// on) over four oscillators of seven unison voices, its events made before
// the counting starts.
TEST_F(PluginHost, PlayedPerformanceAllocatesNothingFreesNothingAndTakesNoLock) {
    auto instance = make_running(test_support::HOST_RATE, 512);
    EventList settings;
    for (int n = 1; n <= 4; ++n) {
        settings.param(0, host_id("osc-on_" + std::to_string(n)), 1.0);
        settings.param(0, host_id("osc-uni-voices_" + std::to_string(n)), 7.0);
    }
    // The drift is given as the text a user would read, and the plug-in converts it to its own
    // value, so the test does not depend on the parameter's range.
    settings.param(0, host_id("viva-drift"), *instance->text_to_value(host_id("viva-drift"), "30"));
    settings.param(0, host_id("filter-on"), 1.0);
    instance->process(512, settings);

    auto performance = test_support::read_performance(TSL2_TEST_DATA "/played_performance.txt");
    ASSERT_TRUE(performance);
    ASSERT_TRUE(test_support::resolve_performance(*performance, *instance, host_id_of));
    // Half a second: the first chord, its release under the second, and
    // the bend, wheel and cutoff of every block.
    constexpr std::size_t PLAYED_BLOCKS = 47;
    std::vector<std::unique_ptr<EventList>> blocks;
    for (std::size_t b = 0; b < PLAYED_BLOCKS; ++b) {
        // Each list sits behind its own pointer, so growing the vector moves the pointers and
        // leaves the lists where they are.
        blocks.push_back(std::make_unique<EventList>());
        // The performance is cut by absolute frame: block 3 takes the events from frame 1536 up to
        // 2048.
        test_support::add_performance_block(*blocks.back(), *performance, b * 512, 512);
        // A block without events would pass the counts below without exercising any event
        // handling.
        ASSERT_GT(blocks.back()->size(), 0u) << "block " << b;
    }

    CountingObserver observer;
    instance->set_process_observer(&observer);
    for (const auto& events : blocks) instance->process(512, *events);
    EXPECT_EQ(observer.calls, static_cast<int>(PLAYED_BLOCKS));
    EXPECT_EQ(observer.total.allocations, 0u);
    EXPECT_EQ(observer.total.frees, 0u);
    EXPECT_EQ(observer.total.locks, 0u);
}

// --- Sound ------------------------------------------------------------------------

TEST_F(PluginHost, DefaultNoteIsA432HertzSineAtHalfGainCentred) {
    auto instance = make_running();
    EventList events;
    events.note_on(0, 69, 1.0);
    // The steady second below starts at frame 24 000 and is 48 000 long, so it ends exactly at the
    // 72 000 frames of 1.5 s. A shorter render would make it read past the buffer.
    const auto out = render(*instance, 1.5, events);
    // The limiter's latency is 95 samples: silence first, then the note.
    for (std::size_t ch = 0; ch < 2; ++ch) {
        for (std::size_t s = 0; s < 95; ++s) ASSERT_EQ(out[ch][s], 0.0f) << "channel " << ch << " sample " << s;
        EXPECT_NE(out[ch][95], 0.0f) << "channel " << ch;
        // One steady second, after the 5 ms attack and the parameter smoothing.
        const std::span<const float> steady(out[ch].data() + 24'000, 48'000);
        EXPECT_NEAR(test_support::zero_crossing_hz(steady, 48'000.0), 432.0, 0.01) << "channel " << ch;
        float peak = 0.0f;
        for (const float v : steady) peak = std::max(peak, std::fabs(v));
        // Centre pan gives each channel √0.5 of the gain: 0.5 × 0.7071 = 0.3536. A cycle spans
        // about 111 samples, so the nearest sample lies within 1.7 degrees of the crest and loses
        // far less than the tolerance.
        EXPECT_NEAR(peak, 0.5f * std::sqrt(0.5f), 0.002f) << "channel " << ch << ": gain 0.5, centre pan";
    }
}

// --- State ------------------------------------------------------------------------

TEST_F(PluginHost, StateRoundTripsByteForByte) {
    auto source = make();
    EventList changes;
    const struct {
        const char* id;
        double value;
    } set[] = {{"volume", 0.25}, {"osc-gain_2", 0.5}, {"fixed-mode", 1.0}, {"filter-cutoff", 0.75}, {"lfo2-shape", 3.0}};
    for (const auto& s : set) changes.param(0, host_id(s.id), s.value);
    source->flush(changes);
    const auto saved = source->save_state();
    ASSERT_TRUE(saved);

    auto fresh = make();
    ASSERT_TRUE(fresh->load_state(*saved));
    EXPECT_EQ(fresh->save_state(), saved);
    for (const auto& s : set) {
        // The values are compared with what the source reports, not with the numbers sent to it.
        EXPECT_NEAR(*fresh->param_value(host_id(s.id)), *source->param_value(host_id(s.id)), 1e-6) << s.id;
    }

    auto trickled = make();
    // A CLAP stream may return fewer bytes than asked for, so the loader has to keep reading until
    // it has them all.
    ASSERT_TRUE(trickled->load_state(*saved, 1)) << "a stream giving one byte per read";
    EXPECT_EQ(trickled->save_state(), saved);
}

TEST_F(PluginHost, BrokenStatesAreRefusedWithoutChange) {
    auto source = make();
    EventList changes;
    changes.param(0, host_id("volume"), 0.25);
    source->flush(changes);
    const std::string good = *source->save_state();

    std::mt19937 random(7);
    std::string noise(1 << 20, '\0');
    // The generator's fixed seed makes these the same bytes on every run.
    for (char& c : noise) c = static_cast<char>(random());

    const struct {
        const char* name;
        std::string blob;
    } cases[] = {
        {"empty stream", ""},
        {"truncated length", good.substr(0, 5)},
        {"truncated body", good.substr(0, good.size() / 2)},
        {"one byte short", good.substr(0, good.size() - 1)},
        {"random megabyte", noise},
    };
    auto instance = make_running();
    // This instance keeps its default volume while the good state carries 0.25, so a truncated
    // state applied in part would show up against this copy.
    const auto before = instance->save_state();
    for (const auto& c : cases) {
        EXPECT_FALSE(instance->load_state(c.blob)) << c.name;
        EXPECT_EQ(instance->save_state(), before) << c.name << " changed nothing";
        EventList none;
        // A block after each refusal shows that the instance still plays cleanly once it has
        // turned a state down.
        instance->process(64, none);
        expect_clean_output(*instance, 64, c.name);
    }
}

// A preferences file planted where an instance reads it at activation: the
// instance activates on the defaults and plays, and one line on standard
// error says why. Each activation runs in a child process, so one that
// aborts or blocks fails its own case, not the host.
TEST_F(PluginHost, PlantedPreferencesFilesLeaveTheHostPlaying) {
    namespace fs = std::filesystem;
    library();  // the preferences folder is set up, and the library opened, before any child
    const fs::path file =
        fs::path(std::getenv("XDG_DATA_HOME")) / paths::COMPANY_FOLDER / paths::PRODUCT_FOLDER / "preferences.json";
    const fs::path kept = fs::path(file.string() + ".kept");
    // The real file steps aside under another name in the same folder, because each case needs
    // this exact path for what it plants.
    fs::rename(file, kept);
    const struct {
        const char* name;
        std::function<void()> plant;
        const char* why;
    } cases[] = {
        {"a folder", [&] { fs::create_directories(file / "inside"); }, "Is a directory"},
        {"a named pipe", [&] { ::mkfifo(file.c_str(), 0644); }, "not a regular file"},
        {"a link to /dev/zero", [&] { fs::create_symlink("/dev/zero", file); }, "not a regular file"},
    };
    const fs::path err = test_support::scratch_path("tsl2_host_prefs.txt");
    for (const auto& c : cases) {
        // Opening a pipe for reading waits for a writer, and /dev/zero never ends. A plain read of
        // either could hang, which is why the child below runs under a time limit.
        c.plant();
        const bounded::Outcome o = bounded::run(
            [&]() -> std::string {
                // The child sends its standard error to a file the parent can read afterwards.
                // Truncating it on opening leaves only the current case's lines.
                const int fd = ::open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
                ::dup2(fd, STDERR_FILENO);
                auto instance = make();
                if (!instance->activate(test_support::HOST_RATE, 1, 4096) || !instance->start_processing()) {
                    // The result travels back as text, since a failed expectation inside the child
                    // would not be recorded in the parent's test run.
                    return "not activated";
                }
                EventList none;
                instance->process(64, none);
                return "playing";
            },
            std::chrono::seconds(10), 512);
        EXPECT_EQ(o.end, bounded::End::Exited) << c.name << ": " << bounded::describe(o);
        EXPECT_EQ(o.out, "playing") << c.name;
        std::ifstream in(err);
        const std::string said{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
        EXPECT_NE(said.find("Preferences not read, using the defaults: " + file.string() + ": " + c.why),
                  std::string::npos)
            << c.name << "\n" << said;
        std::error_code ec;
        // The path must be free before the next plant can take it. For the link this removes the
        // link itself and not its target, and the error code form does not throw.
        fs::remove_all(file, ec);
    }
    fs::remove(err);
    // Later tests in this process find the preferences in place again. The checks in the loop are
    // EXPECTs, so a failed one still lets the test get here.
    fs::rename(kept, file);
}

}  // namespace
