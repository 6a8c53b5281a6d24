/*
 * Turns preset text into a LoadedPreset, or into its metadata alone. load reads the file and
 * load_text parses it, then takes either the bare engine state branch or the full preset branch.
 * In the latter, the engine state is put in place first and apply_entry then fills its wavetable
 * slots one entry at a time, sharing a single Lookups. Wavetable trouble is collected as warnings
 * or missing content and does not end the load. peek_meta is a separate, lighter path that
 * resolves no wavetables.
 */
#include "preset/load.h"

#include <array>
#include <bit>
#include <cmath>
#include <cstring>
#include <functional>
#include <map>
#include <new>
#include <stdexcept>

#include "preset/base64.h"
#include "preset/wav_table.h"

namespace preset {
namespace fs = std::filesystem;

namespace {

using audio::state::TesseluneState;

std::string in_quotes(std::string_view name) { return "\"" + std::string(name) + "\""; }

// Stops at the first NaN or infinity and reports its position, counted from 0.
record::Status check_finite(const std::vector<float>& samples) {
    for (std::size_t i = 0; i < samples.size(); ++i) {
        if (!std::isfinite(samples[i])) {
            return std::unexpected("campione non finito alla posizione " + std::to_string(i));
        }
    }
    return {};
}

// Samples, name and path change together so that a slot does not mix two entries. The path is the
// entry's reference even when the samples came from embedded data, and is empty when the entry has
// none.
void install(TesseluneState& engine, std::size_t k, std::vector<float> samples, const WavetableEntry& entry) {
    engine.custom_wavetables[k] = std::move(samples);
    engine.custom_wavetable_names[k] = entry.name;
    engine.custom_wavetable_paths[k] = entry.ref;
}

// What one load has already looked up: each package is verified once, each
// reference resolved once, and each file read once however it is named.
struct Lookups {
    // Held by reference, so the places must outlive the Lookups.
    const ContentPlaces& places;
    ovp::PackageSnapshot packages;
    WavReads reads;
    // Three outcomes are remembered: an empty optional for no file, an error for a file that could
    // not be used, and the samples. Failures are therefore not retried either.
    std::map<std::string, std::optional<record::Result<std::vector<float>>>, std::less<>> by_ref;
};

// A path inside a package: relative, not climbing, no NUL.
bool stays_in_package(std::string_view path) {
    // Whole components are compared, so "a/../b" is refused though it would end up inside, while
    // "a..b" passes. The root name is tested separately because on Windows "C:x" has one without a
    // root directory.
    if (path.empty() || path.find('\0') != std::string_view::npos) return false;
    const fs::path rel(path);
    return !rel.has_root_name() && !rel.has_root_directory() &&
           std::none_of(rel.begin(), rel.end(), [](const fs::path& c) { return c == ".."; });
}

// The referenced file's samples, or the reason they could not be used; no
// file to read is nothing (for a package reference: the package, or its
// file, is not installed).
std::optional<record::Result<std::vector<float>>> read_ref(const std::string& ref, Lookups& lookups) {
    using Samples = record::Result<std::vector<float>>;
    std::optional<ovp::ContentFile> file;
    if (auto pack = ovp::parse_pack_ref(ref)) {
        // Must come before the path is joined to a folder below: joining an absolute path with /
        // would discard the folder on the left.
        if (!stays_in_package(pack->path)) return Samples(std::unexpected(std::string("fuori dal pacchetto")));
        file = lookups.packages.wavetable_file(ref, lookups.places.wavetables);
        if (!file && pack->id != ovp::FACTORY_WAVETABLES_ID) {
            // There, but not found inside: a link that leads out of the package.
            std::error_code ec;
            // symlink_status looks at the link itself, not its target, so a link is seen even if
            // it points elsewhere. The error_code form keeps a failed query from throwing
            // filesystem_error, which load does not catch.
            const auto folder = lookups.packages.package_folder(pack->id);
            if (folder && fs::symlink_status(*folder / ovp::CONTENT_FOLDER / fs::path(pack->path), ec).type() !=
                              fs::file_type::not_found) {
                return Samples(std::unexpected(std::string("fuori dal pacchetto")));
            }
        }
    } else {
        auto candidate = library_candidate(ref, lookups.places, lookups.packages);
        if (!candidate) return Samples(std::unexpected(std::move(candidate.error())));
        file = std::move(*candidate);
    }
    if (!file) return std::nullopt;
    return lookups.reads.read(*file).samples;
}

// Returns a copy of the remembered result. apply_entry moves the samples out of what it gets, so
// two slots naming the same reference both receive the full table.
std::optional<record::Result<std::vector<float>>> samples_from_ref(const std::string& ref, Lookups& lookups) {
    auto known = lookups.by_ref.find(ref);
    if (known == lookups.by_ref.end()) known = lookups.by_ref.emplace(ref, read_ref(ref, lookups)).first;
    return known->second;
}

// Sources are tried in order: the reference, the embedded data, then the standby table for a
// package that is not there. Every in-range entry ends by either filling or clearing its slot, so
// when two entries name the same slot the later one decides, even if it fails.
void apply_entry(LoadedPreset& out, const WavetableEntry& entry, Lookups& lookups) {
    if (entry.slot < FIRST_SLOT || entry.slot > LAST_SLOT) {
        out.warnings.push_back("Slot wavetable fuori range: " + std::to_string(entry.slot));
        return;
    }
    // FIRST_SLOT becomes index 0. The range check has to come first, as a smaller slot would wrap
    // to a huge index here.
    const auto k = static_cast<std::size_t>(entry.slot - FIRST_SLOT);
    // A file that was found and failed is no missing package.
    bool found = false;
    if (entry.ref) {
        if (auto loaded = samples_from_ref(*entry.ref, lookups)) {
            if (*loaded) {
                install(out.engine, k, std::move(**loaded), entry);
                return;
            }
            // Embedded data still gets its chance after this, but the standby branch is closed.
            found = true;
            out.warnings.push_back("Wavetable " + in_quotes(entry.name) + " non caricabile: " + loaded->error());
        }
    }
    if (entry.embedded) {
        auto decoded = decode_embedded(*entry.embedded);
        if (decoded) {
            install(out.engine, k, std::move(*decoded), entry);
            return;
        }
        out.warnings.push_back("Wavetable " + in_quotes(entry.name) + " embedded corrotta: " + decoded.error());
    }
    // The standby table is installed under the entry's own name and reference, so the slot still
    // says which package it wants.
    if (entry.ref && !found) {
        if (auto pack = ovp::parse_pack_ref(*entry.ref)) {
            out.missing.push_back(MissingContent{std::string(pack->id), entry.name, entry.slot});
            install(out.engine, k, standby_table(), entry);
            return;
        }
    }
    if (!entry.ref && !entry.embedded) {
        out.warnings.push_back("Wavetable " + in_quotes(entry.name) + ": né riferimento né dati embedded");
    }
    // Clears whatever the engine state or an earlier entry had put in this slot.
    out.engine.custom_wavetables[k].reset();
    out.engine.custom_wavetable_names[k].reset();
    out.engine.custom_wavetable_paths[k].reset();
}

// Searches from the end, so the last of several equal keys wins; null means the key is absent. V
// may be const or not, and the returned pointer follows it.
template <class V>
V* member(V& object, std::string_view key) {
    for (std::size_t i = object.keys.size(); i-- > 0;) {
        if (object.keys[i] == key) return &object.items[i];
    }
    return nullptr;
}

}  // namespace

std::vector<float> standby_table() {
    std::vector<float> out(2048);
    for (std::size_t i = 0; i < out.size(); ++i) {
        // The phase is i/2048 of a turn: sample 512 is the peak near 1. The closing zero at 2048
        // is left out because it is sample 0 of the next period.
        out[i] = std::sin((static_cast<float>(i) * (1.0f / 2048.0f)) * 6.2831855f);
    }
    return out;
}

record::Result<std::vector<float>> decode_embedded(std::string_view text) {
    // Refused before decoding: the text alone says how many samples it holds.
    constexpr std::size_t MAX_TEXT = (MAX_EMBEDDED_SAMPLES * 4 + 2) / 3 * 4;
    // The limit is 131072 * 4 = 524288 bytes, rounded up to 174763 groups of three, or 699052
    // characters. Text of that length without padding could hold one byte more, which the
    // multiple-of-4 test below refuses.
    if (text.size() > MAX_TEXT) {
        return std::unexpected("più di " + std::to_string(MAX_EMBEDDED_SAMPLES) + " campioni");
    }
    auto bytes = base64_decode(text);
    if (!bytes) return std::unexpected(std::move(bytes.error()));
    if (bytes->size() % 4 != 0) return std::unexpected(std::string("lunghezza non multipla di 4 byte"));
    // Zero bytes pass the previous test and are caught here.
    if (bytes->size() < 4 * MIN_EMBEDDED_SAMPLES) {
        return std::unexpected("meno di " + std::to_string(MIN_EMBEDDED_SAMPLES) + " campioni");
    }
    std::vector<float> out(bytes->size() / 4);
    for (std::size_t i = 0; i < out.size(); ++i) {
        const std::uint8_t* b = bytes->data() + i * 4;
        // Assembled by shifts, so the result does not depend on the host's byte order: 00 00 80 3F
        // gives 0x3F800000, which is 1.0.
        const std::uint32_t bits = std::uint32_t{b[0]} | (std::uint32_t{b[1]} << 8) | (std::uint32_t{b[2]} << 16) |
                                   (std::uint32_t{b[3]} << 24);
        out[i] = std::bit_cast<float>(bits);
    }
    if (auto s = check_finite(out); !s) return std::unexpected(s.error());
    return out;
}

record::Result<LoadedPreset> load(const fs::path& path) { return load(path, content_places()); }

namespace {

record::Result<LoadedPreset> load_text(std::string text, const fs::path& path, const ContentPlaces& places) {
    auto value = parse_file_text(text);
    // Swapping with a temporary frees the buffer at once, whereas clear() would normally keep its
    // capacity.
    std::string().swap(text);  // the parsed value holds all that is needed
    if (!value) return std::unexpected(std::move(value.error()));

    LoadedPreset out;
    // A bare engine state has no metadata or entry list, so the name is the file's stem and the
    // optional parts stay empty.
    if (!is_v2(*value)) {
        auto engine = TesseluneState::read_json(*value, out.warnings);
        if (!engine) return std::unexpected(std::move(engine.error()));
        out.engine = std::move(*engine);
        out.meta.name = path_stem(path);
        return out;
    }
    // Taken out rather than copied: it is carried as it is and may be large.
    std::optional<record::Value> liquid_lab;
    // A stored null counts as absent.
    if (record::Value* lab = member(*value, "liquid_lab"); lab != nullptr && !lab->is_null()) {
        liquid_lab = std::move(*lab);
        *lab = record::Value{};
    }
    auto file = PresetFile::read_json(*value, out.warnings);
    if (!file) return std::unexpected(std::move(file.error()));
    // Drops the parsed tree before any wavetable is read, to keep peak memory down.
    value = record::Value{};
    out.engine = std::move(file->engine);
    out.visual = file->visual;
    out.host = file->host;
    out.liquid_lab = std::move(liquid_lab);
    out.meta = std::move(file->meta);
    if (is_blank(out.meta.name)) out.meta.name = path_stem(path);
    Lookups lookups{places, ovp::PackageSnapshot(places.packages), {}, {}};
    // With 70 entries, 64 are applied and the warning below reports 6.
    const std::size_t kept = std::min(file->wavetables.size(), MAX_WAVETABLE_ENTRIES);
    for (std::size_t i = 0; i < kept; ++i) apply_entry(out, file->wavetables[i], lookups);
    if (kept < file->wavetables.size()) {
        out.warnings.push_back("Voci wavetable oltre le prime " + std::to_string(MAX_WAVETABLE_ENTRIES) +
                               " ignorate: " + std::to_string(file->wavetables.size() - kept));
    }
    // Done last so that it covers the warnings of both the parser and the entries.
    out.warnings = collapse_repeats(std::move(out.warnings));
    return out;
}

}  // namespace

record::Result<LoadedPreset> load(const fs::path& path, const ContentPlaces& places) {
    // A file within the size limit can still ask for more memory than there
    // is; that fails this load, never the host.
    try {
        auto text = read_text_file(path);
        if (!text) return std::unexpected(std::move(text.error()));
        return load_text(std::move(*text), path, places);
    } catch (const std::bad_alloc&) {
        return std::unexpected(std::string(OUT_OF_MEMORY));
    } catch (const std::length_error&) {
        // Containers throw length_error instead of bad_alloc when asked for more than their
        // max_size.
        return std::unexpected(std::string(OUT_OF_MEMORY));
    }
}

std::optional<PresetMeta> peek_meta(const fs::path& path) {
    try {
        auto text = read_text_file(path);
        if (!text) return std::nullopt;
        // Only what the metadata needs is built; the rest is checked and passed over.
        static constexpr std::array<std::string_view, 2> KEEP{"format", "meta"};
        auto value = record::parse_members(*text, KEEP);
        if (!value) return std::nullopt;
        sort_members(*value);
        PresetMeta meta;
        // Absent or unreadable metadata is no failure: meta keeps its defaults and a blank name
        // becomes the stem below.
        if (is_v2(*value)) {
            if (const record::Value* m = member(*value, "meta")) {
                if (auto read = PresetMeta::read_json(*m)) meta = std::move(*read);
            }
        }
        if (is_blank(meta.name)) meta.name = path_stem(path);
        return meta;
    } catch (const std::bad_alloc&) {
        return std::nullopt;
    } catch (const std::length_error&) {
        return std::nullopt;
    }
}

}  // namespace preset
