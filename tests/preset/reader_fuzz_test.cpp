// A bounded fuzz of the six readers that take files and blobs from outside:
// preset loading, metadata peeking, the previous-generation import, the WAV
// table loader, embedded-table decoding and the host's state blob. The corpus
// is made here, by mutating small valid inputs with a fixed random seed, and
// every input runs in its own child under a time and a memory limit. Besides
// ending normally, a reader must leave only finite numbers in what it gives.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <functional>
#include <random>

#include "framework/state_blob.h"
#include "lib/params/tesselune_params.h"
#include "preset/base64.h"
#include "preset/load.h"
#include "preset/preset_fixture.h"
#include "preset/v1_import.h"
#include "preset/wav_table.h"
#include "support/bounded_child.h"

namespace {

using namespace preset_test;
using audio::state::TesseluneState;

// Mixed in fuzz() with a hash of the reader's name, so each reader draws its own fixed sequence.
// Changing this value, or a reader's name, replaces the mutated inputs.
constexpr std::uint64_t SEED = 0x7e55e1u;
// Seeds count towards this number: a reader with two seeds gets 62 mutated inputs.
constexpr int INPUTS_PER_READER = 64;
constexpr auto TIME_PER_INPUT = std::chrono::seconds(5);
constexpr long MEMORY_PER_INPUT_MB = 512;

// Bytes and words that readers tend to treat specially.
const std::vector<std::string> TOKENS{
    "1e400",  "-1e400", "NaN",   "null", "[",   "]",      "{",      "}",  "\"", ",",   ":",    "\\u0000", "\\ud800",
    "-0",     "1e-400", "\xff",  "\xc0\x80", "[[[[[[[[", "4294967295", "18446744073709551616", "-9223372036854775809",
    "\"format\":\"tesselune-preset\"", "\"slot\":4", "\"embedded\":\"AAAA\"", "\"ref\":\"../x.wav\"",
    "\"ref\":\"pack:acme.waves/A.wav\"", "\"wtFileUrl\":\"T.wav\"", "data", "fmt ", "RIFF", "WAVE", "===", "AAAA"};
// Written over four bytes at a time by mutate(), to strike length and count fields. The values sit
// at edges such as both sides of the signed 32-bit limit.
const std::vector<std::uint32_t> WORDS{0, 1, 2, 3, 0x7fffffff, 0x80000000, 0xffffffff, 2048, 65536, 0xfffe};

// Applies one to four edits, each to the result of the one before. Numbers come from the raw
// engine by remainder, because the standard distributions may give different results in different
// standard libraries, and the corpus has to stay the same.
std::string mutate(std::string s, std::mt19937_64& rng) {
    const auto pick = [&](std::size_t n) { return n == 0 ? std::size_t{0} : static_cast<std::size_t>(rng() % n); };
    const int rounds = 1 + static_cast<int>(rng() % 4);
    for (int r = 0; r < rounds; ++r) {
        // The end of the string is a valid choice, so an insertion can append. A larger position
        // would make insert, erase, substr throw.
        const std::size_t at = pick(s.size() + 1);
        switch (rng() % 7) {
            case 0:
                if (!s.empty()) s[pick(s.size())] ^= static_cast<char>(1u << (rng() % 8));
                break;
            case 1: s.insert(at, TOKENS[pick(TOKENS.size())]); break;
            // The length is cut off at the end of the string, so a position near the end removes
            // fewer bytes, or none.
            case 2: s.erase(at, 1 + pick(64)); break;
            case 3: {  // a stretch repeated, as in a list grown long
                // Copied out before the insertions move the bytes. At most 48 bytes go in eight
                // times, so one round adds no more than 384 bytes here and the inputs stay small.
                const std::string part = s.substr(at, 1 + pick(48));
                for (std::size_t k = 1 + pick(8); k > 0; --k) s.insert(at, part);
                break;
            }
            // Position zero leaves an empty input, which is why the cases that index into the
            // string test its size first.
            case 4: s.resize(at); break;
            case 5:
                if (s.size() >= 4) {
                    const std::uint32_t w = WORDS[pick(WORDS.size())];
                    // The last start is size - 4: with exactly four bytes pick(1) gives 0. Without
                    // the size test above, the unsigned subtraction would wrap round.
                    const std::size_t w_at = pick(s.size() - 3);
                    // Lowest byte first, the order WAV files use: 2048 becomes 00 08 00 00.
                    for (int b = 0; b < 4; ++b) s[w_at + b] = static_cast<char>((w >> (8 * b)) & 0xff);
                }
                break;
            default:
                // The literal holds eight bytes before its terminator, the zero at the front
                // included, so pick(8) reaches each of them.
                if (!s.empty()) s[pick(s.size())] = "\0\xff\"[{-9e"[pick(8)];
                break;
        }
    }
    return s;
}

// Judges only the fields visited here. A floating-point field added to the state needs its own
// check, or a non-finite value in it goes unnoticed.
bool finite_state(const TesseluneState& s) {
    if (!std::isfinite(s.base_freq)) return false;
    for (const auto& t : s.tuning) {
        for (double hz : t.hz) {
            if (!std::isfinite(hz)) return false;
        }
    }
    for (const auto* slots : {&s.custom_wavetables}) {
        for (const auto& b : *slots) {
            // An unset slot passes, and so does an empty table, since all_of is true for an empty
            // range.
            if (b && !std::all_of(b->begin(), b->end(), [](float x) { return std::isfinite(x); })) return false;
        }
    }
    for (const auto& b : s.lfo_wavetables) {
        if (b && !std::all_of(b->begin(), b->end(), [](float x) { return std::isfinite(x); })) return false;
    }
    for (const auto& r : s.mod_matrix) {
        if (!std::isfinite(r.depth)) return false;
    }
    return true;
}

// These texts are how a child reports to fuzz(), which compares them literally: "refused" is an
// acceptable end, "loaded" is required of seeds, and the prefix "BAD" is a failure. The second
// argument is ignored when nothing was loaded, so callers may pass false for it then.
std::string verdict(bool loaded, bool sound) {
    if (!loaded) return "refused";
    return sound ? "loaded" : "BAD: a non-finite value reached the result";
}

// One reader with its starting inputs. With an empty file_name nothing is written, and read must
// use its input argument and leave the path alone.
struct Reader {
    const char* name;
    std::vector<std::string> seeds;
    std::string file_name;  // where the input is written, when the reader takes a file
    std::function<std::string(const std::string& input, const fs::path& file)> read;
};

class ReadersUnderFuzz : public ::testing::Test {
protected:
    void SetUp() override {
        // The seeds refer to this file and to the package below as "T.wav" and
        // "pack:acme.waves/A.wav", so both must exist before a reader runs.
        write_file(p.library / "T.wav", pcm16_wav(std::vector<std::int16_t>(2048, 1000)));
        ASSERT_TRUE(add_wavetable_pack(p, "acme.waves", {{"A.wav", float_wav(std::vector<float>(2048, 0.5f))}}));
    }

    // Runs the seeds unchanged, then mutates them in turn: with two seeds, input 2 starts from
    // seed 0 and input 3 from seed 1. The generator advances only in mutate(), so the inputs do
    // not depend on what the reader answered.
    void fuzz(const Reader& reader) {
        std::uint64_t name_hash = 1469598103934665603ull;  // FNV-1a: the same corpus on every build
        for (const char* c = reader.name; *c != 0; ++c) name_hash = (name_hash ^ static_cast<unsigned char>(*c)) * 1099511628211ull;
        std::mt19937_64 rng(SEED ^ name_hash);
        const fs::path file = p.tmp.path() / reader.file_name;
        int failures = 0;
        int refused = 0;
        // Five failures end the loop early, which keeps a broken reader from using up its time
        // limit on input after input.
        for (int i = 0; i < INPUTS_PER_READER && failures < 5; ++i) {
            // Every seed once as it is, then mutations.
            const std::string& seed = reader.seeds[static_cast<std::size_t>(i) % reader.seeds.size()];
            const std::string input = i < static_cast<int>(reader.seeds.size()) ? seed : mutate(seed, rng);
            if (!reader.file_name.empty()) write_file(file, input);
            const auto o = bounded::run([&] { return reader.read(input, file); }, TIME_PER_INPUT, MEMORY_PER_INPUT_MB);
            // A timeout, a crash or a non-zero exit fails the input, whatever text the child had
            // produced.
            const bool ok = o.end == bounded::End::Exited && o.code == 0 && !o.out.starts_with("BAD");
            if (o.out == "refused") ++refused;
            // A refusal counts as ok above, so seeds are held to more here: mutations of an input
            // the reader already rejects would test little.
            if (i < static_cast<int>(reader.seeds.size())) {
                EXPECT_EQ(o.out, "loaded") << reader.name << ": seed " << i << " must load";
            }
            if (!ok) {
                ++failures;
                const auto* bytes = reinterpret_cast<const std::uint8_t*>(input.data());
                // Base64 because an input may hold zero bytes and invalid text. Decoding it gives
                // back the exact bytes for a replay.
                ADD_FAILURE() << reader.name << " input " << i << ": " << bounded::describe(o)
                              << "\ninput (Base64): " << preset::base64_encode({bytes, input.size()});
            }
        }
        // The mutations reach past the first checks: not every input is refused.
        EXPECT_LT(refused, INPUTS_PER_READER) << reader.name;
    }

    // A full preset whose wavetable list covers the forms an entry can take: embedded samples, a
    // library file, a package file, and an entry written as an array in place of an object.
    std::string preset_seed() const {
        const std::string embedded = preset::base64_encode(std::vector<std::uint8_t>{0, 0, 128, 63, 0, 0, 0, 192});
        return R"({"format":"tesselune-preset","version":1,"meta":{"name":"Seed","tags":["a"],"thumb":null},)"
               R"("engine":)" +
               record::to_json(TesseluneState{}, record::Style::Compact) +
               R"(,"visual":null,"host":null,"liquid_lab":{"k":[1,2]},"wavetables":[)"
               R"({"slot":4,"name":"E","ref":null,"embedded":")" +
               embedded + R"("},{"slot":5,"name":"L","ref":"T.wav","embedded":null},)"
                          R"({"slot":6,"name":"P","ref":"pack:acme.waves/A.wav","embedded":null},[7,"A",null,")" +
               embedded + R"("]]})";
    }

    Places p;
};

// The second seed has only format, version and engine, so the reader must also load a preset
// without the other members.
TEST_F(ReadersUnderFuzz, PresetLoad) {
    fuzz({"preset::load", {preset_seed(), R"({"format":"tesselune-preset","version":1,"engine":)" +
                                              record::to_json(TesseluneState{}, record::Style::Compact) + "}"},
          "in.tsl2", [&](const std::string&, const fs::path& file) {
              auto r = preset::load(file, p.places);
              return verdict(r.has_value(), r && finite_state(r->engine));
          }});
}

TEST_F(ReadersUnderFuzz, PeekMeta) {
    // Peeking returns metadata alone, with no numbers to judge, so the verdict is only whether it
    // loaded.
    fuzz({"preset::peek_meta", {preset_seed()}, "in.tsl2", [](const std::string&, const fs::path& file) {
              return verdict(preset::peek_meta(file).has_value(), true);
          }});
}

// The envelope's handlesData is JSON held as a string inside the JSON, so mutations can strike the
// inner text while the outer one still parses. The reverb values come back beside the state and
// are checked separately.
TEST_F(ReadersUnderFuzz, PreviousGenerationImport) {
    const std::string seed = R"({"tuningData":{"baseFreq":440,"baseNote":69,"freq_lists":{"freq_osc_0":[100,200]}},)"
                             R"("settingsData":{"fixed":true},)"
                             R"("oscSet_quick":{"oscillators":{"osc_1":{"gainDb":-6,"pan":0.2,"wtFileUrl":"T.wav",)"
                             R"("fftState":true,"phaseL":90,"delayL":0.25,"followMode":1,"oscToFollow":0,)"
                             R"("modulationData":{"modulation":[{"active":true,"modulatorType":0,"modulatorIndex":1,)"
                             R"("param":"pan","ratio":0.5}]}}}},)"
                             R"("keysData":{"keys":[{"keyIndex":60,"oscillators":{"osc_2":{"wtFileUrl":"pack:acme.waves/A.wav"}}}]},)"
                             R"("lfoSetData":{"LFOs":{"LFO_1":{"frequency":3,"waveType":2}}},)"
                             R"("filterData":{"powerState":true,"cutoff":800,"filterType":3},)"
                             R"("envelopeSetData":{"envelopes":{"envelope_1":{"handlesData":)"
                             R"("{\"handles\":[{\"x\":0,\"y\":0},{\"x\":0.1,\"y\":1},{\"x\":0.2,\"y\":0.5},{\"x\":0.4,\"y\":0}]}"}}},)"
                             R"("reverbData":{"size":0.4,"dryWet":0.3}})";
    fuzz({"preset::load_v1", {seed}, "in.tlj", [&](const std::string&, const fs::path& file) {
              auto r = preset::load_v1(file, p.places);
              const bool sound = r && finite_state(r->state) && std::isfinite(r->reverb.mix) && std::isfinite(r->reverb.size);
              return verdict(r.has_value(), sound);
          }});
}

TEST_F(ReadersUnderFuzz, WavTable) {
    std::vector<std::int16_t> stereo;
    for (int i = 0; i < 600; ++i) stereo.push_back(static_cast<std::int16_t>(i * 40 - 12000));
    std::vector<float> wave(2100);
    for (std::size_t i = 0; i < wave.size(); ++i) wave[i] = std::sin(static_cast<float>(i) * 0.01f);
    fuzz({"load_wavetable_wav", {pcm16_wav(stereo, 2), float_wav(wave)}, "in.wav",
          [](const std::string&, const fs::path& file) {
              auto r = preset::load_wavetable_wav(file);
              // The result must be a non-empty multiple of 2048 samples, up to 131072. Neither 600
              // nor 2100 is such a multiple, so the seeds pass only if the loader fits their
              // length.
              const bool sound = r && !r->empty() && r->size() % 2048 == 0 && r->size() <= 64 * 2048;
              return verdict(r.has_value(), sound);
          }});
}

TEST_F(ReadersUnderFuzz, EmbeddedTables) {
    const std::vector<std::uint8_t> bytes{0, 0, 128, 63, 0, 0, 0, 192, 0, 0, 0, 0, 0, 0, 0, 128, 1, 0, 128, 0};
    fuzz({"decode_embedded", {preset::base64_encode(bytes)}, "", [](const std::string& input, const fs::path&) {
              auto r = preset::decode_embedded(input);
              // A decoded table may have any length from 2 to 131072 samples, with no multiple of
              // 2048 required. The seed's 20 bytes make five floats.
              const bool sound = r && r->size() >= 2 && r->size() <= 64 * 2048 &&
                                 std::all_of(r->begin(), r->end(), [](float x) { return std::isfinite(x); });
              return verdict(r.has_value(), sound);
          }});
}

TEST_F(ReadersUnderFuzz, StateBlob) {
    params::TesseluneParams source;
    source.editor_state->set_size(1000, 700);
    const std::string seed = framework::save_state(source, "2.2.4b");
    fuzz({"state blob", {seed}, "", [](const std::string& input, const fs::path&) {
              params::TesseluneParams plugin;
              std::size_t at = 0;
              // Hands out what is left when more is asked for, and returns 0 at the end, so a
              // shortened blob appears to the loader as a stream that ends early.
              const framework::StreamRead read = [&](void* buffer, std::uint64_t size) -> std::int64_t {
                  const std::size_t n = std::min<std::size_t>(size, input.size() - at);
                  std::memcpy(buffer, input.data() + at, n);
                  at += n;
                  return static_cast<std::int64_t>(n);
              };
              const auto s = framework::load_state(plugin, read);
              const bool state_sound =
                  plugin.state.with_read([](const TesseluneState& st) { return finite_state(st); });
              const std::uint32_t w = plugin.editor_state->width();
              const std::uint32_t h = plugin.editor_state->height();
              // A mutated blob may carry any size, so a successful load must still leave both
              // sides between 1 and 32767.
              const bool size_sound = w >= 1 && w <= 32767 && h >= 1 && h <= 32767;
              return verdict(s.has_value(), state_sound && size_sound);
          }});
}

}  // namespace
