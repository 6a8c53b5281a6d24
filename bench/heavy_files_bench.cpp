// The cost of the heaviest files the readers accept: wall time and resident
// memory growth of each case, every case in a child process of its own so
// that one case's heap does not hide the next one's growth. Files are made
// at run time in a temporary folder (large ones sparse) and removed after.
//
//   build/bench/heavy_files_bench [--only NAME]
#include <fcntl.h>
#include <sodium.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "framework/state_blob.h"
#include "lib/params/tesselune_params.h"
#include "ovp/package.h"
#include "preset/load.h"
#include "record/json_writer.h"
#include "scala/scale.h"
#include "scala/tun.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// Reads one figure of this process in kB. The colon in the prefix stops a longer field name from
// matching, and atol skips the blanks and stops at the unit: "VmHWM:   5120 kB" gives 5120. A
// field that is not found gives 0.
long status_kb(const char* field) {
    std::ifstream in("/proc/self/status");
    std::string line;
    const std::string prefix = std::string(field) + ":";
    while (std::getline(in, line)) {
        if (line.rfind(prefix, 0) == 0) return std::atol(line.c_str() + prefix.size());
    }
    return 0;
}

void write_file(const fs::path& file, const std::string& bytes) {
    fs::create_directories(file.parent_path());
    // The stream is a temporary, so the file is flushed and closed at the end of this statement.
    // sparse_float_wav() relies on that when it resizes the file straight afterwards.
    std::ofstream(file, std::ios::binary) << bytes;
}

// Appends the value lowest byte first whatever the machine's own byte order, as WAV wants it:
// 48000 is 0xBB80 and becomes 80 BB 00 00.
void put_u32(std::string& s, std::uint32_t v) {
    for (int b = 0; b < 4; ++b) s += static_cast<char>((v >> (8 * b)) & 0xFF);
}

// A float WAV header for `samples` samples, then zeros up to that length
// as a hole in the file.
void sparse_float_wav(const fs::path& file, std::uint64_t samples) {
    std::string s = "RIFF";
    // The RIFF size leaves out the first eight bytes of the file: 36 bytes of remaining header
    // plus four per sample. The field has 32 bits, so the samples must stay below 4 GiB in all.
    put_u32(s, static_cast<std::uint32_t>(36 + samples * 4));
    s += "WAVEfmt ";
    put_u32(s, 16);
    // Format 3 (IEEE float) and one channel. The length is given because the bytes hold zeros, at
    // which a plain literal would end; the same goes for the four bytes of frame size and 32 bits
    // per sample below.
    s += std::string("\x03\x00\x01\x00", 4);
    put_u32(s, 48000);
    put_u32(s, 48000 * 4);
    s += std::string("\x04\x00\x20\x00", 4);
    s += "data";
    put_u32(s, static_cast<std::uint32_t>(samples * 4));
    // One non-zero sample so that the table is not silence.
    const float one = 0.5f;
    std::uint32_t bits = 0;
    std::memcpy(&bits, &one, 4);
    put_u32(s, bits);
    write_file(file, s);
    // At this point the text is 44 bytes of header and one 4-byte sample, so the final size is 44
    // + 4 x samples. Growing a file this way fills it with zeros without writing them.
    fs::resize_file(file, s.size() - 4 + samples * 4);
}

// The default state as JSON. The compact style matters: main() finds and replaces pieces of this
// text by their exact spelling, without blanks.
std::string engine_text() {
    return record::to_json(audio::state::TesseluneState{}, record::Style::Compact);
}

// `extra` is pasted right after the engine object, so it must be empty or begin with a comma and a
// member. `wavetables` must be a whole JSON array.
std::string v2_text(const std::string& extra, const std::string& wavetables = "[]") {
    return R"({"format": "tesselune-preset", "version": 1, "meta": {"name": "Heavy"}, "engine": )" + engine_text() +
           extra + R"(, "wavetables": )" + wavetables + "}";
}

// "liquid_lab" as one object of `members` members, about `bytes` of text.
std::string liquid_members(std::size_t members, std::size_t bytes) {
    // Twelve bytes of a member are not padding: comma, two quotes, colon and zero, plus up to
    // seven digits of index. 61,000,000 bytes over 2,000,000 members is 30 each, so 18 are
    // padding; when the share is 12 or less, one letter is used. `members` must not be zero.
    const std::size_t pad = bytes / members > 12 ? bytes / members - 12 : 1;
    std::string out = R"(, "liquid_lab": {)";
    out.reserve(bytes + 64);
    char number[24];
    for (std::size_t i = 0; i < members; ++i) {
        std::snprintf(number, sizeof number, "%zu", i);
        out += i ? ",\"" : "\"";
        out.append(pad, 'k');
        // The index makes each key different, so no two members share a name.
        out += number;
        out += "\":0";
    }
    return out + "}";
}

std::string liquid_zeros(std::size_t count) {
    std::string out = R"(, "liquid_lab": [0)";
    out.reserve(count * 2 + 32);
    for (std::size_t i = 1; i < count; ++i) out += ",0";
    return out + "]";
}

// Spreads the references over slots 4 to 7 in turn, so the fifth entry is back at slot 4. The
// references go in unescaped and must hold no quote or backslash.
std::string ref_entries(const std::vector<std::string>& refs) {
    std::string out = "[";
    for (std::size_t i = 0; i < refs.size(); ++i) {
        out += (i ? "," : "") + std::string(R"({"slot": )") + std::to_string(4 + i % 4) +
               R"(, "name": "W", "ref": ")" + refs[i] + R"(", "embedded": null})";
    }
    return out + "]";
}

struct Key {
    unsigned char pk[crypto_sign_PUBLICKEYBYTES];
    unsigned char sk[crypto_sign_SECRETKEYBYTES];
    // Two hex digits per byte and one more place for the terminator that sodium_bin2hex writes.
    // This spelling serves both as the key listed in `places` and as the "key=" line of a
    // signature.
    std::string hex() const {
        char out[crypto_sign_PUBLICKEYBYTES * 2 + 1];
        sodium_bin2hex(out, sizeof out, pk, sizeof pk);
        return out;
    }
};

// A wavetable package holding `files` sparse WAV files of `samples` samples
// each, signed by `key`.
void write_package(const fs::path& folder, const std::string& id, int files, std::uint64_t samples, const Key& key) {
    write_file(folder / "manifest.json", R"({"ovp": 1, "id": ")" + id +
                                             R"(", "kind": "wavetables", "targets": ["tesselune-v2"], "title": ")" +
                                             id + "\"}");
    for (int f = 0; f < files; ++f) sparse_float_wav(folder / "content" / ("T" + std::to_string(f) + ".wav"), samples);
    // Taken once the manifest and the tables are in place and before the signature file exists, so
    // what is signed cannot depend on the signature itself.
    const auto digest = ovp::package_digest(folder);
    if (!digest) {
        std::fprintf(stderr, "no digest for %s\n", folder.c_str());
        std::exit(1);
    }
    unsigned char sig[crypto_sign_BYTES];
    // The signature's length is fixed at crypto_sign_BYTES, so the place for returning it is left
    // null.
    crypto_sign_detached(sig, nullptr, digest->data(), digest->size(), key.sk);
    char sig_hex[crypto_sign_BYTES * 2 + 1];
    sodium_bin2hex(sig_hex, sizeof sig_hex, sig, sizeof sig);
    write_file(folder / "_signature.txt", "key=" + key.hex() + "\nsig=" + sig_hex + "\n");
}

// Runs `work` in a child: its wall time and its resident growth from the
// start of the work to its peak.
void measure(const std::string& name, const std::function<std::string()>& work) {
    // Empties the stdio buffers before the fork; otherwise the child would start with its own copy
    // of pending output and might print it a second time.
    std::fflush(nullptr);
    int fds[2];
    if (::pipe(fds) != 0) return;
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::close(fds[0]);
        // Resets the peak so that VmHWM counts from here.
        std::ofstream("/proc/self/clear_refs") << "5";
        // Read after the reset above and before the work. It includes the pages inherited from the
        // parent, such as a blob built there, so subtracting it leaves the memory the work itself
        // added.
        const long base = status_kb("VmRSS");
        const auto start = Clock::now();
        const std::string what = work();
        const double ms = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
        // The high-water mark still counts memory that the work has already freed, so a
        // short-lived buffer shows in the growth.
        const long peak = status_kb("VmHWM") - base;
        char line[512];
        // The outcome is cut to 60 characters so that a long error message cannot overflow the
        // line.
        const int n = std::snprintf(line, sizeof line, "%-34s %9.1f ms %8.1f MiB  %s\n", name.c_str(), ms,
                                    static_cast<double>(peak) / 1024.0, what.substr(0, 60).c_str());
        // Goes straight to the pipe, because _exit below does not flush stdio buffers.
        if (n > 0) (void)!::write(fds[1], line, static_cast<std::size_t>(n));
        ::_exit(0);
    }
    ::close(fds[1]);
    char buffer[1024];
    std::string out;
    // Reads until end of file, which comes when no process holds the write end any more. The
    // parent must therefore have closed its own copy first, or this loop would wait for ever.
    for (ssize_t n; (n = ::read(fds[0], buffer, sizeof buffer)) > 0;) out.append(buffer, static_cast<std::size_t>(n));
    ::close(fds[0]);
    int status = 0;
    ::waitpid(pid, &status, 0);
    // A child that was killed, for lack of memory say, or that ended on an exception has written
    // nothing. The case then gets this line, and the cases after it still run.
    if (out.empty()) out = name + ": the child failed\n";
    std::fputs(out.c_str(), stdout);
    std::fflush(stdout);
}

std::string outcome(const record::Result<preset::LoadedPreset>& loaded) {
    if (!loaded) return "error: " + loaded.error();
    return "loaded, " + std::to_string(loaded->warnings.size()) + " warnings";
}

// A host blob around the given plug-in state text.
std::string blob_of(const std::string& plugin_state) {
    record::Writer w(record::Style::Compact);
    w.begin_object();
    w.key("version");
    w.string("bench");
    w.key("params");
    w.begin_object();
    w.end_object();
    w.key("fields");
    w.begin_object();
    // The state goes in as a JSON string, not as a nested object, so its text is parsed a second
    // time after the blob around it.
    w.key(params::PLUGIN_STATE_KEY);
    w.string(plugin_state);
    w.end_object();
    w.end_object();
    std::string text = w.take();
    std::string out;
    // An eight-byte length, lowest byte first, stands before the text: 300 bytes of text give 2C
    // 01 and six zeros.
    for (int i = 0; i < 8; ++i) out += static_cast<char>((text.size() >> (8 * i)) & 0xFF);
    return out + text;
}

std::string load_blob(const std::string& blob) {
    params::TesseluneParams plugin;
    std::size_t at = 0;
    const auto status = framework::load_state(plugin, [&](void* buffer, std::uint64_t size) -> std::int64_t {
        // Hands out at most what is left, so a read at the end of the blob gets 0 bytes and does
        // not run past it.
        const std::size_t n = std::min<std::size_t>(size, blob.size() - at);
        std::memcpy(buffer, blob.data() + at, n);
        at += n;
        return static_cast<std::int64_t>(n);
    });
    if (!status) return "error: " + status.error();
    // The state counts as applied when it differs from a default one. A blob has to change some
    // value for this to tell an applied state from a refused one.
    const bool applied = plugin.state.read() != audio::state::TesseluneState{};
    return applied ? "loaded, state applied" : "loaded, state field refused";
}

}  // namespace

// Sections are independent: each builds its inputs here in the parent, so that making them is
// outside the figures, and passes the readers to measure(), whose child sees the inputs through
// the fork. References captured by the lambdas stay valid because measure() returns after the
// child has ended.
int main(int argc, char** argv) {
    std::string only;
    // Stops one short of the end so that argv[i + 1] exists; a later --only replaces an earlier
    // one.
    for (int i = 1; i + 1 < argc; ++i) {
        if (std::string(argv[i]) == "--only") only = argv[i + 1];
    }
    // Matches part of a section's label, not the names of the printed cases: "--only pack" runs
    // "packages".
    const auto wanted = [&](const std::string& name) { return only.empty() || name.find(only) != std::string::npos; };
    // A negative result alone means failure; 1 means the library was already set up. It has to
    // come before the key pairs are made.
    if (sodium_init() < 0) return 1;
    // A writable array, since mkdtemp puts the folder's real name over the X's.
    char pattern[] = "/tmp/tsl2_heavy_XXXXXX";
    if (::mkdtemp(pattern) == nullptr) return 1;
    const fs::path tmp = pattern;
    const fs::path library = tmp / "Wavetables";
    const fs::path packages = tmp / "Packages";
    fs::create_directories(library);
    fs::create_directories(packages);
    Key trusted{};
    Key other{};
    crypto_sign_keypair(trusted.pk, trusted.sk);
    crypto_sign_keypair(other.pk, other.sk);
    // Lists the public key of the first pair alone. Packages signed with `other` therefore carry a
    // key this setup does not name.
    preset::ContentPlaces places{library, ovp::InPlaceSetup{{packages}, {trusted.hex()}}};
    std::printf("%-34s %12s %12s  %s\n", "case", "time", "growth", "outcome");

    // 1. The largest preset texts the caps accept.
    if (wanted("preset")) {
        const fs::path members = tmp / "members.tsl2";
        write_file(members, v2_text(liquid_members(2'000'000, 61'000'000)));
        const fs::path zeros = tmp / "zeros.tsl2";
        write_file(zeros, v2_text(liquid_zeros(2'000'000)));
        std::printf("(members file %.1f MB, zeros file %.1f MB)\n", static_cast<double>(fs::file_size(members)) / 1e6,
                    static_cast<double>(fs::file_size(zeros)) / 1e6);
        measure("preset 2M members: load", [&] { return outcome(preset::load(members, places)); });
        measure("preset 2M members: peek_meta", [&] { return preset::peek_meta(members) ? "meta" : "none"; });
        measure("preset 2M zeros: load", [&] { return outcome(preset::load(zeros, places)); });
        measure("preset 2M zeros: peek_meta", [&] { return preset::peek_meta(zeros) ? "meta" : "none"; });
        fs::remove(members);
        fs::remove(zeros);
    }

    // 1. The largest preset texts the present caps accept: a million short
    // members, a million zeros, 63 MB of description text.
    if (wanted("caps")) {
        const fs::path members = tmp / "members.tsl2";
        // 12,000,000 bytes over 1,040,000 members is 11 each, so liquid_members() falls back to
        // one letter of padding and the keys are about as short as they can be.
        write_file(members, v2_text(liquid_members(1'040'000, 12'000'000)));
        const fs::path zeros = tmp / "zeros.tsl2";
        write_file(zeros, v2_text(liquid_zeros(1'040'000)));
        const fs::path text = tmp / "text.tsl2";
        write_file(text, R"({"format": "tesselune-preset", "version": 1, "meta": {"name": "Heavy", "description": ")" +
                             std::string(63u << 20, 'd') + R"("}, "engine": )" + engine_text() + "}");
        measure("caps: 1.04M members: load", [&] { return outcome(preset::load(members, places)); });
        measure("caps: 1.04M members: peek_meta", [&] { return preset::peek_meta(members) ? "meta" : "none"; });
        measure("caps: 1.04M zeros: load", [&] { return outcome(preset::load(zeros, places)); });
        measure("caps: 63 MiB text: load", [&] { return outcome(preset::load(text, places)); });
        measure("caps: 63 MiB text: peek_meta", [&] { return preset::peek_meta(text) ? "meta" : "none"; });
        // The same file can be written again here because measure() has waited for the child that
        // read it.
        write_file(text, R"({"format": "tesselune-preset", "version": 1, "meta": {"name": "Heavy", "author": ")" +
                             std::string(31u << 20, 'a') + R"(", "description": ")" + std::string(31u << 20, 'd') +
                             R"("}, "engine": )" + engine_text() + "}");
        measure("caps: 2 x 31 MiB texts: load", [&] { return outcome(preset::load(text, places)); });
        measure("caps: 2 x 31 MiB texts: peek_meta", [&] { return preset::peek_meta(text) ? "meta" : "none"; });
        fs::remove(members);
        fs::remove(zeros);
        fs::remove(text);
    }

    // 2. Host state blobs of 64 MiB: one long slot name, and dense samples.
    if (wanted("blob")) {
        std::string state = engine_text();
        const std::string names = "\"custom_wavetable_names\":[null,null,null,null]";
        // The spelling must match the compact text exactly. If it were missing, find() would give
        // npos and the replace() below would throw.
        const std::size_t at = state.find(names);
        std::string long_name = state;
        long_name.replace(at, names.size(),
                          "\"custom_wavetable_names\":[\"" + std::string(63u << 20, 'n') + "\",null,null,null]");
        const std::string one_name = blob_of(long_name);
        // Close to two million values: three LFO tables of 600,000 zeros.
        std::string dense = state;
        // 600,000 zeros with their commas and brackets take 1,200,001 bytes, so the three tables
        // are 1.8 million values in some 3.6 MB of text.
        std::string zeros = "[0";
        for (int i = 1; i < 600'000; ++i) zeros += ",0";
        zeros += "]";
        const std::string lfo = "\"lfo_wavetables\":[null,null,null]";
        dense.replace(dense.find(lfo), lfo.size(), "\"lfo_wavetables\":[" + zeros + "," + zeros + "," + zeros + "]");
        const std::string dense_blob = blob_of(dense);
        // An unknown member of two million keys, skipped by the record.
        std::string keyed = state;
        // The insertion goes just before the state's closing brace. The first 16 characters of the
        // generated text are the comma and the "liquid_lab" key up to the object's opening brace;
        // replacing them renames the member and keeps its object whole.
        keyed.insert(keyed.size() - 1, liquid_members(1'900'000, 60'000'000).replace(0, 16, ",\"unknown\":"));
        const std::string keyed_blob = blob_of(keyed);
        std::printf("(blobs %.1f, %.1f and %.1f MB)\n", static_cast<double>(one_name.size()) / 1e6,
                    static_cast<double>(dense_blob.size()) / 1e6, static_cast<double>(keyed_blob.size()) / 1e6);
        measure("blob 63 MiB slot name", [&] { return load_blob(one_name); });
        measure("blob 3 x 600k zeros in LFO tables", [&] { return load_blob(dense_blob); });
        measure("blob 1.9M unknown members", [&] { return load_blob(keyed_blob); });
    }

    // 2. The heaviest host states the present bounds accept: every table
    // full (7 x 131,072 samples written at full length), a 31 MiB slot name,
    // an unknown member of a million keys.
    if (wanted("states")) {
        audio::state::TesseluneState full;
        std::vector<float> table(131072);
        // Steps of 1e-7 from about -0.1235 to -0.1103 make each sample a different number with
        // many digits, so the tables take far more text than zeros would.
        for (std::size_t i = 0; i < table.size(); ++i) table[i] = -0.123456789f + static_cast<float>(i) * 1e-7f;
        for (auto& t : full.custom_wavetables) t = table;
        for (auto& t : full.lfo_wavetables) t = table;
        const std::string full_blob = blob_of(record::to_json(full, record::Style::Compact));
        // Base note 57, so that an applied state shows.
        std::string state = engine_text();
        // The piece replaced is 14 characters long, quotes and colon included, and the new one has
        // the same length. The other two blobs are built from this text, so load_blob() can tell
        // them from a default state.
        state.replace(state.find("\"base_note\":69"), 14, "\"base_note\":57");
        std::string long_name = state;
        const std::string names = "\"custom_wavetable_names\":[null,null,null,null]";
        long_name.replace(long_name.find(names), names.size(),
                          "\"custom_wavetable_names\":[\"" + std::string(31u << 20, 'n') + "\",null,null,null]");
        const std::string name_blob = blob_of(long_name);
        std::string keyed = state;
        // Here the share is 14 bytes a member, which leaves two letters of padding. The 16
        // characters replaced are again the "liquid_lab" key, and the new member lands inside the
        // state's last brace.
        keyed.insert(keyed.size() - 1, liquid_members(1'040'000, 15'000'000).replace(0, 16, ",\"unknown\":"));
        const std::string keyed_blob = blob_of(keyed);
        std::printf("(blobs %.1f, %.1f and %.1f MB)\n", static_cast<double>(full_blob.size()) / 1e6,
                    static_cast<double>(name_blob.size()) / 1e6, static_cast<double>(keyed_blob.size()) / 1e6);
        measure("state: every table full", [&] { return load_blob(full_blob); });
        measure("state: 31 MiB slot name", [&] { return load_blob(name_blob); });
        measure("state: 1.04M unknown members", [&] { return load_blob(keyed_blob); });
    }

    // 3. A preset naming one package table, with 1 GiB of packages installed:
    // half signed by the trusted key, half by another.
    if (wanted("packages")) {
        for (int p = 0; p < 8; ++p) {
            const std::string id = "bench.pack" + std::to_string(p);
            // Eight packages of four 32 MiB files make 1 GiB, at 8,388,608 samples a file. Even
            // numbers get the listed key, so bench.pack0, which the preset names, is one of them.
            write_package(packages / (id + ".ovp"), id, 4, (32u << 20) / 4, p % 2 ? other : trusted);
        }
        const fs::path file = tmp / "pack.tsl2";
        write_file(file, v2_text("", ref_entries({"pack:bench.pack0/T0.wav"})));
        measure("1 GiB packages: one load", [&] { return outcome(preset::load(file, places)); });
        // Both loads run in one child, since anything the first leaves in memory would be gone in
        // another process. The row's time and growth cover the two together; the second's own time
        // is in the outcome text.
        measure("1 GiB packages: second load", [&] {
            (void)preset::load(file, places);
            const auto start = Clock::now();
            auto loaded = preset::load(file, places);
            const double ms = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
            char text[64];
            std::snprintf(text, sizeof text, "second alone %.1f ms, ", ms);
            return text + outcome(loaded);
        });
        // The later section loads with the same `places`, so the packages are taken away and the
        // empty folder put back, to keep them out of its figures.
        fs::remove_all(packages);
        fs::create_directories(packages);
    }

    // 4. One 256 MiB library file named in 64 spellings.
    if (wanted("spellings")) {
        // 16 samples fewer than 256 MiB holds leave room for the 44-byte header: the file comes to
        // 268,435,436 bytes, 20 under 256 MiB.
        sparse_float_wav(library / "Field.wav", (256u << 20) / 4 - 16);
        std::vector<std::string> refs;
        std::string prefix;
        for (int i = 0; i < 64; ++i) {
            // Gives "Field.wav", "./Field.wav", "././Field.wav" and so on up to 63 prefixes:
            // different strings that all lead to one file.
            refs.push_back(prefix + "Field.wav");
            prefix += "./";
        }
        const fs::path file = tmp / "spellings.tsl2";
        write_file(file, v2_text("", ref_entries(refs)));
        measure("64 spellings of a 256 MiB file", [&] { return outcome(preset::load(file, places)); });
    }

    // 5. Tuning files of a few degrees or notes and some 60 MiB of lines of
    // no use, as the tuning page reads one when its row is clicked.
    if (wanted("scales")) {
        constexpr std::size_t SIZE = 60u << 20;
        // Repeats whole lines until the size is reached, so the text may run over by less than one
        // line but does not end in the middle of one.
        const auto lines_of = [&](const std::string& line, std::size_t bytes) {
            std::string out;
            out.reserve(bytes + line.size());
            while (out.size() < bytes) out += line;
            return out;
        };
        const std::string scale = "Small\n 3\n 9/8\n 5/4\n 2/1\n";
        const fs::path comments = tmp / "comments.scl";
        // The scale is complete before the padding starts; the next file puts the same padding in
        // front of it, so a reader has to pass all of it before the first useful line.
        write_file(comments, scale + lines_of("! a comment line of no use to anyone at all, sixty bytes.\n", SIZE));
        const fs::path head_comments = tmp / "head_comments.scl";
        write_file(head_comments,
                   lines_of("! a comment line of no use to anyone at all, sixty bytes.\n", SIZE) + scale);
        const fs::path one_line = tmp / "one_line.scl";
        write_file(one_line, scale + "!" + std::string(SIZE, 'x') + "\n");
        const fs::path cr_only = tmp / "cr_only.scl";
        // The scale itself also ends its lines with a bare CR, so the whole file has no line feed
        // at all.
        write_file(cr_only, "Small\r 3\r 9/8\r 5/4\r 2/1\r" + lines_of("! a comment\r", SIZE));
        const fs::path tun = tmp / "no_notes.tun";
        write_file(tun, "[Tuning]\nnote 69=6900\n" + lines_of("key=a value that is no note\n", SIZE));
        const auto scl = [](const fs::path& file) {
            const auto loaded = scala::load_scl(file);
            return loaded ? std::to_string(loaded->degrees.size()) + " degrees" : "error: " + loaded.error();
        };
        measure("scale, 60 MiB of comments after", [&] { return scl(comments); });
        measure("scale, 60 MiB of comments before", [&] { return scl(head_comments); });
        measure("scale, one 60 MiB comment line", [&] { return scl(one_line); });
        measure("scale, 60 MiB with CR line ends", [&] { return scl(cr_only); });
        measure("tuning map, 60 MiB of other keys", [&] {
            const auto loaded = scala::load_tun(tun);
            // Shows the pitch of note 69, the one note the file sets, as a sign that its line was
            // read among the others.
            return loaded ? "A4 " + std::to_string(loaded->frequencies.hz[69]) + " Hz" : "error: " + loaded.error();
        });
        for (const fs::path& f : {comments, head_comments, one_line, cr_only, tun}) fs::remove(f);
    }

    fs::remove_all(tmp);
    return 0;
}
