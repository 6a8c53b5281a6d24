// Preset, previous-generation and wave files made to hurt: too large, too
// dense, too many references, links swapped in after a check, numbers out of
// range. Large files are sparse, made here.
#include <sys/inotify.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <fstream>
#include <thread>

#include "paths/paths.h"
#include "preset/load.h"
#include "preset/preset_fixture.h"
#include "preset/scan.h"
#include "scala/scale.h"
#include "scala/tun.h"
#include "scala/tuning_text.h"
#include "preset/v1_import.h"
#include "audio/dsp/engine_take.h"
#include "support/bounded_child.h"
#include "support/signal_probe.h"

namespace {

using namespace preset_test;
using audio::state::TesseluneState;

std::string engine_text() { return record::to_json(TesseluneState{}, record::Style::Compact); }

std::string v2_text(const std::string& wavetables, const std::string& engine = engine_text()) {
    return R"({"format": "tesselune-preset", "version": 1, "engine": )" + engine + R"(, "wavetables": )" + wavetables + "}";
}

std::string ref_entry(int slot, const std::string& ref) {
    return R"({"slot": )" + std::to_string(slot) + R"(, "name": "W", "ref": ")" + ref + R"(", "embedded": null})";
}

void make_sparse(const fs::path& file, std::uint64_t size) {
    write_file(file, "");
    fs::resize_file(file, size);
}

struct Readers {
    std::string load;
    std::string v1;
    std::string peek;
};

// What the three text readers make of one file, each run in a child.
Readers read_in_child(const fs::path& file, const preset::ContentPlaces& places, long memory_mb) {
    const auto run = [&](auto&& work) {
        const auto o = bounded::run(work, std::chrono::seconds(20), memory_mb);
        EXPECT_EQ(o.end, bounded::End::Exited) << file << ": " << bounded::describe(o);
        EXPECT_EQ(o.code, 0) << file << ": " << bounded::describe(o);
        return o.out;
    };
    Readers r;
    r.load = run([&] {
        auto x = preset::load(file, places);
        return x ? std::string("loaded") : x.error();
    });
    r.v1 = run([&] {
        auto x = preset::load_v1(file, places);
        return x ? std::string("loaded") : x.error();
    });
    r.peek = run([&] { return preset::peek_meta(file) ? std::string("meta") : std::string("none"); });
    return r;
}

TEST(HostileFiles, TooLargeTextFilesAreRefusedBeforeReading) {
    Places p;
    const std::string too_large = "file is larger than 64 MiB";
    struct Case {
        std::uint64_t size;
        bool refused;
    };
    for (const Case& c : {Case{preset::MAX_TEXT_FILE_BYTES + 1, true}, Case{3ull << 30, true},
                          Case{preset::MAX_TEXT_FILE_BYTES, false}}) {
        const fs::path file = p.tmp.path() / "big.tsl2";
        make_sparse(file, c.size);
        // Refused unread: no time, no memory.
        const Readers r = read_in_child(file, p.places, c.refused ? 16 : 256);
        if (c.refused) {
            EXPECT_EQ(r.load, too_large) << c.size;
            EXPECT_EQ(r.v1, too_large) << c.size;
        } else {
            EXPECT_EQ(r.load, "invalid JSON at byte 1") << c.size;  // read whole: the zero bytes are no JSON
        }
        EXPECT_EQ(r.peek, "none") << c.size;
    }
}

// A dense file within the size limit: "[0,0,0,...]" is two bytes per value.
// The value tree stops at its cap, so memory stays a few times the file.
TEST(HostileFiles, DenseDocumentsStayWithinMemory) {
    Places p;
    const fs::path file = p.tmp.path() / "dense.tsl2";
    {
        std::string text = "[0";
        text.reserve(preset::MAX_TEXT_FILE_BYTES);
        while (text.size() + 3 < preset::MAX_TEXT_FILE_BYTES) text += ",0";
        text += "]";
        write_file(file, text);
    }
    const std::string capped = "too many JSON values (more than " + std::to_string(record::MAX_VALUES) + ")";
    const Readers r = read_in_child(file, p.places, 1024);
    EXPECT_EQ(r.load, capped);
    EXPECT_EQ(r.v1, capped);
    EXPECT_EQ(r.peek, "none");
}

// A liquid object of short members: `members` of them in about `bytes` of text.
std::string liquid_members(std::size_t members, std::size_t bytes) {
    const std::size_t pad = bytes / members > 12 ? bytes / members - 12 : 1;
    std::string out = "{";
    out.reserve(bytes + 64);
    for (std::size_t i = 0; i < members; ++i) {
        out += i ? ",\"" : "\"";
        out.append(pad, 'k');
        out += std::to_string(i) + "\":0";
    }
    return out + "}";
}

// The heaviest preset texts: each loads, or is refused, within 2 s of a
// quiet machine and 256 MiB of growth (a sanitizer's own cost allowed for);
// the metadata of each costs little more than the text. The times are the
// benchmark's to check.
TEST(HostileFiles, HeaviestPresetsStayWithinMemory) {
    Places p;
    const long budget_mb = bounded::UNDER_ASAN ? 768 : 256;
    struct Case {
        const char* name;
        std::function<std::string()> text;
        std::string load;  // "loaded" or the error
        std::string peek;  // the name, or "none"; empty: not looked at
        long peek_mb = 24;  // what peek_meta may use beyond the text
    };
    const std::string meta = R"({"format": "tesselune-preset", "version": 1, "meta": {"name": "Heavy"}, "engine": )";
    const std::vector<Case> cases{
        {"two million members in 61 MB",
         [&] { return meta + engine_text() + R"(, "liquid_lab": )" + liquid_members(2'000'000, 61'000'000) + "}"; },
         "too many JSON values (more than 1048576)", "none"},
        {"a million members at the value cap",
         [&] { return meta + engine_text() + R"(, "liquid_lab": )" + liquid_members(1'040'000, 12'000'000) + "}"; },
         "loaded", "Heavy"},
        {"a million 16-byte keys past the memory cap",
         [&] { return meta + engine_text() + R"(, "liquid_lab": )" + liquid_members(1'000'000, 22'000'000) + "}"; },
         "JSON document too large (more than 160 MiB once read)", ""},
    };
    for (const Case& c : cases) {
        const fs::path file = p.tmp.path() / "heavy.tsl2";
        write_file(file, c.text());
        const auto loaded = bounded::run(
            [&] {
                auto x = preset::load(file, p.places);
                return x ? std::string("loaded") : x.error();
            },
            std::chrono::seconds(30), budget_mb);
        EXPECT_EQ(loaded.end, bounded::End::Exited) << c.name << ": " << bounded::describe(loaded);
        EXPECT_EQ(loaded.out, c.load) << c.name;
        if (c.peek.empty()) {
            fs::remove(file);
            continue;
        }
        // The metadata alone: the text and the metadata, nothing built of the rest.
        const long text_mb = static_cast<long>(fs::file_size(file) >> 20);
        const auto peeked = bounded::run(
            [&] {
                auto m = preset::peek_meta(file);
                return m ? m->name : std::string("none");
            },
            std::chrono::seconds(30), bounded::UNDER_ASAN ? 4 * text_mb + 3 * c.peek_mb : text_mb + c.peek_mb);
        EXPECT_EQ(peeked.end, bounded::End::Exited) << c.name << ": " << bounded::describe(peeked);
        EXPECT_EQ(peeked.out, c.peek) << c.name << ", peak " << peeked.peak_extra_kb / 1024 << " MiB";
        fs::remove(file);
    }
}

// Allocation failure ends the load with an error instead of ending the host.
// An address-space limit makes it happen; under AddressSanitizer that limit
// cannot be set, so the case is skipped there.
TEST(HostileFiles, RunningOutOfMemoryFailsTheLoadOnly) {
    if (bounded::UNDER_ASAN) GTEST_SKIP() << "an address-space limit does not work under AddressSanitizer";
    Places p;
    const fs::path file = p.tmp.path() / "dense.tsl2";
    // Within every cap, but its values alone want more than the child may have.
    std::string text = "[0";
    for (std::size_t i = 2; i < record::MAX_VALUES; ++i) text += ",0";
    write_file(file, text + "]");
    const Readers r = read_in_child(file, p.places, 64);
    EXPECT_EQ(r.load, preset::OUT_OF_MEMORY);
    EXPECT_EQ(r.v1, "not enough memory to read the file");
    EXPECT_EQ(r.peek, "meta");  // builds none of the values
}

// Counts the opens of files in one folder while `work` runs.
template <class Work>
std::map<std::string, int> opens_in(const fs::path& folder, Work&& work) {
    const int in = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    EXPECT_GE(in, 0);
    EXPECT_GE(::inotify_add_watch(in, folder.c_str(), IN_OPEN), 0);
    work();
    std::map<std::string, int> out;
    alignas(inotify_event) char buffer[1 << 16];
    for (ssize_t n; (n = ::read(in, buffer, sizeof buffer)) > 0;) {
        for (char* at = buffer; at < buffer + n;) {
            const auto* e = reinterpret_cast<const inotify_event*>(at);
            if (e->len > 0) ++out[e->name];
            at += sizeof(inotify_event) + e->len;
        }
    }
    ::close(in);
    return out;
}

// Many references into one installed package: the package is checked once
// (its files hashed once) and each named file read once per load.
TEST(HostileFiles, ManyReferencesVerifyAPackageOnce) {
    Places p;
    ASSERT_TRUE(add_wavetable_pack(p, "acme.waves",
                                   {{"A.wav", float_wav(std::vector<float>(2048, 0.5f))},
                                    {"B.wav", float_wav(std::vector<float>(2048, 0.25f))}}));
    const fs::path content = p.packages / "acme.waves.ovp" / "content";
    std::string entries;
    for (int i = 0; i < 60; ++i) {
        entries += (i ? "," : "") + ref_entry(4 + i % 4, i % 2 ? "pack:acme.waves/A.wav" : "pack:acme.waves/B.wav");
    }
    const fs::path file = p.tmp.path() / "many.tsl2";
    write_file(file, v2_text("[" + entries + "]"));
    record::Result<preset::LoadedPreset> loaded = std::unexpected(std::string("not run"));
    const auto opens = opens_in(content, [&] { loaded = preset::load(file, p.places); });
    ASSERT_TRUE(loaded) << loaded.error();
    EXPECT_TRUE(loaded->warnings.empty());
    ASSERT_TRUE(loaded->engine.custom_wavetables[1]);
    EXPECT_EQ(loaded->engine.custom_wavetables[1]->front(), 1.0f);
    // Once hashed for the signature check, once read for the samples.
    for (const char* name : {"A.wav", "B.wav"}) {
        EXPECT_GE(opens.count(name) ? opens.at(name) : 0, 1) << name;
        EXPECT_LE(opens.count(name) ? opens.at(name) : 0, 2) << name;
    }

    // The previous-generation import, naming a missing file of the package
    // from a thousand keys: one warning with its count, the package checked
    // once.
    std::string keys;
    for (int i = 0; i < 1000; ++i) {
        keys += std::string(i ? "," : "") + R"({"keyIndex": )" + std::to_string(i % 128) +
                R"(, "oscillators": {"osc_1": {"wtFileUrl": "pack:acme.waves/Gone.wav"}}})";
    }
    const fs::path tlj = p.tmp.path() / "keys.tlj";
    write_file(tlj, R"({"oscSet_quick": {"oscillators": {}}, "keysData": {"keys": [)" + keys + "]}}");
    record::Result<preset::V1Import> imported = std::unexpected(std::string("not run"));
    const auto v1_opens = opens_in(content, [&] { imported = preset::load_v1(tlj, p.places); });
    ASSERT_TRUE(imported) << imported.error();
    EXPECT_EQ(imported->warnings,
              std::vector<std::string>{"Wavetable V1 \"pack:acme.waves/Gone.wav\" non trovata nella libreria "
                                       "Orvenmark/Wavetables \u2014 uso una forma base simile (\u00d71000)"});
    EXPECT_LE(v1_opens.count("A.wav") ? v1_opens.at("A.wav") : 0, 1);
}

// A library file named by many entries is read once.
TEST(HostileFiles, OneFileNamedManyTimesIsReadOnce) {
    Places p;
    write_file(p.library / "T.wav", float_wav(std::vector<float>(2048, 0.5f)));
    std::string entries;
    for (int i = 0; i < 64; ++i) entries += (i ? "," : "") + ref_entry(4 + i % 4, "T.wav");
    const fs::path file = p.tmp.path() / "same.tsl2";
    write_file(file, v2_text("[" + entries + "]"));
    record::Result<preset::LoadedPreset> loaded = std::unexpected(std::string("not run"));
    const auto opens = opens_in(p.library, [&] { loaded = preset::load(file, p.places); });
    ASSERT_TRUE(loaded) << loaded.error();
    for (std::size_t k = 0; k < 4; ++k) EXPECT_TRUE(loaded->engine.custom_wavetables[k]) << k;
    EXPECT_EQ(opens.count("T.wav") ? opens.at("T.wav") : 0, 1);
}

// Bytes this process has read through read calls so far.
std::uint64_t bytes_read() {
    std::ifstream in("/proc/self/io");
    std::string line;
    while (std::getline(in, line)) {
        if (line.rfind("rchar:", 0) == 0) return std::stoull(line.substr(6));
    }
    return 0;
}

template <class Work>
double mib_read_by(Work&& work) {
    const std::uint64_t before = bytes_read();
    work();
    return static_cast<double>(bytes_read() - before) / (1 << 20);
}

// Only a package signed by a trusted key is ever hashed, and a package found
// verified is hashed again only when one of its files changes.
TEST(HostileFiles, PackagesAreHashedForATrustedSignerWhenChanged) {
    Places p;
    const std::string wave = float_wav(std::vector<float>(512 * 1024, 0.5f));  // 2 MiB
    ASSERT_TRUE(add_wavetable_pack(p, "acme.waves", {{"A.wav", wave}}));
    ovp_test::PackageDraft draft;
    draft.id = "other.waves";
    draft.title = draft.id;
    draft.kind = "wavetables";
    draft.content = {{"B.wav", wave}};
    const fs::path other = ovp_test::write_package(p.packages / "other.waves.ovp", draft);
    ASSERT_TRUE(ovp_test::sign_package(ovp_test::keys().other, other, p.tmp.path()));
    const fs::path file = p.tmp.path() / "pack.tsl2";
    write_file(file, v2_text("[" + ref_entry(4, "pack:acme.waves/A.wav") + "]"));

    record::Result<preset::LoadedPreset> loaded = std::unexpected(std::string("not run"));
    // First: acme hashed (2 MiB) and its file read (the wave reader reads
    // 4 MiB); the other signer's package untouched.
    EXPECT_LT(mib_read_by([&] { loaded = preset::load(file, p.places); }), 7.0);
    ASSERT_TRUE(loaded) << loaded.error();
    EXPECT_TRUE(loaded->missing.empty());
    // Again: only the file read.
    EXPECT_LT(mib_read_by([&] { loaded = preset::load(file, p.places); }), 5.0);
    ASSERT_TRUE(loaded && loaded->engine.custom_wavetables[0]);
    EXPECT_EQ(loaded->engine.custom_wavetables[0]->front(), 1.0f);

    // The same length with other samples: checked again, and no longer usable.
    write_file(p.packages / "acme.waves.ovp" / "content" / "A.wav", float_wav(std::vector<float>(512 * 1024, -0.5f)));
    loaded = preset::load(file, p.places);
    ASSERT_TRUE(loaded) << loaded.error();
    EXPECT_EQ(loaded->missing, (std::vector<preset::MissingContent>{{"acme.waves", "W", 4}}));
    EXPECT_EQ(loaded->engine.custom_wavetables[0], preset::standby_table());
}

// One file named in many spellings, or failing after a whole read, is read
// once per load.
TEST(HostileFiles, OneFileInManySpellingsIsReadOnce) {
    Places p;
    std::vector<float> samples(1 << 20, 0.5f);  // 4 MiB
    write_file(p.library / "Field.wav", float_wav(samples));
    samples[3] = std::nanf("");
    write_file(p.library / "Nan.wav", float_wav(samples));
    fs::create_symlink("Field.wav", p.library / "Link.wav");
    std::vector<std::string> good{"Link.wav"};
    std::vector<std::string> bad;
    std::string prefix;
    for (int i = 0; i < 8; ++i) {
        good.push_back(prefix + "Field.wav");
        bad.push_back(prefix + "Nan.wav");
        prefix += "./";
    }
    for (const auto& refs : {good, bad}) {
        std::string entries;
        for (std::size_t i = 0; i < refs.size(); ++i) entries += (i ? "," : "") + ref_entry(4 + static_cast<int>(i % 4), refs[i]);
        const fs::path file = p.tmp.path() / "spellings.tsl2";
        write_file(file, v2_text("[" + entries + "]"));
        record::Result<preset::LoadedPreset> loaded = std::unexpected(std::string("not run"));
        // One read of the file costs the wave reader 8 MiB.
        EXPECT_LT(mib_read_by([&] { loaded = preset::load(file, p.places); }), 12.0) << refs.front();
        ASSERT_TRUE(loaded) << loaded.error();
        const std::vector<std::string> warnings{"Wavetable \"W\" non caricabile: campione non finito alla posizione 3 (\u00d78)"};
        EXPECT_EQ(loaded->warnings, refs == bad ? warnings : std::vector<std::string>{}) << refs.front();
    }
}

// A reference is checked, then a link is swapped in before the read: the
// read opens only what stays inside, whatever the path leads to by then.
TEST(HostileFiles, LinkSwappedInAfterTheCheckIsNotFollowedOut) {
    Places p;
    const fs::path outside_dir = p.tmp.path() / "outside";
    write_file(outside_dir / "T.wav", float_wav(std::vector<float>(2048, -0.25f)));
    write_file(p.library / "Sub" / "T.wav", float_wav(std::vector<float>(2048, 0.5f)));
    ASSERT_TRUE(add_wavetable_pack(p, "acme.waves", {{"P.wav", float_wav(std::vector<float>(2048, 0.5f))}}));
    const fs::path pack_file = p.packages / "acme.waves.ovp" / "content" / "P.wav";

    struct Case {
        const char* name;
        std::string ref;
        std::function<void()> swap;
    };
    const std::vector<Case> cases{
        {"the file becomes a link", "Sub/T.wav",
         [&] {
             fs::remove(p.library / "Sub" / "T.wav");
             fs::create_symlink(outside_dir / "T.wav", p.library / "Sub" / "T.wav");
         }},
        {"a folder becomes a link", "Sub/T.wav",
         [&] {
             fs::remove_all(p.library / "Sub");
             fs::create_symlink(outside_dir, p.library / "Sub");
         }},
        {"a package file becomes a link", "pack:acme.waves/P.wav",
         [&] {
             fs::remove(pack_file);
             fs::create_symlink(outside_dir / "T.wav", pack_file);
         }},
    };
    for (const Case& c : cases) {
        ovp::PackageSnapshot packages(p.places.packages);
        auto checked = preset::library_candidate(c.ref, p.places, packages);
        ASSERT_TRUE(checked && *checked) << c.name;
        // A load's reads: each read below is a load of its own.
        auto before = preset::WavReads{}.read(**checked).samples;
        ASSERT_TRUE(before) << c.name << ": " << before.error();
        EXPECT_EQ(before->front(), 1.0f) << c.name;
        c.swap();
        auto after = preset::WavReads{}.read(**checked).samples;
        ASSERT_FALSE(after) << c.name << ": read the file outside";
        EXPECT_EQ(after.error(), "fuori dalla libreria") << c.name;
        fs::remove_all(p.library / "Sub");
        write_file(p.library / "Sub" / "T.wav", float_wav(std::vector<float>(2048, 0.5f)));
    }
}

// The same as a race: another thread keeps swapping the file for a link out
// while presets load; no load may install the outside samples. Both swaps are
// a rename of a prepared name, so the file spends about as long inside as
// out, and loading goes on until the inside file was read at least once.
TEST(HostileFiles, RacingLinkSwapsNeverLeadOut) {
    Places p;
    const fs::path outside = p.tmp.path() / "outside.wav";
    write_file(outside, float_wav(std::vector<float>(2048, -0.25f)));
    const fs::path target = p.library / "T.wav";
    const fs::path master = p.library / ".master";
    const fs::path regular = p.library / ".regular";
    const fs::path link = p.library / ".link";
    const std::string inside_bytes = float_wav(std::vector<float>(2048, 0.5f));
    write_file(master, inside_bytes);
    write_file(target, inside_bytes);  // its own inode: a rename onto a second link of one file is a no-op
    const fs::path file = p.tmp.path() / "race.tsl2";
    write_file(file, v2_text("[" + ref_entry(4, "T.wav") + "]"));
    std::atomic<bool> stop{false};
    std::thread swapper([&] {
        while (!stop.load()) {
            fs::create_hard_link(master, regular);
            fs::rename(regular, target);
            std::this_thread::yield();
            fs::create_symlink(outside, link);
            fs::rename(link, target);
            std::this_thread::yield();
        }
    });
    int outside_reads = 0;
    int inside_reads = 0;
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    for (int i = 0; i < 400 || (inside_reads == 0 && std::chrono::steady_clock::now() < give_up);
         ++i) {
        auto loaded = preset::load(file, p.places);
        ASSERT_TRUE(loaded) << loaded.error();
        const auto& slot = loaded->engine.custom_wavetables[0];
        if (slot && slot->front() < 0.0f) ++outside_reads;
        if (slot && slot->front() > 0.0f) ++inside_reads;
    }
    stop = true;
    swapper.join();
    EXPECT_EQ(outside_reads, 0);
    EXPECT_GT(inside_reads, 0);
}

struct EmbeddedCase {
    const char* name;
    std::size_t samples;
    std::string error;  // empty: decodes
};

TEST(HostileFiles, EmbeddedTablesHoldTwoToOneFrameSetOfSamples) {
    const std::vector<EmbeddedCase> cases{
        {"empty", 0, "meno di 2 campioni"},
        {"one sample", 1, "meno di 2 campioni"},
        {"two samples", 2, ""},
        {"64 frames", 64 * 2048, ""},
        {"one sample more", 64 * 2048 + 1, "più di 131072 campioni"},
        {"ten million", 10'000'000, "più di 131072 campioni"},
    };
    for (const EmbeddedCase& c : cases) {
        // Zero bytes are zero samples; the text is made without the encoder.
        const std::size_t bytes = c.samples * 4;
        std::string text(bytes / 3 * 4, 'A');
        if (bytes % 3 == 1) text += "AA==";
        if (bytes % 3 == 2) text += "AAA=";
        auto decoded = preset::decode_embedded(text);
        if (c.error.empty()) {
            ASSERT_TRUE(decoded) << c.name << ": " << decoded.error();
            EXPECT_EQ(decoded->size(), c.samples) << c.name;
        } else {
            ASSERT_FALSE(decoded) << c.name;
            EXPECT_EQ(decoded.error(), c.error) << c.name;
        }
    }
}

// Numbers out of range become finite values before they reach the engine.
TEST(HostileFiles, OutOfRangeNumbersNeverReachTheEngine) {
    Places p;
    // A steep short tuning table in a preset.
    std::string engine = engine_text();
    const std::size_t at = engine.find("\"tuning\":") + 9;
    engine.replace(at, engine.find(",\"base_freq\"", at) - at, "[[1,1e10],[1,1e10],[1,1e10],[1,1e10]]");
    const fs::path steep = p.tmp.path() / "steep.tsl2";
    write_file(steep, v2_text("[]", engine));
    auto loaded = preset::load(steep, p.places);
    ASSERT_TRUE(loaded) << loaded.error();
    for (const auto& table : loaded->engine.tuning) {
        for (double hz : table.hz) ASSERT_TRUE(audio::state::is_physical_hz(hz)) << hz;
        // 1e10 Hz is no key: from 1 Hz by the standard key 1, up to the
        // highest usable frequency; from key 6 on, the last one holds.
        EXPECT_GT(table.hz[5], 10'000.0);
        EXPECT_EQ(table.hz[6], table.hz[5]);
        EXPECT_EQ(table.hz[127], table.hz[5]);
    }

    // One 1e400 in a previous-generation file is one unusable number.
    const fs::path tlj = p.tmp.path() / "overflow.tlj";
    write_file(tlj, R"({"tuningData": {"baseFreq": 1e400, "freq_lists": {"freq_osc_0": [100, 200, -1e400, 800]}},
                        "oscSet_quick": {"oscillators": {"osc_1": {"gainDb": 1e400, "pan": 0.5}}}})");
    auto imported = preset::load_v1(tlj, p.places);
    ASSERT_TRUE(imported) << imported.error();
    EXPECT_EQ(imported->state.base_freq, TesseluneState{}.base_freq);
    EXPECT_EQ(imported->state.tuning[0].hz[2], 400.0);  // continued from the two before
    EXPECT_EQ(imported->state.tuning[0].hz[3], 800.0);
    EXPECT_EQ(imported->state.quick[0].pan, 0.5f);
    EXPECT_TRUE(std::isfinite(imported->state.quick[0].gain));
}

// Frequencies no key can sound at: the current reader replaces them as the
// previous generation's import does, and the engine plays the result.
TEST(HostileFiles, NonPhysicalFrequenciesAreReplacedInBothReaders) {
    Places p;
    // Distinct stand-ins, swapped for the hostile numbers in the text.
    TesseluneState s;
    s.base_freq = 345.5;
    s.quick[0].fixed = true;
    s.quick[0].frequency_override = 456.5;
    s.tuning[0].hz.fill(123.25);
    s.tuning[1].hz.fill(234.75);
    std::string engine = record::to_json(s, record::Style::Compact);
    const auto swap_all = [&](const std::string& from, const std::string& to) {
        for (std::size_t at = 0; (at = engine.find(from, at)) != std::string::npos; at += to.size()) {
            engine.replace(at, from.size(), to);
        }
    };
    swap_all("345.5", "-1e308");
    swap_all("456.5", "-1e308");
    swap_all("123.25", "0");
    swap_all("234.75", "1e308");
    const fs::path v2 = p.tmp.path() / "hostile.tsl2";
    write_file(v2, v2_text("[]", engine));
    std::string zeros = "0";
    std::string huge = "1e308";
    for (int i = 1; i < 128; ++i) {
        zeros += ",0";
        huge += ",1e308";
    }
    const fs::path v1 = p.tmp.path() / "hostile.tlj";
    write_file(v1, R"({"tuningData": {"baseFreq": -1e308, "freq_lists": {"freq_osc_0": [)" + zeros +
                       R"(], "freq_osc_1": [)" + huge +
                       R"(]}}, "oscSet_quick": {"oscillators": {"osc_1": {"frequency": -1e308}}}})");
    auto current = preset::load(v2, p.places);
    ASSERT_TRUE(current) << current.error();
    auto previous = preset::load_v1(v1, p.places);
    ASSERT_TRUE(previous) << previous.error();
    const TesseluneState& a = current->engine;
    const TesseluneState& b = previous->state;
    EXPECT_EQ(a.base_freq, 432.0);
    EXPECT_EQ(b.base_freq, 432.0);
    EXPECT_FALSE(a.quick[0].frequency_override);
    EXPECT_FALSE(b.quick[0].frequency_override);
    EXPECT_EQ(a.tuning[0], b.tuning[0]);
    EXPECT_EQ(a.tuning[1], b.tuning[1]);
    const auto standard = audio::state::TuningTable::standard();
    for (std::size_t k = 0; k < audio::state::KEY_COUNT; ++k) {
        EXPECT_NEAR(a.tuning[0].hz[k] / standard.hz[k], 1.0, 1e-12) << k;
        EXPECT_NEAR(a.tuning[1].hz[k] / standard.hz[k], 1.0, 1e-12) << k;
    }

    // What the engine then plays: key 69 of the first oscillator (fixed, no
    // frequency of its own) at the standard 432 Hz.
    auto e = test_support::make_engine(48000.0f);
    e->apply_full_state(a);
    test_support::send_event(*e, framework::NoteEvent::Kind::NoteOn, 69, 1.0f);
    test_support::skip_frames(*e, 4800);
    const auto take = test_support::render_frames(*e, 48000);
    EXPECT_NEAR(test_support::zero_crossing_hz(take.left, 48000.0f), 432.0, 0.01);
}

// What a user or a package can leave where a small text file belongs: a
// named pipe (no writer ever comes), a folder, a link to an endless device.
// Each reader refuses it at once, in a child so a hang is a failure, not a
// hung test program.
TEST(HostileFiles, PlantedFilesInTheScalesFolderAreRefusedWithoutBlocking) {
    Places p;
    const fs::path scales = p.tmp.path() / "Scales";
    fs::create_directories(scales);
    ASSERT_EQ(::mkfifo((scales / "x.scl").c_str(), 0600), 0);
    ASSERT_EQ(::mkfifo((scales / "x.tun").c_str(), 0600), 0);
    fs::create_directories(scales / "d.scl");
    fs::create_symlink("/dev/zero", scales / "z.scl");
    fs::create_symlink("/dev/zero", scales / "z.tun");
    struct Case {
        const char* file;
        std::string error;
    };
    for (const Case& c : {Case{"x.scl", "not a regular file"}, Case{"x.tun", "not a regular file"},
                          Case{"d.scl", "Is a directory"}, Case{"z.scl", "not a regular file"},
                          Case{"z.tun", "not a regular file"}}) {
        const fs::path file = scales / c.file;
        const auto o = bounded::run(
            [&] {
                if (file.extension() == ".tun") {
                    auto t = scala::load_tun(file);
                    return t ? std::string("loaded") : t.error();
                }
                auto s = scala::load_scl(file);
                return s ? std::string("loaded") : s.error();
            },
            std::chrono::seconds(10), 32);
        EXPECT_EQ(o.end, bounded::End::Exited) << c.file << ": " << bounded::describe(o);
        EXPECT_EQ(o.out, c.error) << c.file;
    }
}

// A scale of more degrees than any tuning can use is refused as it is read,
// before it costs seconds and hundreds of megabytes; the cap itself loads.
TEST(HostileFiles, ScalesPastTheDegreeCapAreRefused) {
    Places p;
    const auto scale_of = [](std::size_t degrees) {
        std::string text = "Many\n" + std::to_string(degrees) + "\n";
        text.reserve(text.size() + degrees * 2);
        for (std::size_t i = 0; i < degrees; ++i) text += "2\n";
        return text;
    };
    struct Case {
        std::size_t degrees;
        std::string outcome;
    };
    const std::string refused = "too many degrees (more than " + std::to_string(scala::MAX_SCL_DEGREES) + ")";
    for (const Case& c : {Case{scala::MAX_SCL_DEGREES, "loaded"}, Case{scala::MAX_SCL_DEGREES + 1, refused},
                          Case{4'000'000, refused}}) {
        const fs::path file = p.tmp.path() / "many.scl";
        write_file(file, scale_of(c.degrees));
        const auto loaded = scala::load_scl(file);
        EXPECT_EQ(loaded ? std::string("loaded") : loaded.error(), c.outcome) << c.degrees;
        if (loaded) {
            EXPECT_EQ(loaded->degrees.size(), c.degrees);
        }
    }
}

// Process CPU time, user and system, in seconds.
double cpu_seconds() {
    rusage u{};
    ::getrusage(RUSAGE_SELF, &u);
    const auto seconds = [](const timeval& t) { return static_cast<double>(t.tv_sec) + t.tv_usec / 1e6; };
    return seconds(u.ru_utime) + seconds(u.ru_stime);
}

// A scale or map of a few degrees or notes and some 60 MiB of lines of no
// use, as a click on its row reads it: a scale is read only up to its last
// counted degree, and what must be read whole (lines before a scale's
// count, one line with no line feed, a map's lines, any of which could be a
// note) costs one pass, however long its lines.
// One pass is measured on the machine itself: the file read whole into a
// string. A buffer that size is always fresh memory from the system (the
// allocator keeps no freed block above 32 MiB), and on a virtual machine
// its page faults alone can cost more than the pass's reading.
TEST(HostileFiles, TuningFilesWithTensOfMegabytesOfUselessLinesCostOnePass) {
    Places p;
    constexpr std::size_t SIZE = std::size_t{60} << 20;
    const auto repeated = [&](const std::string& line) {
        std::string out;
        out.reserve(SIZE + line.size());
        while (out.size() < SIZE) out += line;
        return out;
    };
    const std::string scale = "! small.scl\nSmall\n 3\n! between the degrees\n 9/8\n\n 5/4\n 2/1\n";
    const std::string comment = "! a comment line of no use to anyone at all, some sixty bytes\n";
    struct Case {
        const char* name;
        const char* file;
        std::function<std::string()> bytes;
        std::string outcome;
        bool is_whole;  // must be read to its end
    };
    const std::vector<Case> cases{
        {"60 MiB of comment lines after the degrees", "after.scl", [&] { return scale + repeated(comment); },
         "3 degrees", false},
        {"one 60 MiB line after the degrees", "line.scl", [&] { return scale + "!" + std::string(SIZE, 'x') + "\n"; },
         "3 degrees", false},
        {"60 MiB of malformed degrees after the counted ones", "malformed.scl",
         [&] { return scale + repeated("not a degree\n"); }, "3 degrees", false},
        {"60 MiB of comment lines before the description", "before.scl", [&] { return repeated(comment) + scale; },
         "3 degrees", true},
        {"60 MiB with CR line ends only", "cr.scl",
         [&] { return "Small\r 3\r 9/8\r 5/4\r 2/1\r" + repeated("! a comment\r"); }, "missing degree count", true},
        {"a map of 60 MiB of lines that are no notes", "keys.tun",
         [&] { return "[Tuning]\nnote 69=6900\n" + repeated("key=a value that is no note\n"); }, "A4 440 Hz", true},
        {"a map of one 60 MiB line", "line.tun",
         [&] { return "[Tuning]\nnote 69=6900\n;" + std::string(SIZE, 'x'); }, "A4 440 Hz", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path file = p.tmp.path() / c.file;
        write_file(file, c.bytes());
        const double one_pass = [&] {
            const double before = cpu_seconds();
            const auto whole = scala::read_text_file(file);
            EXPECT_TRUE(whole.has_value());
            return cpu_seconds() - before;
        }();
        std::string outcome;
        const double cpu_before = cpu_seconds();
        const double mib = mib_read_by([&] {
            if (file.extension() == ".tun") {
                const auto map = scala::load_tun(file);
                outcome = map ? "A4 " + std::to_string(std::lround(map->frequencies.hz[69])) + " Hz" : map.error();
            } else {
                const auto loaded = scala::load_scl(file);
                outcome = loaded ? std::to_string(loaded->degrees.size()) + " degrees" : loaded.error();
            }
        });
        const double cpu = cpu_seconds() - cpu_before;
        fs::remove(file);
        EXPECT_EQ(outcome, c.outcome);
        if (c.is_whole) {
            EXPECT_GT(mib, 59.0) << "read to its end";
        } else {
            EXPECT_LT(mib, 1.0) << "nothing past the last degree is read";
        }
        // The read, the lines' checks and the parse: two passes' memory and a
        // little more; a pass per step of the read took seconds more.
        EXPECT_LT(cpu, 2.0 * one_pass + 0.6 * bounded::TIME_SCALE)
            << "seconds of processor time, against " << one_pass << " s to read the file whole";
    }
}

// Links in the preset folder that lead back up, many times over, or to "/":
// the scan ends and lists each real folder once. What "/" holds is
// the machine's, so only that its walk ends is checked.
TEST(HostileFiles, LinkLoopsInTheLibrariesAreWalkedOnce) {
    TempDir tmp;
    paths::ScopedTestRoots roots{paths::TestRoots{tmp.path(), tmp.path() / "machine"}};
    const fs::path presets = *paths::product("Presets");
    write_file(presets / "Pads" / "Warm.tsl2", "{}");
    for (const char* name : {"a", "b", "c", "d", "e", "f", "g", "h"}) fs::create_symlink(".", presets / name);
    fs::create_symlink("..", presets / "Pads" / "up");
    fs::create_symlink("/", presets / "root");
    const auto o = bounded::run(
        [&] {
            std::string out;
            std::function<void(const preset::FolderNode&, const std::string&)> walk =
                [&](const preset::FolderNode& node, const std::string& prefix) {
                    for (const auto& f : node.files) out += prefix + f.first + ";";
                    for (const auto& c : node.children) {
                        if (prefix.empty() && c.name == "root") continue;
                        walk(c, prefix + c.name + "/");
                    }
                };
            walk(preset::scan_folders(false), "");
            return out;
        },
        // Ends, rather than walking on without end; how long the capped
        // walk of "/" takes is the machine's (seconds under a sanitizer).
        std::chrono::seconds(90), 256);
    EXPECT_EQ(o.end, bounded::End::Exited) << bounded::describe(o);
    EXPECT_EQ(o.out, "Pads/Warm;");
}

}  // namespace
